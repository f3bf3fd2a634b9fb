#pragma once
// Which catalog models are analyzed on a machine, which results a fit-level
// filter keeps, and the order results are shown in. Shared by the commands,
// the interface and the REST server.

#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/sort_column.hpp"

namespace vantor {

// MLX builds need Apple unified memory; awq/gptq weights need CUDA or ROCm.
bool is_backend_compatible(const CatalogModel& model, const SystemProfile& system);

// True when `filter` keeps a result of `level` (Runnable keeps all but TooTight).
bool fit_filter_keeps(FitFilter filter, FitLevel level);

// Stable sort: installed first (when asked), too-tight last, then `column`.
void rank_by_column(std::vector<FitResult>& results, bool installed_first, SortColumn column);

// The order rank_by_column gives, as positions into `results`, which stay as
// they are. The sort is stable and, for figures that are not NaN (analyze_fit
// gives none), compares by a strict weak order, so the results a filter keeps
// from this order are in the order rank_by_column gives the kept ones alone.
std::vector<std::size_t> rank_order(const std::vector<FitResult>& results, bool installed_first,
                                    SortColumn column);

// The default ranking: by score, too-tight last.
void rank_by_score(std::vector<FitResult>& results);

}  // namespace vantor
