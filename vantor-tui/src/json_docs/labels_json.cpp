/*
 * Collects the node labels into an object; a name that comes twice keeps its last value.
 */
#include "json_docs/labels_json.hpp"

#include <nlohmann/json.hpp>

namespace vantor {

nlohmann::json labels_json(const std::vector<NodeLabel>& labels) {
  nlohmann::json map = nlohmann::json::object();
  for (const NodeLabel& l : labels) map[l.name] = l.value;
  return {{"labels", std::move(map)}};
}

}  // namespace vantor
