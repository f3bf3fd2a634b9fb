/*
 * Picks theme colours for fit levels, scores and run modes, and builds the label and value lines
 * and short context lengths that views print, with no state kept between calls.
 */
#include "tui_ui/view_styles.hpp"

#include <fmt/format.h>

namespace vantor {

UiColor fit_color(const ThemeColors& c, FitLevel level) {
  switch (level) {
    case FitLevel::Perfect:
      return c.fit_perfect;
    case FitLevel::Good:
      return c.fit_good;
    case FitLevel::Marginal:
      return c.fit_marginal;
    case FitLevel::TooTight:
      return c.fit_too_tight;
  }
  // Reached only by a value that is none of the four enumerators, such as one cast from an
  // integer.
  return c.fg;
}

UiColor score_color(const ThemeColors& c, double score) {
  if (score >= 70.0) return c.score_high;
  if (score >= 50.0) return c.score_mid;
  return c.score_low;
}

UiColor run_mode_color(const ThemeColors& c, RunMode mode) {
  switch (mode) {
    case RunMode::Gpu:
      return c.mode_gpu;
    case RunMode::MoeOffload:
      return c.mode_moe;
    case RunMode::CpuOffload:
      return c.mode_offload;
    case RunMode::CpuOnly:
      return c.mode_cpu;
  }
  return c.fg;
}

Line labelled_line(const ThemeColors& c, std::string label, std::string value, Style value_style) {
  return Line{{Span{std::move(label), fg_style(c.muted)}, Span{std::move(value), value_style}}};
}

std::string context_short_text(std::uint32_t tokens) {
  // The division drops the remainder: 8192 gives "8k", 1999 gives "1k" and 999 stays "999".
  return tokens < 1000 ? fmt::format("{}", tokens) : fmt::format("{}k", tokens / 1000);
}

}  // namespace vantor
