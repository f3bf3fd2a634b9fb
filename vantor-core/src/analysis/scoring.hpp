#pragma once
// Scores: four 0-100 components (quality, speed, fit, context) blended with
// use-case weights into one composite. The fit analysis calls these after the
// speed estimate (analysis/speed_model.hpp, which the planner shares).

#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/fit_vocabulary.hpp"
#include "analysis/speed_model.hpp"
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
