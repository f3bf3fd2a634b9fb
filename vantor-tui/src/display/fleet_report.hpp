#pragma once
// `vantor fleet`'s table: one row per node, best first, with why a node
// does not qualify; and, when the model is split over several nodes, the
// split: each node's layers and memory, the --tensor-split values, the speed
// estimate with its bound, llama.cpp's default beside it, and the commands.

#include <string>

#include "fleet/placement.hpp"
#include "fleet/split_plan.hpp"

namespace vantor {

// The title line, the table and, when a speed was measured, what ◆ means;
// then the split when there is one.
std::string fleet_report(const Placement& placement, const SplitPlan* split = nullptr);

// The split alone, as fleet_report ends with it.
std::string split_report(const SplitPlan& split);

}  // namespace vantor
