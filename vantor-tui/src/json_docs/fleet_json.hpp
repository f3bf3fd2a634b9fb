#pragma once
// `vantor fleet --json`: the model, the context and every node's verdict,
// best first (keys sorted, as the summary documents list them).

#include <nlohmann/json_fwd.hpp>

#include "fleet/placement.hpp"

namespace vantor {

// {"context", "model", "nodes": [...], "split"}; a node's figures are null
// where nothing is known of them, `split` null until a model is split over
// several nodes.
nlohmann::json fleet_json(const Placement& placement);

}  // namespace vantor
