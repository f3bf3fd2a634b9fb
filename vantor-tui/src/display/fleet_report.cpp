#include "display/fleet_report.hpp"

#include <fmt/format.h>

#include "display/measured_view.hpp"
#include "display/table.hpp"

namespace vantor {

std::string fleet_report(const Placement& p) {
  std::string out =
      fmt::format("{} at {} tokens, on {} node{}\n", p.model->name, grouped_digits(p.context),
                  p.nodes.size(), p.nodes.size() == 1 ? "" : "s");
  const TableRow header = {"Node", "Fit", "Mode", "Quant", "tok/s", "Mem", "Score", "Why not"};
  std::vector<TableRow> rows;
  bool measured = false;
  for (const NodeVerdict& v : p.nodes) {
    if (!v.reachable || !v.listed) {
      rows.push_back(
          {v.node, v.reachable ? "-" : "unreachable", "-", "-", "-", "-", "-", v.reason});
      continue;
    }
    std::string speed = fmt::format("{:.1f}", v.estimated_tps);
    if (v.measured_tps) {
      speed += fmt::format(" {}{:.1f}", kMeasuredMarker, *v.measured_tps);
      measured = true;
    }
    rows.push_back({v.node, std::string(fit_level_code(v.fit_level)),
                    std::string(run_mode_label(v.run_mode)), v.quant, speed,
                    fmt::format("{:.0f}%", v.utilization_pct),
                    v.passes ? std::to_string(v.score) : "-", v.reason});
  }
  out += render_table(header, rows);
  if (measured) out += fmt::format("{} measured on the node by vantor bench\n", kMeasuredMarker);
  return out;
}

}  // namespace vantor
