#pragma once
// How one machine stands against the analyzed catalog, in a few numbers: how
// many models land at each fit level in each run mode, the best score per use
// case, the model the score ranking puts first and the largest model that
// runs comfortably. The REST server exports it as metrics and `vantor labels`
// as node labels.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/fit_analysis.hpp"

namespace vantor {

inline constexpr std::size_t kFitLevelCount = 4;  // FitLevel's variants
inline constexpr std::size_t kRunModeCount = 4;   // RunMode's variants
inline constexpr std::size_t kUseCaseCount = 6;   // UseCase's variants

struct FitSummary {
  // Results by fit level, then by run mode, each indexed in declaration order.
  std::array<std::array<std::size_t, kRunModeCount>, kFitLevelCount> counts{};
  // Highest score per use case among the results that fit (all but TooTight).
  std::array<std::optional<double>, kUseCaseCount> best_score{};
  // The name of the result the score ranking puts first among those that fit
  // (ties go to the earlier result); absent when none fits.
  std::optional<std::string> top_model;
  // Parameters in billions of the largest model that fits Perfect or Good.
  std::optional<double> largest_comfortable_params_b;

  std::size_t count(FitLevel level) const;  // over all run modes
};

FitSummary summarize_fits(const std::vector<FitResult>& results);

}  // namespace vantor
