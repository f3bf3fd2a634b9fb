#pragma once
// The ranked fit table of `fit` and the classic report, and the status text of
// a fit level (icon and label) that the comparison report shares.

#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "display/table.hpp"

namespace vantor {

// "🟢", "🟡", "🟠" or "🔴".
std::string_view fit_level_icon(FitLevel level);

// Icon, a space and the label: "🟢 完美".
std::string fit_status_text(FitLevel level);

// The eleven cells of one result in the model table.
TableRow fit_table_row(const FitResult& fit);

// The whole fit report: title, count, table and the speed footnote; a yellow
// "nothing found" line for an empty list.
std::string format_fit_table(const std::vector<FitResult>& fits);
void print_fit_table(const std::vector<FitResult>& fits);

}  // namespace vantor
