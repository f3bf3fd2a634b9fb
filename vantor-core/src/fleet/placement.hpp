#pragma once
// Which nodes of a fleet can run one model, how well, and why the others
// cannot: the placement the scheduler extender answers Kubernetes with and
// `vantor fleet` prints. A node known by its hardware is analysed here, with
// the same analysis its own server runs; a node that answered for itself is
// taken at its word. Each refused node gets one line with the figures, and
// the nodes that pass are scored 0-10 by speed (measured where known).
// Pure.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "fleet/node_profile.hpp"
#include "models/catalog.hpp"
#include "util/result.hpp"

namespace vantor {

// The pod annotations a workload states its needs in.
inline constexpr std::string_view kModelAnnotation = "vantor.io/model";
inline constexpr std::string_view kQuantAnnotation = "vantor.io/quant";
inline constexpr std::string_view kContextAnnotation = "vantor.io/context";
inline constexpr std::string_view kMinFitAnnotation = "vantor.io/min-fit";
inline constexpr std::string_view kMinTpsAnnotation = "vantor.io/min-tps";

// The highest score prioritize gives (the scheduler's MaxExtenderPriority).
inline constexpr int kMaxNodeScore = 10;

struct PodRequirement {
  std::string model;                     // a selector, resolved as `info` resolves it
  std::optional<std::string> quant;      // this quantization or one of higher fidelity
  std::optional<std::uint32_t> context;  // tokens; replaces the cap
  FitLevel min_fit = FitLevel::Marginal;
  std::optional<double> min_tps;  // tokens per second, measured where known
};

// The requirement the annotations state; nothing without vantor.io/model.
// Invalid, with the annotation named, for a value that does not parse.
Result<std::optional<PodRequirement>> requirement_from_annotations(
    const std::map<std::string, std::string>& annotations);

// The one model `selector` names, found as `info` finds it: the models whose
// name, provider or size contains it, a name given in full (or in full after
// the maker's prefix) winning over longer names. NotFound or Ambiguous with
// the message, the matches listed.
Result<const CatalogModel*> resolve_fleet_model(const std::vector<CatalogModel>& catalog,
                                                std::string_view selector);

// One node's standing for the model.
struct NodeVerdict {
  std::string node;
  ProfileSource source = ProfileSource::Labels;
  std::string address;
  bool reachable = true;  // something is known of it
  bool listed = true;     // it runs this kind of model at all
  FitLevel fit_level = FitLevel::TooTight;
  RunMode run_mode = RunMode::CpuOnly;
  std::string quant;
  double estimated_tps = 0.0;
  std::optional<double> measured_tps;
  double memory_required_gb = 0.0;
  double memory_available_gb = 0.0;
  double utilization_pct = 0.0;
  std::string pool;  // "GPU memory", "unified memory", "system memory"
  // The primary GPU group, for a deployment's resources.
  GpuBackend backend = GpuBackend::CpuX86;
  std::uint32_t gpu_count = 0;
  std::optional<double> gpu_vram_gb;       // per card
  bool unified = false;                    // the GPU works from the system's memory
  std::optional<double> system_memory_gb;  // available system memory, when known
  std::optional<double> total_memory_gb;   // all of the system memory, when known
  std::optional<std::uint32_t> cpu_cores;  // when known
  // The memory bandwidth (GB/s) its estimate rests on, on its GPU (its
  // processor when it has none): what a share of a split model runs at.
  double bandwidth_gbps = 0.0;
  bool passes = false;
  // Refused for what the node is (capacity, speed, hardware): no preemption
  // of other pods would change it.
  bool unresolvable = false;
  std::string reason;  // one line with the figures; empty when it passes
  int score = 0;       // 0-10; 0 unless it passes

  // The speed placement goes by: measured where known.
  double tps() const { return measured_tps.value_or(estimated_tps); }
};

struct Placement {
  const CatalogModel* model = nullptr;
  std::uint32_t context = 0;       // tokens the figures are for
  std::vector<NodeVerdict> nodes;  // passing nodes best first, then the rest in order
};

// The verdict of every node for `model` under `requirement`; `cap` is the
// context cap when the requirement states none.
Placement place_model(const CatalogModel& model, const PodRequirement& requirement,
                      const std::vector<NodeProfile>& nodes, ContextCap cap);

// "8 192": a count with a space between each group of three digits.
std::string grouped_digits(std::uint64_t n);

}  // namespace vantor
