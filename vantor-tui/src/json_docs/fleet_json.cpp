#include "json_docs/fleet_json.hpp"

#include <nlohmann/json.hpp>

#include "display/rounding.hpp"

namespace vantor {

nlohmann::json fleet_json(const Placement& p) {
  nlohmann::json nodes = nlohmann::json::array();
  for (const NodeVerdict& v : p.nodes) {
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
    auto figure = [figures](auto value) {
      return figures ? nlohmann::json(value) : nlohmann::json(nullptr);
    };
    n["fit_level"] = figure(fit_level_code(v.fit_level));
    n["run_mode"] = figure(run_mode_code(v.run_mode));
    n["quantization"] = figure(v.quant);
    n["estimated_tps"] = figure(round_to_tenths(v.estimated_tps));
    n["measured_tps"] =
        v.measured_tps ? nlohmann::json(round_to_tenths(*v.measured_tps)) : nlohmann::json(nullptr);
    n["memory_required_gb"] = figure(round_to_hundredths(v.memory_required_gb));
    n["memory_available_gb"] = figure(round_to_hundredths(v.memory_available_gb));
    n["utilization_pct"] = figure(round_to_tenths(v.utilization_pct));
    nodes.push_back(std::move(n));
  }
  return {{"model", p.model->name},
          {"context", p.context},
          {"nodes", std::move(nodes)},
          {"split", nullptr}};
}

}  // namespace vantor
