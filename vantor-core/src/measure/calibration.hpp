#pragma once
// From the measurements of this machine to what the analysing surfaces show:
// the measured speed beside each measured model's estimate, and, on request,
// estimates scaled by how far off they were here. The scale of a run mode is
// the median of measured ÷ estimated over the models measured in that mode
// (the latest measurement of each model, quantization and runtime), so one
// odd measurement does not move it much; a run mode without measurements is
// left as estimated. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "measure/measurement.hpp"

namespace vantor {

// The measurements of `here`, the latest of each model, quantization and
// runtime, ordered by when they were made.
std::vector<Measurement> latest_of_machine(const std::vector<Measurement>& all,
                                           const MachineFingerprint& here);

// How many measurements belong to other machines.
std::size_t other_machines_count(const std::vector<Measurement>& all,
                                 const MachineFingerprint& here);

struct ModeFactor {
  RunMode mode = RunMode::Gpu;
  double factor = 1.0;     // median measured ÷ estimated
  std::size_t models = 0;  // measurements the median is over
};

struct SpeedCalibration {
  std::vector<ModeFactor> modes;  // run-mode order; only modes with measurements

  std::optional<double> factor_for(RunMode mode) const;
  bool empty() const { return modes.empty(); }
};

// The calibration from this machine's latest measurements (those that have
// an estimate to compare with).
SpeedCalibration calibration_from(const std::vector<Measurement>& latest);

// Catalog name → the latest measured speed of that model here.
using MeasuredSpeeds = std::unordered_map<std::string, MeasuredSpeed>;
MeasuredSpeeds measured_speeds(const std::vector<Measurement>& latest);

// Sets `measured` on each result whose model was measured here.
void attach_measured(std::vector<FitResult>& fits, const MeasuredSpeeds& speeds);
void attach_measured(FitResult& fit, const MeasuredSpeeds& speeds);

// Scales the estimate of a result whose run mode has a factor (its speed
// score and score follow) and says so in a note; others are unchanged.
void apply_calibration(FitResult& fit, const SpeedCalibration& calibration);
void apply_calibration(std::vector<FitResult>& fits, const SpeedCalibration& calibration);
// Puts the estimate, scores and notes back as the analysis made them.
void remove_calibration(FitResult& fit);

}  // namespace vantor
