#pragma once
// How the reports show what a result's memory rests on (--exact): a mark
// beside the memory of a result worked out on exact figures, the longest
// context that fits its placement, and the legend under a list that holds
// such results. A result of an analysis without --exact shows none of it.

#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"

namespace vantor {

// The mark of memory worked out on exact figures, in every report and in the interface.
inline constexpr std::string_view kExactMarker = "≡";

// True when the result rests on exact figures.
bool is_exact(const FitResult& fit);
// True when any result came from an analysis asked for exact figures.
bool any_exact_ask(const std::vector<FitResult>& fits);

// "37.9%", with " ≡" when exact.
std::string utilization_cell(const FitResult& fit);
// The longest fitting context in thousands of tokens ("88k", "512"), "-" on the estimate.
std::string fitting_context_cell(const FitResult& fit);

// The legend under a list of an analysis asked for exact figures; empty otherwise.
std::string exact_footnote(const std::vector<FitResult>& fits);

}  // namespace vantor
