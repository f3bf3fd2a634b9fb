#pragma once
// One model analyzed against one machine: where it would run, how much memory
// that takes against what the pool offers, how comfortable the fit is, the best
// quantization for the machine, the runtime, the speed estimate and the score.
// Every ranking, report, JSON document, interface screen and API answer is
// built from these results.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/exact_memory.hpp"
#include "analysis/fit_vocabulary.hpp"
#include "analysis/scoring.hpp"
#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"

namespace vantor {

// The context-length cap every analysis takes: tokens, or none for the model's own.
using ContextCap = std::optional<std::uint32_t>;

// A speed measured on this machine by `vantor bench`, shown beside the
// estimate. The front ends attach it; the analysis never measures.
struct MeasuredSpeed {
  double tps = 0.0;            // generation, mean over the runs
  double tps_deviation = 0.0;  // sample standard deviation over the runs
  std::optional<double> prompt_tps;
  std::string runtime;  // "ollama" or "llamacpp"
  std::string runtime_version;
  std::string quantization;  // as the runtime ran it; empty when unknown
  std::string measured_at;   // ISO 8601, UTC
};

// The estimate scaled by this machine's median measured-to-estimated ratio
// in the result's run mode (asked for with --calibrated).
struct CalibratedEstimate {
  double factor = 1.0;
  double base_tps = 0.0;  // the estimate before scaling
};

struct FitResult {
#define VANTOR_FIT_FIELD(member, Type, Default, Written) Type member{Default};
#include "analysis/fit_result_fields.def"
  // Set by the front ends from the measurements file; analyze_fit leaves them empty.
  std::optional<MeasuredSpeed> measured;
  std::optional<CalibratedEstimate> calibrated;
};

#define VANTOR_FIT_KEY_Always(member) #member,
#define VANTOR_FIT_KEY_Exact(member)
#define VANTOR_FIT_KEY_Never(member)
// The record form's keys without the attached ones, in order.
inline constexpr std::string_view kFitRecordKeys[] = {
#define VANTOR_FIT_FIELD(member, Type, Default, Written) VANTOR_FIT_KEY_##Written(member)
#include "analysis/fit_result_fields.def"
};
#undef VANTOR_FIT_KEY_Always
#undef VANTOR_FIT_KEY_Exact
#undef VANTOR_FIT_KEY_Never

#define VANTOR_FIT_KEY_Always(member)
#define VANTOR_FIT_KEY_Exact(member) #member,
#define VANTOR_FIT_KEY_Never(member)
// The keys an analysis asked for exact figures adds, after those, in order.
inline constexpr std::string_view kFitExactKeys[] = {
#define VANTOR_FIT_FIELD(member, Type, Default, Written) VANTOR_FIT_KEY_##Written(member)
#include "analysis/fit_result_fields.def"
};
#undef VANTOR_FIT_KEY_Always
#undef VANTOR_FIT_KEY_Exact
#undef VANTOR_FIT_KEY_Never

// Analyzes `model` on `system`, estimating with the context capped at
// `context_cap` when given. Never fails: a model that fits nowhere comes back
// TooTight. The result points at `model`, which must outlive it.
FitResult analyze_fit(const CatalogModel& model, const SystemProfile& system,
                      ContextCap context_cap);
// The same on exact figures where the model's architecture is known (see
// exact_memory.hpp): every result says what its memory rests on, and an
// exact one the longest context that fits its placement. Null `exact` is the
// estimate, as above.
FitResult analyze_fit(const CatalogModel& model, const SystemProfile& system,
                      ContextCap context_cap, const ExactMemory* exact);
// A temporary model would die before its result.
FitResult analyze_fit(CatalogModel&& model, const SystemProfile& system,
                      ContextCap context_cap) = delete;

class JsonWriter;

// Writes the record form: the kFitRecordKeys in order, the model in its own
// record form; a non-finite number is null. A measured result adds
// measured_tps and measured_prompt_tps, a calibrated one calibration_factor;
// results without them keep the fifteen keys. An analysis asked for exact
// figures adds kFitExactKeys after the fifteen.
void write_fit_record(JsonWriter& w, const FitResult& fit);

}  // namespace vantor
