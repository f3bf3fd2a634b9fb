#pragma once
// The ranking key and the fit-level filter, shared by the command line, the
// interface and the REST server.

namespace vantor {

// What a ranked list is ordered by (orderings in rank_by_column).
enum class SortColumn { Score, Tps, Params, Mem, Ctx, Date, Use };

// Which fit levels a list keeps.
enum class FitFilter { All, Perfect, Good, Marginal, TooTight, Runnable };

}  // namespace vantor
