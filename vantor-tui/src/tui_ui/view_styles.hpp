#pragma once
// Colour choices shared by the main screen and the views: the theme role that
// belongs to a fit level, a score, a run mode, and the label + value lines the
// views are written in.

#include <cstdint>
#include <string>

#include "analysis/fit_vocabulary.hpp"
#include "themes/theme.hpp"
#include "tui_ui/widgets.hpp"

namespace vantor {

// fit_perfect, fit_good, fit_marginal or fit_too_tight.
UiColor fit_color(const ThemeColors& c, FitLevel level);

// score_high from 70, score_mid from 50, else score_low.
UiColor score_color(const ThemeColors& c, double score);

// mode_gpu, mode_moe, mode_offload or mode_cpu.
UiColor run_mode_color(const ThemeColors& c, RunMode mode);

// A line of two spans: the label in `muted`, the value in `value_style`.
Line labelled_line(const ThemeColors& c, std::string label, std::string value, Style value_style);

// A label + value line with the value in `fg`.
inline Line labelled_line(const ThemeColors& c, std::string label, std::string value) {
  return labelled_line(c, std::move(label), std::move(value), fg_style(c.fg));
}

// A context length as the tables show it: thousands with "k" ("131k"), and
// below 1 000 the number itself ("512"), which "0k" would hide.
std::string context_short_text(std::uint32_t tokens);

}  // namespace vantor
