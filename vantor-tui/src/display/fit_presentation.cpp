/*
 * Maps each fit level to an icon and a colour name by a plain switch; fit_status_text joins the
 * icon to the label for the reports.
 */
#include "display/fit_presentation.hpp"

#include <fmt/format.h>

namespace vantor {

std::string_view fit_level_icon(FitLevel level) {
  switch (level) {
    case FitLevel::Perfect:
      return "🟢";
    case FitLevel::Good:
      return "🟡";
    case FitLevel::Marginal:
      return "🟠";
    case FitLevel::TooTight:
      return "🔴";
  }
  // Reached only by a value outside the four levels; fit_status_text would then start with the
  // bare space.
  return "";
}

std::string fit_status_text(FitLevel level) {
  return fmt::format("{} {}", fit_level_icon(level), fit_level_label(level));
}

std::string_view fit_level_color_name(FitLevel level) {
  switch (level) {
    case FitLevel::Perfect:
      return "green";
    case FitLevel::Good:
      return "yellow";
    case FitLevel::Marginal:
      return "orange";
    case FitLevel::TooTight:
      return "red";
  }
  return "";
}

}  // namespace vantor
