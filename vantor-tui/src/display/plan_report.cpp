/*
 * Lays out a finished hardware plan as text; it computes nothing itself. format_plan_report writes
 * the request, then calls hardware twice, for the minimum and the recommended machine, followed by
 * the run paths and the upgrades. Each section ends with its own blank line, so sections can be
 * joined without separators. print_plan_report writes the finished string.
 */
#include "display/plan_report.hpp"

#include <fmt/format.h>

#include "display/console.hpp"
#include "display/style.hpp"

namespace vantor {
namespace {

// Callers pass the label with its colon, so the colon is printed bold as well.
std::string label_line(std::string_view label, std::string_view value) {
  return fmt::format("{} {}\n", bold(label), value);
}

std::string heading(std::string_view title) { return fmt::format("{}\n", bold_underline(title)); }

std::string hardware(std::string_view title, const HardwareSpec& spec) {
  std::string out = heading(title);
  // A specification without VRAM, as for a CPU-only plan, prints a phrase instead of a number.
  out += fmt::format("  显存: {}\n",
                     spec.vram_gb ? fmt::format("{:.1f} GB", *spec.vram_gb) : "无需配置");
  out += fmt::format("  内存: {:.1f} GB\n", spec.ram_gb);
  out += fmt::format("  CPU 核数: {}\n", spec.cpu_cores);
  return out + "\n";
}

std::string run_paths(const HardwarePlan& p) {
  std::string out = heading("支持的运行路径:");
  for (const RunPath& path : p.run_paths) {
    out += fmt::format("  {}: {}\n", run_path_label(path.path), path.feasible ? "支持" : "不支持");
    // The requirement and speed lines depend on whether their values are present, not on feasible;
    // a path that has neither takes one line.
    if (const auto& min = path.minimum)
      out += fmt::format("    最低要求: 显存={} 内存={:.1f} GB 核数={}\n",
                         min->vram_gb ? fmt::format("{:.1f} GB", *min->vram_gb) : "无", min->ram_gb,
                         min->cpu_cores);
    if (path.estimated_tps) out += fmt::format("    预估速度: {:.1f} tok/s\n", *path.estimated_tps);
  }
  return out + "\n";
}

std::string upgrades(const HardwarePlan& p) {
  std::string out = heading("升级建议:");
  // An empty list gets a sentence saying that no upgrade is needed, so the heading never stands
  // alone.
  if (p.upgrade_deltas.empty()) out += "  为达到当前目标无需升级硬件。\n";
  for (const UpgradeDelta& d : p.upgrade_deltas) out += fmt::format("  {}\n", d.description);
  return out + "\n";
}

}  // namespace

std::string_view run_path_label(RunPathKind kind) {
  switch (kind) {
    case RunPathKind::Gpu:
      return "GPU";
    case RunPathKind::CpuOffload:
      return "CPU offload";
    case RunPathKind::CpuOnly:
      return "CPU-only";
  }
  // Reached only for a value outside the enumerators. Without a default case, compilers can warn
  // when a new kind is not handled above.
  return "";
}

std::string format_plan_report(const HardwarePlan& p) {
  std::string out = fmt::format("\n{}\n", bold_cyan("=== 硬件规划预估 ==="));
  out += label_line("模型:", p.model_name);
  out += label_line("提供商:", p.provider);
  out += label_line("上下文:", fmt::format("{}", p.context));
  out += label_line("量化:", p.quantization);
  if (p.target_tps) out += label_line("目标 TPS:", fmt::format("{:.1f} tok/s", *p.target_tps));
  out += label_line("备注:", p.estimate_notice);
  out += "\n";
  out += hardware("最低硬件要求:", p.minimum);
  out += hardware("推荐硬件要求:", p.recommended);
  out += run_paths(p);
  out += upgrades(p);
  return out;
}

void print_plan_report(const HardwarePlan& plan) { write_stdout(format_plan_report(plan)); }

}  // namespace vantor
