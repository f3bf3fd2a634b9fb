#pragma once
// `labels --json`: the node labels as one JSON object.

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "fleet/node_labels.hpp"

namespace vantor {

// {"labels": {name: value, ...}}.
nlohmann::json labels_json(const std::vector<NodeLabel>& labels);

}  // namespace vantor
