#pragma once
// The analyzing command flows: the classic report and `fit`, `info`, `diff`,
// `plan` and `recommend`. Each flow takes the machine and the catalog from an
// AnalysisSources, so tests can run it in-process on a fixed profile and a
// small catalog; the command entry points of commands.hpp pass detection and
// the embedded catalog. Flows print their report and return the exit status.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/model_filter.hpp"
#include "gguf/installed_model.hpp"
#include "main/cli.hpp"
#include "main/commands.hpp"
#include "measure/calibration.hpp"
#include "util/result.hpp"

namespace vantor {

struct AnalysisSources {
  std::function<SystemProfile()> detect;
  std::function<std::vector<CatalogModel>()> catalog;
  // Every saved measurement, of any machine; none when empty.
  std::function<std::vector<Measurement>()> measurements;
  // The exact figures of a catalog model's installed file at a context, for
  // `info`; empty (or NotFound) when it is not installed.
  std::function<Result<InstalledFigures>(const CatalogModel&, const SystemProfile&, std::uint64_t)>
      installed;
  // What exact figures rest on beside the catalog: the installed files'
  // shapes (none when empty).
  std::function<ExactMemory(const std::vector<CatalogModel>&)> exact;
};

// What a flow is asked for beyond its arguments: speeds scaled by this
// machine's measurements, memory on exact figures.
struct AnalysisAsk {
  bool calibrated = false;
  bool exact = false;
};

// Detection with the --memory text, the embedded catalog and the
// measurements file (a file that cannot be read is reported on stderr).
AnalysisSources live_sources(const std::optional<std::string>& memory);

// What the measurements say about this machine: the measured speeds of its
// models and the calibration they give.
struct MachineMeasurements {
  MeasuredSpeeds speeds;
  SpeedCalibration calibration;
};
MachineMeasurements machine_measurements(const AnalysisSources& sources,
                                         const SystemProfile& system);

// The measurements file's records for readers: nothing when there is no
// file; a file that cannot be read gives nothing and a warning saying so.
Warned<std::vector<Measurement>> load_saved_measurements();
// The same with the warning written to stderr.
std::vector<Measurement> read_saved_measurements();

// `fit` and the classic report: ranked fits as a table (after the system
// report) or as the fits document.
// `ask.calibrated` scales the estimates by this machine's measurements (here
// and in info, diff and recommend); measured speeds are shown either way.
// `ask.exact` analyzes on exact figures where the architecture is known.
int run_fit_report(const AnalysisSources& sources, const FitArgs& args, bool json, ContextCap cap,
                   AnalysisAsk ask = {});

// `info`: the detail report (or document) of the one model the text finds (a
// full name, or a full name after the maker's prefix, finds its model even
// when longer names contain it); a list of
// candidates or a "not found" line otherwise, both with status 1 and, with
// --json, on stderr.
int run_info(const AnalysisSources& sources, std::string_view model, bool json, ContextCap cap,
             AnalysisAsk ask = {});

// `diff`: two named models, or the top `limit` of the filtered ranking. Names
// are looked up among the filtered models first, then among all analyzed ones.
int run_diff(const AnalysisSources& sources, const DiffArgs& args, bool json, ContextCap cap,
             AnalysisAsk ask = {});

// `plan`: the hardware plan of one model; planner errors end with status 1.
int run_plan(const AnalysisSources& sources, const PlanArgs& args, bool json, bool exact = false);

// `recommend`: the filtered, score-ranked fits document.
int run_recommend(const AnalysisSources& sources, const RecommendArgs& args, ContextCap cap,
                  AnalysisAsk ask = {});

// recommend's filter from its options: lenient, so a fit level, runtime or use
// case the command line does not know narrows nothing.
ModelFilter recommend_model_filter(const RecommendArgs& args);

}  // namespace vantor
