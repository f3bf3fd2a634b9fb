/*
 * Writes the placement table of a model over several nodes and, when a split plan is given, the
 * report of that split. fleet_report draws one row per node verdict and then appends split_report,
 * which can also be used alone. The split report goes from per-device figures to the speed
 * estimate, the default spread and the commands; an infeasible plan ends early with its reason and
 * notes. Nothing is computed about placement here, only formatted.
 */
#include "display/fleet_report.hpp"

#include <fmt/format.h>

#include "display/measured_view.hpp"
#include "display/table.hpp"

namespace vantor {
namespace {

// The range is half-open, so 12 and 24 give "12-23", and 5 and 6 give "5". Equal bounds leave the
// range empty: the result is then "output" if that part is held, or "-" if not.
std::string layers_text(std::uint32_t first, std::uint32_t end, bool output) {
  std::string text = end == first       ? std::string()
                     : end - first == 1 ? std::to_string(first)
                                        : fmt::format("{}-{}", first, end - 1);
  if (output) text += text.empty() ? "output" : " + output";
  return text.empty() ? "-" : text;
}

// "b 0-11, a 12-23 + output": where each node's layers go.
std::string ranges_text(const std::vector<SplitNode>& nodes) {
  std::string out;
  for (const SplitNode& n : nodes) {
    // A node without devices takes no part in the spread and is left out. One that has devices but
    // received no layers and no output is listed with "nothing".
    if (n.devices.empty()) continue;
    out += fmt::format("{}{} {}", out.empty() ? "" : ", ", n.node,
                       n.layers() == 0 && !n.output()
                           ? std::string("nothing")
                           : layers_text(n.first_layer(), n.end_layer(), n.output()));
  }
  return out;
}

std::string tokens_text(double tps) { return fmt::format("{:.1f} tok/s", tps); }

}  // namespace

std::string split_report(const SplitPlan& s) {
  std::string out =
      fmt::format("\nSplit over several nodes with llama.cpp's RPC backend: {} at {} tokens",
                  s.quant, grouped_digits(s.context));
  if (s.layers > 0) out += fmt::format(", {} layers", s.layers);
  out += s.from_header ? fmt::format("; per-layer figures from the GGUF header of {}\n", s.source)
                       : std::string("; per-layer figures from the catalog's estimate\n");
  // An infeasible plan stops here, before the device table, the estimates and the commands, and
  // gives its reason and notes instead.
  if (!s.feasible) {
    out += fmt::format("No split: {}\n", s.reason);
    for (const std::string& n : s.notes) out += fmt::format("Note: {}\n", n);
    return out;
  }
  const TableRow header = {"Node",    "Layers", "Weights", "Cache",
                           "Compute", "Memory", "Has",     "ms/token"};
  std::vector<TableRow> rows;
  // Points into s.nodes, which the caller keeps alive for the whole call. It stays null when no
  // node is marked as head, and the head line is then left out.
  const SplitNode* head = nullptr;
  for (const SplitNode& n : s.nodes) {
    if (n.head) head = &n;
    for (std::size_t i = 0; i < n.devices.size(); ++i) {
      const SplitDevice& d = n.devices[i];
      // Devices are numbered from 0, and only when a node has more than one. Stage and link time
      // belong to the node as a whole, so they stand only in the row of its last device; with two
      // devices, "#0" has an empty time and "#1" carries the sum.
      std::string name = n.devices.size() > 1 ? fmt::format("{} #{}", n.node, i) : n.node;
      rows.push_back(
          {std::move(name), layers_text(d.part.first_layer, d.part.end_layer, d.part.output),
           memory_text(d.weights_bytes), memory_text(d.cache_bytes), memory_text(d.compute_bytes),
           memory_text(d.memory_bytes()), memory_text(d.capacity_bytes),
           i + 1 == n.devices.size() ? fmt::format("{:.2f}", n.stage_ms + n.link_ms)
                                     : std::string()});
    }
  }
  out += render_table(header, rows);
  if (head)
    out += fmt::format(
        "Head: {} runs llama-server, which keeps the input embedding, the logits and its own "
        "compute buffer ({}) in system memory{}.\n",
        head->node, memory_text(head->head_bytes),
        head->pool == "system memory" ? ", beside its own layers" : "");
  std::string split;
  // The comma goes before each value but the first, so shares of 12 and 20 give "12,20" with no
  // trailing comma.
  for (std::uint32_t v : s.tensor_split) split += (split.empty() ? "" : ",") + std::to_string(v);
  out += fmt::format(
      "--tensor-split {}: each device's layers in --rpc order, the output counted with the last; "
      "the fastest nodes are filled first.\n",
      split);
  out += fmt::format(
      "Speed: about {}, an estimate. Its bound is {}: {:.2f} ms of stages and {:.2f} ms over the "
      "link ({} round trip{}) a token.\n",
      tokens_text(s.estimate.tokens_per_second), split_bound_text(), s.estimate.stage_ms,
      s.estimate.link_ms, s.estimate.round_trips, s.estimate.round_trips == 1 ? "" : "s");
  out += fmt::format("It is an estimate, not a measurement, and assumes {}.\n",
                     split_assumptions(s.link));
  // An empty `proportional` leaves out the comparison with the default. An empty `overflow` means
  // that the default spread fits and its speed is given; otherwise the text says what doesn't fit.
  if (!s.proportional.empty())
    out += fmt::format(
        "llama.cpp's default (no --tensor-split) spreads the layers over the same servers in "
        "proportion to their free memory: {}; {}.\n",
        ranges_text(s.proportional),
        s.overflow.empty() ? fmt::format("it fits, at about {}",
                                         tokens_text(s.proportional_estimate.tokens_per_second))
                           : fmt::format("{}, so it does not fit", s.overflow));
  for (const std::string& n : s.notes) out += fmt::format("Note: {}\n", n);
  out +=
      "Commands, in this order (rpc-server has no authentication: keep its port on a trusted "
      "network):\n";
  // Commands are printed in the order the plan holds them, which is the order the line above tells
  // the user to follow.
  for (const SplitCommand& c : s.commands) out += fmt::format("  on {}:  {}\n", c.node, c.line);
  return out;
}

std::string fleet_report(const Placement& p, const SplitPlan* split) {
  std::string out =
      fmt::format("{} at {} tokens, on {} node{}\n", p.model->name, grouped_digits(p.context),
                  p.nodes.size(), p.nodes.size() == 1 ? "" : "s");
  const TableRow header = {"Node", "Fit", "Mode", "Quant", "tok/s", "Mem", "Score", "Why not"};
  std::vector<TableRow> rows;
  bool measured = false;
  for (const NodeVerdict& v : p.nodes) {
    // Such a node has no figures to show, so the row is filled with dashes to keep the eight cells
    // of the header. "unreachable" takes the Fit column, and a reachable node without the model
    // gets "-" there; the reason stands under "Why not" either way.
    if (!v.reachable || !v.listed) {
      rows.push_back(
          {v.node, v.reachable ? "-" : "unreachable", "-", "-", "-", "-", "-", v.reason});
      continue;
    }
    std::string speed = fmt::format("{:.1f}", v.estimated_tps);
    // The measured speed joins the estimate in one cell, as in "52.3 ◆48.1". The flag makes sure
    // the legend for the mark appears only if some row uses it.
    if (v.measured_tps) {
      speed += fmt::format(" {}{:.1f}", kMeasuredMarker, *v.measured_tps);
      measured = true;
    }
    // A node that doesn't pass shows "-" for its score but keeps its other figures, with the
    // reason in the last cell.
    rows.push_back({v.node, std::string(fit_level_code(v.fit_level)),
                    std::string(run_mode_label(v.run_mode)), v.quant, speed,
                    fmt::format("{:.0f}%", v.utilization_pct),
                    v.passes ? std::to_string(v.score) : "-", v.reason});
  }
  out += render_table(header, rows);
  if (measured) out += fmt::format("{} measured on the node by vantor bench\n", kMeasuredMarker);
  if (split) out += split_report(*split);
  return out;
}

}  // namespace vantor
