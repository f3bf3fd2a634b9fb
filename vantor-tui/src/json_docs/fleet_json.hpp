#pragma once
// `vantor fleet --json`: the model, the context and every node's verdict,
// best first, and the split over several nodes when there is one (keys
// sorted, as the summary documents list them).

#include <nlohmann/json_fwd.hpp>

#include "fleet/placement.hpp"
#include "fleet/split_plan.hpp"

namespace vantor {

// {"context", "model", "nodes": [...], "split"}; a node's figures are null
// where nothing is known of them, `split` null unless the model is split
// over several nodes (split_json).
nlohmann::json fleet_json(const Placement& placement, const SplitPlan* split = nullptr);

// The split: its nodes with their devices' layer ranges, bytes and share of
// the whole, the --tensor-split values, the estimate with the bound it
// names and what it assumes, llama.cpp's default beside it, the commands.
nlohmann::json split_json(const SplitPlan& split);

}  // namespace vantor
