#include "analysis/ranking.hpp"

#include <algorithm>

namespace vantor {

namespace {

bool has_date(const FitResult& r) { return r.model.release_date && !r.model.release_date->empty(); }

// Strict "a before b" on the column alone; false for ties.
bool column_before(const FitResult& a, const FitResult& b, SortColumn column) {
  switch (column) {
    case SortColumn::Score:
      return a.score > b.score;
    case SortColumn::Tps:
      if (a.estimated_tps != b.estimated_tps) return a.estimated_tps > b.estimated_tps;
      return a.score > b.score;
    case SortColumn::Params:
      return params_billions(a.model) > params_billions(b.model);
    case SortColumn::Mem:
      return a.utilization_pct > b.utilization_pct;
    case SortColumn::Ctx:
      return a.model.context_length > b.model.context_length;
    case SortColumn::Date: {
      bool da = has_date(a), db = has_date(b);
      if (da != db) return da;
      // ISO dates compare chronologically as text.
      if (da && *a.model.release_date != *b.model.release_date)
        return *a.model.release_date > *b.model.release_date;
      return a.score > b.score;
    }
    case SortColumn::Use: {
      std::string_view la = use_case_label(a.use_case), lb = use_case_label(b.use_case);
      if (la != lb) return la < lb;
      return a.score > b.score;
    }
  }
  return false;
}

}  // namespace

bool is_backend_compatible(const HfModelEntry& model, const SystemProfile& system) {
  if (is_mlx_model(model)) return is_apple_unified(system);
  if (is_prequantized(model))
    return system.backend == GpuBackend::Cuda || system.backend == GpuBackend::Rocm;
  return true;
}

bool fit_filter_keeps(FitFilter filter, FitLevel level) {
  switch (filter) {
    case FitFilter::All:
      return true;
    case FitFilter::Perfect:
      return level == FitLevel::Perfect;
    case FitFilter::Good:
      return level == FitLevel::Good;
    case FitFilter::Marginal:
      return level == FitLevel::Marginal;
    case FitFilter::TooTight:
      return level == FitLevel::TooTight;
    case FitFilter::Runnable:
      return level != FitLevel::TooTight;
  }
  return true;
}

void rank_by_column(std::vector<FitResult>& results, bool installed_first, SortColumn column) {
  // Results are large; sort positions and move each result once.
  std::vector<std::size_t> order(results.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const FitResult& a = results[i];
    const FitResult& b = results[j];
    if (installed_first && a.installed != b.installed) return a.installed;
    bool ta = a.fit_level == FitLevel::TooTight, tb = b.fit_level == FitLevel::TooTight;
    if (ta != tb) return tb;
    return column_before(a, b, column);
  });
  std::vector<FitResult> sorted;
  sorted.reserve(results.size());
  for (std::size_t i : order) sorted.push_back(std::move(results[i]));
  results = std::move(sorted);
}

void rank_by_score(std::vector<FitResult>& results) {
  rank_by_column(results, false, SortColumn::Score);
}

}  // namespace vantor
