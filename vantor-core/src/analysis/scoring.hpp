#pragma once
// Speed estimate and scores. The speed is a memory-bandwidth model when the GPU
// is known by name and a per-backend constant otherwise; the score blends four
// 0-100 components (quality, speed, fit, context) with use-case weights. The
// fit analysis calls these; the planner reuses the bandwidth table
// (hardware/gpu_tables.hpp) and the backend constants.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "analysis/fit_vocabulary.hpp"
#include "hardware/gpu_tables.hpp"
#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"

namespace vantor {

// The four component scores of a fit result, each within 0 to 100.
struct ScoreBreakdown {
  double quality = 0.0;
  double speed = 0.0;
  double fit = 0.0;
  double context = 0.0;
};

// Record form: the four fields in declaration order.
nlohmann::ordered_json score_breakdown_to_json(const ScoreBreakdown& s);

// Tokens per second of a one-billion-parameter model on a backend; Metal is
// faster under MLX than under llama.cpp.
double backend_speed_constant(GpuBackend backend, InferenceRuntime runtime);

// Estimated generation speed in tokens per second, never below 0.1.
double estimate_tps(const HfModelEntry& model, std::string_view quant, const SystemProfile& system,
                    RunMode mode, InferenceRuntime runtime);

// Size, family, quantization and task judgement. `name_lower` and
// `use_case_lower` are the model's texts lower-cased.
double quality_score(double params_b, std::string_view name_lower, std::string_view use_case_lower,
                     std::string_view best_quant, UseCase use);
// Speed against the use case's target.
double speed_score(double tps, UseCase use);
// Rewards using 50-80 % of the pool; 0 when it does not fit.
double fit_score(double required_gb, double available_gb);
// The model's full context length against the use case's target.
double context_score(std::uint32_t context_length, UseCase use);
// Weighted sum of the components, rounded to one decimal (half away from zero).
double composite_score(const ScoreBreakdown& s, UseCase use);

}  // namespace vantor
