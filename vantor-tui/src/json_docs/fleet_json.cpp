/*
 * Turns a fleet placement, and optionally a split of the model over several nodes, into JSON.
 * fleet_json writes one object per node verdict and hands a given split to split_json, which uses
 * nodes_json twice: for the chosen split and for the proportional one shown beside it. Each use
 * gets the byte total of its own node list, so shares are relative to that list. Unknown or
 * inapplicable values are written as null, so the keys stay present.
 */
#include "json_docs/fleet_json.hpp"

#include <nlohmann/json.hpp>

#include "display/rounding.hpp"

namespace vantor {

namespace {

// Converts a half-open range to inclusive bounds: 0 and 12 give first 0, last 11. An empty range
// is null, and that early return also keeps end - 1 from wrapping when end is 0.
nlohmann::json layer_range(std::uint32_t first, std::uint32_t end) {
  if (end <= first) return nullptr;
  return {{"first", first}, {"last", end - 1}};
}

nlohmann::json estimate_json(const SplitEstimate& e) {
  return {{"tokens_per_second", round_to_hundredths(e.tokens_per_second)},
          {"stage_ms", round_to_hundredths(e.stage_ms)},
          {"link_ms", round_to_hundredths(e.link_ms)},
          {"round_trips", e.round_trips}};
}

nlohmann::json nodes_json(const std::vector<SplitNode>& nodes, std::uint64_t whole) {
  nlohmann::json out = nlohmann::json::array();
  for (const SplitNode& n : nodes) {
    nlohmann::json devices = nlohmann::json::array();
    for (const SplitDevice& d : n.devices)
      devices.push_back({{"layers", layer_range(d.part.first_layer, d.part.end_layer)},
                         {"output", d.part.output},
                         {"tensor_split", d.tensor_split()},
                         {"weights_bytes", d.weights_bytes},
                         {"cache_bytes", d.cache_bytes},
                         {"compute_bytes", d.compute_bytes},
                         {"memory_bytes", d.memory_bytes()},
                         {"capacity_bytes", d.capacity_bytes}});
    // A node may hold the output without any layers. The layer bounds are asked for only when it
    // holds one or the other.
    const bool any = n.layers() > 0 || n.output();
    // The share is a fraction with four decimals: one third becomes 33.33 percent after rounding,
    // then 0.3333. A zero total gives 0.0 instead of a division by zero. The endpoint is read only
    // when the node has a device.
    out.push_back(
        {{"node", n.node},
         {"endpoint", n.devices.empty() ? nlohmann::json(nullptr) : nlohmann::json(n.endpoint())},
         {"head", n.head},
         {"pool", n.pool},
         {"layers", any ? layer_range(n.first_layer(), n.end_layer()) : nlohmann::json(nullptr)},
         {"layer_count", n.layers()},
         {"output", n.output()},
         {"devices", std::move(devices)},
         {"head_bytes", n.head_bytes},
         {"memory_bytes", n.memory_bytes()},
         {"share", whole > 0 ? round_to_hundredths(static_cast<double>(n.memory_bytes()) /
                                                   static_cast<double>(whole) * 100.0) /
                                   100.0
                             : 0.0},
         {"bandwidth_gbps", round_to_hundredths(n.bandwidth_gbps)},
         {"stage_ms", round_to_hundredths(n.stage_ms)},
         {"link_ms", round_to_hundredths(n.link_ms)}});
  }
  return out;
}

std::uint64_t whole_bytes(const std::vector<SplitNode>& nodes) {
  std::uint64_t b = 0;
  for (const SplitNode& n : nodes) b += n.memory_bytes();
  return b;
}

}  // namespace

nlohmann::json split_json(const SplitPlan& s) {
  nlohmann::json commands = nlohmann::json::array();
  for (const SplitCommand& c : s.commands)
    commands.push_back({{"node", c.node}, {"argv", c.argv}, {"line", c.line}});
  // The extra members go on this copy only; the proportional estimate below keeps just the four
  // basic figures.
  nlohmann::json estimate = estimate_json(s.estimate);
  estimate["estimate"] = true;
  estimate["bound"] = split_bound_text();
  estimate["assumes"] = split_assumptions(s.link);
  estimate["link_rtt_ms"] = s.link.rtt_ms;
  estimate["link_gbit_per_s"] = s.link.gbit_per_s;
  // Stays null when there is no proportional split. Otherwise fits is true exactly when overflow
  // is empty, in which case overflow itself is null.
  nlohmann::json proportional = nullptr;
  if (!s.proportional.empty())
    proportional = {
        {"nodes", nodes_json(s.proportional, whole_bytes(s.proportional))},
        {"fits", s.overflow.empty()},
        {"overflow", s.overflow.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.overflow)},
        {"estimate", estimate_json(s.proportional_estimate)}};
  // An infeasible split still lists its nodes, but has a reason and a null estimate; a feasible
  // one has the estimate and a null reason.
  return {{"feasible", s.feasible},
          {"reason", s.feasible ? nlohmann::json(nullptr) : nlohmann::json(s.reason)},
          {"quantization", s.quant},
          {"context", s.context},
          {"layers", s.layers},
          {"figures", s.from_header ? "gguf_header" : "catalog_estimate"},
          {"source", s.source.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.source)},
          {"nodes", nodes_json(s.nodes, whole_bytes(s.nodes))},
          {"tensor_split", s.tensor_split},
          {"estimate", s.feasible ? estimate : nlohmann::json(nullptr)},
          {"llama_cpp_default", proportional},
          {"notes", s.notes},
          {"commands", std::move(commands)}};
}

