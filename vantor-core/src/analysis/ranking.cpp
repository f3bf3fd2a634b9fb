#include "analysis/ranking.hpp"

#include <algorithm>

namespace vantor {

namespace {

// What the comparisons read, gathered once per result so sorting touches a
// small array instead of the large results.
struct SortKey {
  std::size_t index;
  bool installed;
  bool too_tight;
  double score;
  double column;          // score, tps, params, utilization or context
  std::string_view date;  // empty when the model has none
  std::string_view use_label;
};

SortKey key_of(const FitResult& r, std::size_t index, SortColumn column) {
  SortKey k{index, r.installed, r.fit_level == FitLevel::TooTight, r.score, r.score, {}, {}};
  switch (column) {
    case SortColumn::Score:
      break;
    case SortColumn::Tps:
      k.column = r.estimated_tps;
      break;
    case SortColumn::Params:
      k.column = params_billions(*r.model);
      break;
    case SortColumn::Mem:
      k.column = r.utilization_pct;
      break;
    case SortColumn::Ctx:
      k.column = r.model->context_length;
      break;
    case SortColumn::Date:
      if (r.model->release_date) k.date = *r.model->release_date;
      break;
    case SortColumn::Use:
      k.use_label = use_case_label(r.use_case);
      break;
  }
  return k;
}

// Strict "a before b" on the column alone; false for ties.
bool column_before(const SortKey& a, const SortKey& b, SortColumn column) {
  switch (column) {
    case SortColumn::Score:
    case SortColumn::Params:
    case SortColumn::Mem:
    case SortColumn::Ctx:
      return a.column > b.column;
    case SortColumn::Tps:
      if (a.column != b.column) return a.column > b.column;
      return a.score > b.score;
    case SortColumn::Date:
      // Undated results go last; ISO dates compare chronologically as text.
      if (a.date.empty() != b.date.empty()) return !a.date.empty();
      if (a.date != b.date) return a.date > b.date;
      return a.score > b.score;
    case SortColumn::Use:
      if (a.use_label != b.use_label) return a.use_label < b.use_label;
      return a.score > b.score;
  }
  return false;
}

}  // namespace

bool is_backend_compatible(const CatalogModel& model, const SystemProfile& system) {
  if (is_mlx_model(model)) return is_apple_unified(system);
  if (is_prequantized(model))
    return system.backend() == GpuBackend::Cuda || system.backend() == GpuBackend::Rocm;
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

std::vector<std::size_t> rank_order(const std::vector<FitResult>& results, bool installed_first,
                                    SortColumn column) {
  std::vector<SortKey> keys;
  keys.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) keys.push_back(key_of(results[i], i, column));
  std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (installed_first && a.installed != b.installed) return a.installed;
    if (a.too_tight != b.too_tight) return b.too_tight;
    return column_before(a, b, column);
  });
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (const SortKey& k : keys) order.push_back(k.index);
  return order;
}

void rank_by_column(std::vector<FitResult>& results, bool installed_first, SortColumn column) {
  // Results are large: move each one once, straight into its final place,
  // following the cycles of the order instead of filling a second list
  // (which for the whole catalog is half a megabyte of fresh pages).
  const std::vector<std::size_t> order = rank_order(results, installed_first, column);
  std::vector<bool> placed(order.size());
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    FitResult held = std::move(results[start]);
    std::size_t at = start;
    for (;;) {
      placed[at] = true;
      const std::size_t from = order[at];
      if (from == start) break;
      results[at] = std::move(results[from]);
      at = from;
    }
    results[at] = std::move(held);
  }
}

void rank_by_score(std::vector<FitResult>& results) {
  rank_by_column(results, false, SortColumn::Score);
}

}  // namespace vantor
