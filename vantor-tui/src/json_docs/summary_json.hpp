#pragma once
// The summary objects of the machine-readable output: rounded numbers, labels
// instead of enumeration names, keys sorted (nlohmann::json keeps them sorted).
// The command line and the REST server build their documents from these. The
// documents themselves are written by JsonWriter; the *_json_text functions
// give the exact text the print_* functions put out.

#include <nlohmann/json_fwd.hpp>

#include "analysis/fit_analysis.hpp"
#include "display/rounding.hpp"
#include "hardware/system_profile.hpp"
#include "json_docs/fit_object.hpp"
#include "measure/calibration.hpp"
#include "planning/hardware_plan.hpp"
#include "util/json_writer.hpp"

namespace vantor {

// The system object: memory, processor, primary GPU summary and every GPU group.
nlohmann::json system_json(const SystemProfile& profile);

// The fit object of one result: labels for level, run mode, runtime and
// category on the command line; codes and labels in the REST API. As a
// tree, from the same definition the writer follows: the tests and the
// benchmarks hold write_fit_object_json to it.
nlohmann::json fit_json(const FitResult& fit, FitObjectForm form = FitObjectForm::Cli);

// The fit object written straight from the result, in either layout; the
// same bytes as writing fit_json(fit, form).
void write_fit_object_json(JsonWriter& w, const FitResult& fit, FitObjectForm form);

// {"models": [fit objects in the given order], "system": system object}. A
// calibrated document (`calibration` given) adds "calibration" (first, as
// the keys sort). As a tree, the reference of fits_json_text, as fit_json is.
nlohmann::json fits_document(const std::vector<FitResult>& fits, const SystemProfile& profile,
                             const SpeedCalibration* calibration = nullptr);
// fits_document as pretty text with its final line feed, written from the
// results without building the tree; `file` (info's figures of the installed
// file) adds "file" after "calibration". Throws JsonWriteError.
std::string fits_json_text(const std::vector<FitResult>& fits, const SystemProfile& profile,
                           const SpeedCalibration* calibration = nullptr,
                           const nlohmann::json* file = nullptr);
// Writes fits_json_text to stdout.
void print_fits_json(const std::vector<FitResult>& fits, const SystemProfile& profile,
                     const SpeedCalibration* calibration = nullptr);

// {"system": system object} as pretty text with its final line feed.
std::string system_json_text(const SystemProfile& profile);
// Writes system_json_text to stdout.
void print_system_json(const SystemProfile& profile);

// The comparison as records, not summaries: the full profile first, then the
// full results in the compared order, unrounded and with variant names; a
// calibrated comparison ends with "calibration".
// Pretty text with its final line feed. Throws JsonWriteError.
std::string diff_json_text(const SystemProfile& profile, const std::vector<FitResult>& fits,
                           const SpeedCalibration* calibration = nullptr);
// Writes diff_json_text to stdout.
void print_diff_json(const SystemProfile& profile, const std::vector<FitResult>& fits,
                     const SpeedCalibration* calibration = nullptr);

// Writes the plan's record form to stdout.
void print_plan_json(const HardwarePlan& plan);

}  // namespace vantor
