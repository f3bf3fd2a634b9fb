/*
 * Folds a list of fit results into one summary in a single pass, where two early exits decide how
 * far a result reaches: too-tight ones stop at the counts, marginal ones at the scores.
 */
#include "analysis/fit_summary.hpp"

#include <algorithm>
#include <numeric>

namespace vantor {

std::size_t FitSummary::count(FitLevel level) const {
  const auto& row = counts[static_cast<std::size_t>(level)];
  return std::accumulate(row.begin(), row.end(), std::size_t{0});
}

FitSummary summarize_fits(const std::vector<FitResult>& results) {
  FitSummary s;
  std::optional<double> top_score;
  for (const FitResult& r : results) {
    ++s.counts[static_cast<std::size_t>(r.fit_level)][static_cast<std::size_t>(r.run_mode)];
    if (r.fit_level == FitLevel::TooTight) continue;
    auto& best = s.best_score[static_cast<std::size_t>(r.use_case)];
    if (!best || r.score > *best) best = r.score;
    if (!top_score || r.score > *top_score) {
      top_score = r.score;
      s.top_model = r.model->name;
    }
    if (r.fit_level == FitLevel::Marginal) continue;
    const double params = params_billions(*r.model);
    // value_or(0.0) lets the first comfortable result set the field, which stays empty when none
    // is Perfect or Good.
    s.largest_comfortable_params_b = std::max(s.largest_comfortable_params_b.value_or(0.0), params);
  }
  return s;
}

}  // namespace vantor
