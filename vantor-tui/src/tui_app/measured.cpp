/*
 * Joins speeds measured on this machine to the table's fits and switches their estimates between
 * baseline and calibrated values. use_measurements attaches the speeds, recounts the totals and
 * stores the calibration before toggle_calibration may apply it, since applying reads the stored
 * factors.
 */
#include <fmt/format.h>

#include <algorithm>

#include "analysis/speed_model.hpp"
#include "tui_app/tui_app.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// "GPU ×1.10, CPU ×0.85".
std::string factors_text(const SpeedCalibration& calibration) {
  std::string text;
  for (const ModeFactor& f : calibration.modes)
    text += fmt::format("{}{} ×{:.2f}", text.empty() ? "" : ", ", run_mode_label(f.mode), f.factor);
  return text;
}

void set_calibrated(TuiApp& app, bool on) {
  for (FitResult& fit : app.fits) {
    if (on)
      apply_calibration(fit, app.measurements.calibration);
    else
      remove_calibration(fit);
  }
  app.measurements.calibrated = on;
  // Speeds and scores changed: the order may have too.
  resort(app);
}

}  // namespace

// Names are compared without case, so "q8_0" matches a row at "Q8_0". A measurement that names no
// quantization counts as not different.
bool measured_other_quant(const FitResult& fit) {
  return fit.measured && !fit.measured->quantization.empty() &&
         to_lower(fit.measured->quantization) != to_lower(fit.best_quant);
}

// Returns nothing when the quantization that ran is unknown, as there is then nothing to estimate
// for.
std::optional<double> estimate_at_measured_quant(const TuiApp& app, const FitResult& fit) {
  if (!fit.measured || fit.measured->quantization.empty()) return std::nullopt;
  // As bench estimated it: both runtimes are llama.cpp underneath.
  double tps = estimate_tps(*fit.model, fit.measured->quantization, app.system, fit.run_mode,
                            InferenceRuntime::LlamaCpp);
  // The 0.1 floor keeps a small factor from driving the estimate towards zero: 0.2 × 0.25 = 0.05
  // becomes 0.1.
  if (fit.calibrated) tps = std::max(0.1, tps * fit.calibrated->factor);
  return tps;
}

void use_measurements(TuiApp& app, const MeasuredSpeeds& speeds, SpeedCalibration calibration,
                      bool calibrated) {
  attach_measured(app.fits, speeds);
  app.measurements.measured_models = 0;
  app.measurements.measured_other_quant = 0;
  for (const FitResult& fit : app.fits) {
    if (fit.measured) ++app.measurements.measured_models;
    if (measured_other_quant(fit)) ++app.measurements.measured_other_quant;
  }
  app.measurements.calibration = std::move(calibration);
  // This flips the flag rather than setting it, so it turns calibration on only when it was off on
  // entry.
  if (calibrated) toggle_calibration(app);
}

void toggle_calibration(TuiApp& app) {
  Measurements& m = app.measurements;
  if (m.calibration.empty()) {
    app.status_message = "本机没有可用于校准的实测数据 (先运行 vantor bench <模型>)";
    return;
  }
  set_calibrated(app, !m.calibrated);
  app.status_message = m.calibrated
                           ? fmt::format("tok/s 已按本机实测校准: {}", factors_text(m.calibration))
                           : std::string("tok/s 恢复为基准预估");
}

}  // namespace vantor
