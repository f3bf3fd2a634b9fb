#pragma once
// The fit object of the machine-readable output, defined once. The command
// line writes it with labels; the REST API writes codes for level, run mode
// and runtime and adds the two label keys beside them. Keys come in ascending
// byte order, as every summary object lists them, so a sink may write them as
// they come.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "display/rounding.hpp"

namespace vantor {

enum class FitObjectForm { Cli, Api };

// Hands every member of the fit object of `fit` to `sink`, in key order. The
// sink provides text, optional_text, integer, optional_integer, number, optional_number,
// boolean, texts (a list of strings), sources (the GGUF source objects) and
// components (the score breakdown object), each taking the key first.
//
// A model measured on this machine adds measured_tps and
// measured_prompt_tps, a calibrated estimate calibration_factor; results
// without them write exactly the keys they always had. An analysis asked for
// exact figures adds max_fitting_context (null on the estimate) and
// memory_basis.
template <typename Sink>
void write_fit_object(const FitResult& fit, FitObjectForm form, Sink& sink) {
  const CatalogModel& m = *fit.model;
  const bool api = form == FitObjectForm::Api;
  sink.text("best_quant", fit.best_quant);
  if (fit.calibrated)
    sink.number("calibration_factor", round_to_hundredths(fit.calibrated->factor));
  sink.text("category", use_case_label(fit.use_case));
  sink.integer("context_length", m.context_length);
  sink.number("estimated_tps", round_to_tenths(fit.estimated_tps));
  if (api) sink.text("fit_label", fit_level_label(fit.fit_level));
  sink.text("fit_level", api ? fit_level_code(fit.fit_level) : fit_level_label(fit.fit_level));
  sink.sources("gguf_sources", m.gguf_sources);
  sink.boolean("is_moe", m.is_moe);
  if (fit.memory_basis) sink.optional_integer("max_fitting_context", fit.max_fitting_context);
  if (fit.measured) {
    const std::optional<double>& prompt = fit.measured->prompt_tps;
    sink.optional_number("measured_prompt_tps",
                         prompt ? std::optional<double>(round_to_tenths(*prompt)) : std::nullopt);
    sink.number("measured_tps", round_to_tenths(fit.measured->tps));
  }
  sink.number("memory_available_gb", round_to_hundredths(fit.memory_available_gb));
  if (fit.memory_basis) sink.text("memory_basis", memory_basis_name(*fit.memory_basis));
  sink.number("memory_required_gb", round_to_hundredths(fit.memory_required_gb));
  sink.text("name", m.name);
  sink.texts("notes", fit.notes);
  sink.text("parameter_count", m.parameter_count);
  sink.number("params_b", round_to_hundredths(params_billions(m)));
  sink.text("provider", m.provider);
  sink.optional_text("release_date", m.release_date);
  sink.text("run_mode", api ? run_mode_code(fit.run_mode) : run_mode_label(fit.run_mode));
  if (api) sink.text("run_mode_label", run_mode_label(fit.run_mode));
  sink.text("runtime", api ? runtime_code(fit.runtime) : runtime_label(fit.runtime));
  sink.text("runtime_label", runtime_label(fit.runtime));
  sink.number("score", round_to_tenths(fit.score));
  sink.components("score_components", fit.score_components);
  sink.text("use_case", m.use_case);
  sink.number("utilization_pct", round_to_tenths(fit.utilization_pct));
}

}  // namespace vantor
