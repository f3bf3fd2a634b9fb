#pragma once
// Where the fleet's node profiles come from, fetched through the providers'
// HTTP client: each node's own `vantor serve` (its answer for the model),
// Prometheus (one instant query over vantor's node gauges and measured
// speeds), and a Kubernetes node list given as text. All nodes are asked at
// once, each within the time limit; a node that does not answer is kept,
// marked unreachable. `vantor fleet` and the scheduler extender use it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "fleet/node_profile.hpp"
#include "models/catalog.hpp"
#include "util/result.hpp"

namespace vantor {

struct FleetSources {
  std::vector<std::string> nodes;         // base URLs of nodes' servers ("http://10.0.0.5:8787")
  std::optional<std::string> prometheus;  // base URL of a Prometheus server
  std::optional<std::string> kube;        // a NodeList's JSON text
  std::chrono::milliseconds time_limit{5000};  // for each request

  bool empty() const { return nodes.empty() && !prometheus && !kube; }
};

struct FleetProfiles {
  std::vector<NodeProfile> nodes;     // merged, in order of first appearance
  std::vector<std::string> warnings;  // a source that could not be read
};

// Every source's nodes for `model` at `cap`, merged (merge_profiles).
// Invalid when the node list text is not one.
Result<FleetProfiles> gather_profiles(const FleetSources& sources, const CatalogModel& model,
                                      ContextCap cap);

// The Prometheus source alone: its profiles, or why they could not be had.
Result<std::vector<NodeProfile>> fetch_prometheus_profiles(const std::string& base_url,
                                                           std::chrono::milliseconds time_limit);

}  // namespace vantor
