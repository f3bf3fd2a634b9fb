/*
 * Corrects estimated speeds with what was measured on this machine. latest_of_machine reduces the
 * saved records to the newest per model, quantization and runtime; from that list calibration_from
 * derives one factor per run mode and measured_speeds one speed per model. The attach and apply
 * functions then write these into fit results. Applying a factor saves the original estimate,
 * which lets remove_calibration undo it.
 */
#include "measure/calibration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace vantor {
namespace {

// Needs at least one value, since an empty list would be indexed out of range. An even count
// averages the middle two: 0.8, 1.0, 1.2, 2.0 gives 1.1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Reads fit.calibrated and the already scaled estimate, so both must be set before the call.
std::string calibration_note(const FitResult& fit) {
  return fmt::format(
      "Calibrated estimated speed: {:.1f} tok/s (x{:.2f}, the median measured/estimated ratio in "
      "{} mode on this machine)",
      fit.estimated_tps, fit.calibrated->factor, run_mode_label(fit.run_mode));
}

void rescore(FitResult& fit) {
  fit.score_components.speed = speed_score(fit.estimated_tps, fit.use_case);
  fit.score = composite_score(fit.score_components, fit.use_case);
}

}  // namespace

std::vector<Measurement> latest_of_machine(const std::vector<Measurement>& all,
                                           const MachineFingerprint& here) {
  // Later records win ties: the file is in the order they were saved.
  std::map<std::tuple<std::string, std::string, BenchRuntime>, const Measurement*> latest;
  for (const Measurement& m : all) {
    if (!m.machine.same_machine(here)) continue;
    auto& slot = latest[{m.model, m.quantization, m.runtime}];
    if (!slot || slot->measured_at <= m.measured_at) slot = &m;
  }
  std::vector<Measurement> out;
  for (const auto& [key, m] : latest) out.push_back(*m);
  // The map yields key order, so the records are put back in time order, which measured_speeds
  // relies on.
  std::stable_sort(out.begin(), out.end(), [](const Measurement& a, const Measurement& b) {
    return a.measured_at < b.measured_at;
  });
  return out;
}

std::size_t other_machines_count(const std::vector<Measurement>& all,
                                 const MachineFingerprint& here) {
  return static_cast<std::size_t>(std::count_if(
      all.begin(), all.end(), [&](const Measurement& m) { return !m.machine.same_machine(here); }));
}

std::optional<double> SpeedCalibration::factor_for(RunMode mode) const {
  for (const ModeFactor& f : modes)
    if (f.mode == mode) return f.factor;
  return std::nullopt;
}

SpeedCalibration calibration_from(const std::vector<Measurement>& latest) {
  SpeedCalibration c;
  for (RunMode mode : {RunMode::Gpu, RunMode::MoeOffload, RunMode::CpuOffload, RunMode::CpuOnly}) {
    std::vector<double> ratios;
    for (const Measurement& m : latest) {
      auto ratio = measured_ratio(m);
      if (ratio && m.run_mode == mode && m.generation.runs > 0) ratios.push_back(*ratio);
    }
    // A mode without usable ratios gets no entry, so its estimates stay as they are.
    if (!ratios.empty()) c.modes.push_back({mode, median(ratios), ratios.size()});
  }
  return c;
}

MeasuredSpeeds measured_speeds(const std::vector<Measurement>& latest) {
  MeasuredSpeeds speeds;
  for (const Measurement& m : latest) {
    if (!m.in_catalog || m.generation.runs == 0) continue;
    auto it = speeds.find(m.model);
    // `latest` is in time order: a later measurement replaces an earlier one.
    if (it == speeds.end())
      speeds.emplace(m.model, measured_speed_of(m));
    else
      it->second = measured_speed_of(m);
  }
  return speeds;
}

void attach_measured(FitResult& fit, const MeasuredSpeeds& speeds) {
  auto it = speeds.find(fit.model->name);
  if (it != speeds.end()) fit.measured = it->second;
}

void attach_measured(std::vector<FitResult>& fits, const MeasuredSpeeds& speeds) {
  if (speeds.empty()) return;
  for (FitResult& fit : fits) attach_measured(fit, speeds);
}

void apply_calibration(FitResult& fit, const SpeedCalibration& calibration) {
  // Keeps a factor from being applied twice: 50 tok/s at 0.8 becomes 40, and a second pass would
  // make it 32.
  if (fit.calibrated) return;
  auto factor = calibration.factor_for(fit.run_mode);
  if (!factor) return;
  fit.calibrated = CalibratedEstimate{*factor, fit.estimated_tps};
  // The floor of 0.1 can lose information (0.2 x 0.3 gives 0.1, not 0.06), so undoing uses the
  // saved base instead of dividing.
  fit.estimated_tps = std::max(0.1, fit.estimated_tps * *factor);
  rescore(fit);
  fit.notes.push_back(calibration_note(fit));
}

void apply_calibration(std::vector<FitResult>& fits, const SpeedCalibration& calibration) {
  if (calibration.empty()) return;
  for (FitResult& fit : fits) apply_calibration(fit, calibration);
}

void remove_calibration(FitResult& fit) {
  if (!fit.calibrated) return;
  // The note is found by building the same text again, so this must come before the estimate and
  // factor are reset. If no note matches, the speed and score are still restored.
  auto note = std::find(fit.notes.begin(), fit.notes.end(), calibration_note(fit));
  if (note != fit.notes.end()) fit.notes.erase(note);
  fit.estimated_tps = fit.calibrated->base_tps;
  fit.calibrated.reset();
  rescore(fit);
}

}  // namespace vantor