nlohmann::json fleet_json(const Placement& p, const SplitPlan* split) {
  nlohmann::json nodes = nlohmann::json::array();
  for (const NodeVerdict& v : p.nodes) {
    // Figures count as known only for a node that both answered and lists the model; reachable,
    // listed, passes and score are written either way.
    const bool figures = v.reachable && v.listed;
    nlohmann::json n;
    n["node"] = v.node;
    n["source"] = profile_source_name(v.source);
    n["address"] = v.address.empty() ? nlohmann::json(nullptr) : nlohmann::json(v.address);
    n["reachable"] = v.reachable;
    n["listed"] = v.listed;
    n["passes"] = v.passes;
    n["score"] = v.score;
    n["reason"] = v.passes ? nlohmann::json(nullptr) : nlohmann::json(v.reason);
    n["unresolvable"] = v.unresolvable;
    // The argument is evaluated before the choice is made, so conversions and rounding run even
    // when the result is null.
    auto figure = [figures](auto value) {
      return figures ? nlohmann::json(value) : nlohmann::json(nullptr);
    };
    n["fit_level"] = figure(fit_level_code(v.fit_level));
    n["run_mode"] = figure(run_mode_code(v.run_mode));
    n["quantization"] = figure(v.quant);
    n["estimated_tps"] = figure(round_to_tenths(v.estimated_tps));
    // Depends on its own optional instead of the figures flag, so a stored measurement appears
    // even where the estimates are null.
    n["measured_tps"] =
        v.measured_tps ? nlohmann::json(round_to_tenths(*v.measured_tps)) : nlohmann::json(nullptr);
    n["memory_required_gb"] = figure(round_to_hundredths(v.memory_required_gb));
    n["memory_available_gb"] = figure(round_to_hundredths(v.memory_available_gb));
    n["utilization_pct"] = figure(round_to_tenths(v.utilization_pct));
    nodes.push_back(std::move(n));
  }
  // The model pointer is dereferenced unchecked, so a placement must carry a model; a null split
  // pointer is allowed.
  return {{"model", p.model->name},
          {"context", p.context},
          {"nodes", std::move(nodes)},
          {"split", split ? split_json(*split) : nlohmann::json(nullptr)}};
}

}  // namespace vantor
