#pragma once
// How the console reports show a fit level: its icon, its status text and its
// colour. The interface has its own theme colours.

#include <string>
#include <string_view>

#include "analysis/fit_vocabulary.hpp"

namespace vantor {

// "🟢", "🟡", "🟠" or "🔴".
std::string_view fit_level_icon(FitLevel level);

// Icon, a space and the label: "🟢 完美".
std::string fit_status_text(FitLevel level);

// Colour name of a fit level: green, yellow, orange, red.
std::string_view fit_level_color_name(FitLevel level);

}  // namespace vantor
