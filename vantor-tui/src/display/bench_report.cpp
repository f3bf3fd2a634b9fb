/*
 * Builds the text of a speed measurement as whole strings that carry their own line ends; nothing
 * here prints or keeps state, so no call depends on an earlier one. The single result and the
 * table of past results share the small helpers below, so runtime, speed and ratio read the same
 * in both. A value that was not measured drops its line or gets a fixed text in the single result,
 * and becomes "-" in the table, where each column needs a cell.
 */
#include "display/bench_report.hpp"

#include <fmt/format.h>

#include "display/measured_view.hpp"
#include "display/style.hpp"
#include "display/table.hpp"

namespace vantor {
namespace {

std::string label_line(std::string_view label, std::string_view value) {
  return fmt::format("{}: {}\n", bold(label), value);
}

// The version is left out when it is the exact text "unknown"; an empty version is not caught and
// leaves a trailing space after the name.
std::string runtime_text(const Measurement& m) {
  std::string name(bench_runtime_label(m.runtime));
  return m.runtime_version == "unknown" ? name : fmt::format("{} {}", name, m.runtime_version);
}

std::string stats_text(const SpeedStats& s) {
  return fmt::format("{:.1f} ± {:.1f} tok/s", s.mean, s.deviation);
}

// "-" stands for a ratio that measured_ratio could not give, so a table cell is filled either way.
std::string ratio_text(const Measurement& m) {
  auto ratio = measured_ratio(m);
  return ratio ? fmt::format("{:.2f}", *ratio) : "-";
}

std::string machine_text(const MachineFingerprint& f) {
  std::string gpus;
  for (const GpuPrint& g : f.gpus) {
    gpus += gpus.empty() ? "" : ", ";
    // The count shows only above one, and the memory follows it: two cards named A with 24 GB give
    // "A x2 (24 GB)".
    gpus += g.count > 1 ? fmt::format("{} x{}", g.name, g.count) : g.name;
    if (g.vram_gb) gpus += fmt::format(" ({} GB)", *g.vram_gb);
  }
  return fmt::format("{} ({} 核), {}, 内存 {} GB [{}]", f.cpu, f.cpu_cores,
                     gpus.empty() ? std::string("无 GPU") : gpus, f.ram_gb, f.id);
}

}  // namespace

std::string format_bench_start(const Measurement& planned) {
  std::string what = planned.runtime_model;
  if (!planned.quantization.empty()) what += ", " + planned.quantization;
  return fmt::format("正在测量 {} ({}: {})...\n", planned.model,
                     bench_runtime_label(planned.runtime), what);
}

// `runs` is the planned total, which the event itself does not supply here; with run 2 of 3 the
// line starts "  第 2/3 次".
std::string format_bench_event(const BenchEvent& event, std::uint32_t runs) {
  if (const auto* loaded = std::get_if<BenchLoaded>(&event)) {
    if (!loaded->load_seconds) return "  预热完成\n";
    return fmt::format("  预热完成: 模型加载 {:.2f} s\n", *loaded->load_seconds);
  }
  // std::get throws on any other alternative, so a new kind of event needs its own branch before
  // this line.
  const auto& done = std::get<BenchRunDone>(event);
  std::string line =
      fmt::format("  第 {}/{} 次: 生成 {:.1f} tok/s", done.run, runs, done.generation_tps);
  if (done.prompt_tps) line += fmt::format(", 提示词 {:.1f} tok/s", *done.prompt_tps);
  return line + "\n";
}

std::string format_bench_result(const Measurement& m) {
  std::string out = fmt::format("\n{}\n", bold_cyan("=== 实测速度 ==="));
  out += label_line("模型", m.in_catalog ? m.model : m.model + " (不在模型库中)");
  std::string details = m.runtime_model;
  if (!m.quantization.empty()) details += ", " + m.quantization;
  details += fmt::format(", 上下文 {}", m.context);
  out += label_line("运行时", fmt::format("{} ({})", runtime_text(m), details));
  out += label_line("生成速度", fmt::format("{} ({} 次, 每次 {} tokens)", stats_text(m.generation),
                                            m.generation.runs, m.tokens));
  out += label_line("提示词处理", m.prompt ? stats_text(*m.prompt) : std::string("未报告"));
  if (m.load_seconds) out += label_line("模型加载", fmt::format("{:.2f} s", *m.load_seconds));
  // Without an estimate there is nothing to divide by, so the ratio line is written only in this
  // branch.
  if (m.estimated_tps) {
    std::string mode = m.run_mode ? fmt::format(" ({})", run_mode_label(*m.run_mode)) : "";
    out += label_line("基准预估", fmt::format("{:.1f} tok/s{}", *m.estimated_tps, mode));
    out += label_line("实测 / 预估", ratio_text(m));
  } else {
    out += label_line("基准预估", "无 (模型不在模型库中)");
  }
  // After an interruption `generation.runs` counts the runs behind the mean and `runs` those
  // planned: 2 done of 5 prints both numbers.
  if (m.interrupted)
    out += label_line("已中断",
                      fmt::format("保留已完成的 {} 次 (共 {} 次)", m.generation.runs, m.runs));
  return out;
}

std::string format_bench_list(const MachineFingerprint& here,
                              const std::vector<Measurement>& latest, std::size_t others,
                              const SpeedCalibration& calibration) {
  std::string out = fmt::format("\n{}\n", bold_cyan("=== 本机实测速度 ==="));
  out += label_line("机器", machine_text(here));
  if (latest.empty()) {
    out += fmt::format("\n{}\n", yellow("本机尚无实测数据。"));
    out += dimmed("提示: vantor bench <model>") + "\n";
  } else {
    const TableRow header = {"模型",       "量化",      "运行时", "生成 tok/s", "提示词 tok/s",
                             "预估 tok/s", "实测/预估", "模式",   "测量时间"};
    // Cells are matched to the header by position alone, so a column added or moved must change in
    // both lists.
    std::vector<TableRow> rows;
    for (const Measurement& m : latest) {
      rows.push_back(
          {m.model, m.quantization.empty() ? "-" : m.quantization, runtime_text(m),
           stats_text(m.generation), m.prompt ? fmt::format("{:.1f}", m.prompt->mean) : "-",
           m.estimated_tps ? fmt::format("{:.1f}", *m.estimated_tps) : "-", ratio_text(m),
           m.run_mode ? std::string(run_mode_label(*m.run_mode)) : "-", m.measured_at});
    }
    out += "\n" + render_table(header, rows);
    // Measurements of models outside the catalog have no estimate to calibrate.
    out += "\n" + (calibration.empty()
                       ? std::string("  注: 以上实测均无模型库预估可比，tok/s 预估未校准。\n")
                       : calibration_footnote(calibration));
  }
  // Stands outside the branches above, so records of other machines are mentioned even when this
  // one has none.
  if (others > 0) out += fmt::format("  另有 {} 条其他机器的测量记录 (未显示)。\n", others);
  return out;
}

}  // namespace vantor
