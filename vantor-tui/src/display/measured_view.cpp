#include "display/measured_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "display/rounding.hpp"

namespace vantor {
namespace {

constexpr const char* kCalibrationNote =
    "Speed estimates are scaled by the median measured/estimated ratio of their run mode on "
    "this machine; run modes without measurements keep their estimates.";
constexpr const char* kNothingToCalibrate =
    "No measurements of this machine ('vantor bench'): estimates are not scaled.";

std::string runtime_text(const MeasuredSpeed& m) {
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
  details += ", " + m.measured_at.substr(0, 10);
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
  for (const ModeFactor& f : calibration.modes)
    factors += fmt::format("{}{} ×{:.2f} ({} 个模型)", factors.empty() ? "" : "，",
                           run_mode_label(f.mode), f.factor, f.models);
  return fmt::format("  注: tok/s 预估已按本机实测校准: {}；其他运行模式保持原预估。\n", factors);
}

nlohmann::json calibration_summary_json(const SpeedCalibration& calibration) {
  nlohmann::json factors = nlohmann::json::array();
  for (const ModeFactor& f : calibration.modes)
    factors.push_back({{"factor", round_to_hundredths(f.factor)},
                       {"models", f.models},
                       {"run_mode", std::string(run_mode_label(f.mode))}});
  return {{"factors", std::move(factors)},
          {"note", calibration.empty() ? kNothingToCalibrate : kCalibrationNote}};
}

nlohmann::ordered_json calibration_record_json(const SpeedCalibration& calibration) {
  nlohmann::ordered_json factors = nlohmann::ordered_json::array();
  for (const ModeFactor& f : calibration.modes) {
    nlohmann::ordered_json j;
    j["run_mode"] = run_mode_name(f.mode);
    j["factor"] = f.factor;
    j["models"] = f.models;
    factors.push_back(std::move(j));
  }
  nlohmann::ordered_json j;
  j["factors"] = std::move(factors);
  j["note"] = calibration.empty() ? kNothingToCalibrate : kCalibrationNote;
  return j;
}

}  // namespace vantor
