#pragma once
// The ranked fit table of `fit` and the classic report.

#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "display/table.hpp"
#include "measure/calibration.hpp"

namespace vantor {

// The eleven cells of one result in the model table.
TableRow fit_table_row(const FitResult& fit);

// The whole fit report: title, count, table and the speed footnote; a yellow
// "nothing found" line for an empty list. Measured models add the marker's
// footnote; a calibrated report (`calibration` given) says how it was scaled.
std::string format_fit_table(const std::vector<FitResult>& fits,
                             const SpeedCalibration* calibration = nullptr);
void print_fit_table(const std::vector<FitResult>& fits,
                     const SpeedCalibration* calibration = nullptr);

}  // namespace vantor
