#pragma once
// What the fleet knows of one node: its hardware, for the analysis to run
// here (from its labels or from Prometheus), or the node's own answer for a
// model (from its `vantor serve`), and the speeds measured on it. The
// scheduler extender and `vantor fleet` build these with the same readers and
// hand them to place_model, so their answers cannot drift apart.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_vocabulary.hpp"
#include "hardware/system_profile.hpp"
#include "util/result.hpp"

namespace vantor {

enum class ProfileSource { Labels, Node, Prometheus };

// "labels", "node", "prometheus".
std::string_view profile_source_name(ProfileSource source);

// A node's fit object for one model, as its REST API answered it.
struct NodeAnswer {
  FitLevel fit_level = FitLevel::TooTight;
  RunMode run_mode = RunMode::CpuOnly;
  std::string quant;
  double estimated_tps = 0.0;
  std::optional<double> measured_tps;
  double memory_required_gb = 0.0;
  double memory_available_gb = 0.0;
  double utilization_pct = 0.0;
};

struct NodeProfile {
  std::string node;  // the node's own name; its address when it did not answer
  ProfileSource source = ProfileSource::Labels;
  std::string address;  // the node's URL (Node source)
  std::optional<SystemProfile> system;
  // Node source: its fit object for the model; none when it lists no such model.
  std::optional<NodeAnswer> answer;
  // Node source: what its system object says of the primary GPU group.
  bool unified_memory = false;
  std::optional<GpuBackend> backend;
  std::uint32_t gpu_count = 0;
  std::optional<double> gpu_vram_gb;           // per card
  std::map<std::string, double> measured_tps;  // by catalog model name
  // Why nothing is known of the node (no answer, no labels); empty otherwise.
  std::string unavailable;

  bool known() const { return unavailable.empty(); }
};

// A node described by its labels (a Node object's metadata.labels).
NodeProfile profile_from_node_labels(std::string name,
                                     const std::map<std::string, std::string>& labels);

// The nodes of one answer of Prometheus's instant query API (GET
// /api/v1/query) over vantor's node gauges and measured speeds, one per
// scraped server, named by vantor_node_info's `node`. Invalid when the text
// is not such an answer.
Result<std::vector<NodeProfile>> profiles_from_prometheus(std::string_view answer);

// The PromQL that fetches what profiles_from_prometheus reads, in one query.
std::string_view prometheus_profile_query();

// A node from its answer to GET /api/v1/models/{name}?min_fit=too_tight: its
// name, its system's unified memory and the fit object named exactly
// `model` (none when it lists no such model). Invalid when the text is not
// such an answer.
Result<NodeProfile> profile_from_node_answer(std::string_view answer, std::string_view model,
                                             std::string address);

// Several sources' views of one fleet as one list, in order of first
// appearance by node name: the node's own answer wins over a profile, a
// Prometheus profile over labels, and measured speeds are pooled. A node
// nothing is known of stays listed.
std::vector<NodeProfile> merge_profiles(std::vector<NodeProfile> profiles);

}  // namespace vantor
