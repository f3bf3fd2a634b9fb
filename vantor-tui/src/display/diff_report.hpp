#pragma once
// The side-by-side comparison of `diff`: one column per model, ten metric
// rows, with differences to the first model where they matter.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/sort_column.hpp"
#include "measure/calibration.hpp"

namespace vantor {

// How the comparison names the column it was sorted by ("评分", "tok/s" ...).
std::string_view sort_label(SortColumn column);

// The comparison of `fits` (two or more) sorted by `label`; fewer than two
// give the yellow "need two models" line. A row of measured speeds follows
// when a compared model was measured here; a calibrated comparison
// (`calibration` given) ends with how it was scaled.
std::string format_diff_table(const std::vector<FitResult>& fits, std::string_view label,
                              const SpeedCalibration* calibration = nullptr);
void print_diff_table(const std::vector<FitResult>& fits, std::string_view label,
                      const SpeedCalibration* calibration = nullptr);

}  // namespace vantor
