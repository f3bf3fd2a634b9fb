#pragma once
// How the console reports and documents show speeds measured on this machine
// (`vantor bench`) beside the estimates, and estimates scaled by them
// (--calibrated). Everything here adds to a report only where a model was
// measured or calibration was asked for, so the reports of a machine without
// measurements stay as they are.

#include <optional>
#include <string>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "measure/calibration.hpp"

namespace vantor {

// The marker of a measured speed, in every report and in the interface.
inline constexpr std::string_view kMeasuredMarker = "◆";

// The speed cell of the fit table: the estimate, and "◆" with the measured
// speed beside it when the model was measured here ("38.2 ◆42.1").
std::string speed_cell(const FitResult& fit);

// The measured speed in one line: "42.1 ± 1.0 tok/s (提示词 1234.5 tok/s; Ollama
// 0.5.7, Q4_K_M, 2026-03-01)".
std::string measured_summary(const MeasuredSpeed& measured);

// The footnote under a list that holds measured models: what "◆" means.
// Empty when none of `fits` was measured.
std::string measured_footnote(const std::vector<FitResult>& fits);

// The footnote of a calibrated report: the factors applied, or that there
// was nothing to calibrate with.
std::string calibration_footnote(const SpeedCalibration& calibration);

}  // namespace vantor
