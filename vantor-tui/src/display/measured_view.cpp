/*
 * Builds the text fragments that put speeds measured on this machine beside the estimates: a table
 * cell, a one-line summary and two footnotes. Nothing is printed here; each function returns text
 * for a report to place.
 */
#include "display/measured_view.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantor {
namespace {

std::string runtime_text(const MeasuredSpeed& m) {
  // Every runtime id other than "llamacpp" is shown as Ollama.
  const std::string name = m.runtime == "llamacpp" ? "llama.cpp" : "Ollama";
  return m.runtime_version == "unknown" ? name : fmt::format("{} {}", name, m.runtime_version);
}

}  // namespace

std::string speed_cell(const FitResult& fit) {
  if (!fit.measured) return fmt::format("{:.1f}", fit.estimated_tps);
  return fmt::format("{:.1f} {}{:.1f}", fit.estimated_tps, kMeasuredMarker, fit.measured->tps);
}

std::string measured_summary(const MeasuredSpeed& m) {
  std::string details = runtime_text(m);
  if (!m.quantization.empty()) details += ", " + m.quantization;
  // The first ten characters keep only the date of a timestamp that starts like 2026-03-01.
  details += ", " + m.measured_at.substr(0, 10);
  // The prompt speed goes in front of the finished details, so this step has to come last.
  if (m.prompt_tps) details = fmt::format("提示词 {:.1f} tok/s; {}", *m.prompt_tps, details);
  return fmt::format("{:.1f} ± {:.1f} tok/s ({})", m.tps, m.tps_deviation, details);
}

std::string measured_footnote(const std::vector<FitResult>& fits) {
  if (std::none_of(fits.begin(), fits.end(), [](const FitResult& f) { return f.measured; }))
    return {};
  return fmt::format("  {} 本机实测的生成速度 (vantor bench)，列在预估之后。\n", kMeasuredMarker);
}

std::string calibration_footnote(const SpeedCalibration& calibration) {
  if (calibration.empty()) return "  注: 本机尚无实测数据 (vantor bench)，tok/s 预估未校准。\n";
  std::string factors;
  // The separator is added only once a factor has been written, so the list neither starts nor
  // ends with one.
  for (const ModeFactor& f : calibration.modes)
    factors += fmt::format("{}{} ×{:.2f} ({} 个模型)", factors.empty() ? "" : "，",
                           run_mode_label(f.mode), f.factor, f.models);
  return fmt::format("  注: tok/s 预估已按本机实测校准: {}；其他运行模式保持原预估。\n", factors);
}

}  // namespace vantor
