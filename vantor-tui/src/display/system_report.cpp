/*
 * Formats a machine's profile as text, one fact per line, with a blank line before and after. Each
 * GPU group gets its own line, whose ending depends on what is known about its memory. Formatting
 * is separate from writing, so the text can be checked without capturing stdout.
 */
#include "display/system_report.hpp"

#include <fmt/format.h>

#include "display/console.hpp"

namespace vantor {
namespace {

// The rest of one report line after the group's name.
std::string gpu_report_detail(const GpuInfo& g) {
  auto label = backend_label(g.backend);
  // Unified memory is tested first because it accepts a missing size, shown as 0.00; the next test
  // must precede the dereference.
  if (g.unified_memory)
    return fmt::format(" (unified memory, {:.2f} GB shared, {})", g.vram_gb.value_or(0.0), label);
  if (!g.vram_gb) return fmt::format(" (VRAM unknown, {})", label);
  double v = *g.vram_gb;
  if (v <= 0) return fmt::format(" (shared system memory, {})", label);
  if (g.count < 2) return fmt::format(" ({:.2f} GB VRAM, {})", v, label);
  // Two cards of 24 GB print 24.00 each and 48 in total.
  return fmt::format(" x{} ({:.2f} GB VRAM each = {:.0f} GB total, {})", g.count, v, v * g.count,
                     label);
}

}  // namespace

std::string format_system_report(const SystemProfile& p) {
  std::string out = "\n=== System Specifications ===\n";
  out += fmt::format("CPU: {} ({} cores)\n", p.cpu_name, p.total_cpu_cores);
  out += fmt::format("Total RAM: {:.2f} GB\n", p.total_ram_gb);
  out += fmt::format("Available RAM: {:.2f} GB\n", p.available_ram_gb);
  if (p.memory_limit_source) out += fmt::format("Memory limit: {}\n", *p.memory_limit_source);
  out += fmt::format("Backend: {}\n", backend_label(p.backend()));
  if (p.gpus.empty()) out += "GPU: Not detected\n";
  for (std::size_t i = 0; i < p.gpus.size(); ++i) {
    const GpuInfo& g = p.gpus[i];
    std::string prefix = p.gpus.size() == 1 ? "GPU: " : fmt::format("GPU {}: ", i + 1);
    out += prefix + g.name + gpu_report_detail(g) + "\n";
  }
  out += "\n";
  return out;
}

void print_system_report(const SystemProfile& p) { write_stdout(format_system_report(p)); }

}  // namespace vantor
