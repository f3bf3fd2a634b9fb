#pragma once
// The colour themes of the interactive interface. Every colour the interface
// draws comes from one ThemeColors record: the renderer asks theme_colors()
// once per frame and looks up roles, never colours. The key "t" steps through
// the themes; theme_file.hpp keeps the choice between runs.

#include <string_view>

#include "themes/ui_color.hpp"

namespace vantor {

// Declaration order is the cycling order of the "t" key.
enum class Theme { Default, Dracula, Solarized, Nord, Monokai, Gruvbox };

// The 25 colour roles, in the order the themes table lists them.
struct ThemeColors {
  UiColor bg;            // whole-screen background; filled only when not Reset
  UiColor fg;            // ordinary text
  UiColor muted;         // labels, hints, separators, dim cells
  UiColor border;        // block borders
  UiColor title;         // the main title
  UiColor highlight_bg;  // selected row and popup cursors
  UiColor accent;        // header labels, memory figures, section headings
  UiColor active;        // focused borders and inputs, the sorted column, GPU text
  UiColor good;          // success, checked boxes, installed marks
  UiColor warning;       // partial filters, cached models, the running transfer
  UiColor error;         // empty selections, failures
  UiColor info;          // availability marks, the theme name
  UiColor score_high;    // scores of 70 and above
  UiColor score_mid;     // scores from 50 to below 70
  UiColor score_low;     // scores below 50
  UiColor fit_perfect;
  UiColor fit_good;
  UiColor fit_marginal;
  UiColor fit_too_tight;
  UiColor mode_gpu;
  UiColor mode_moe;
  UiColor mode_offload;
  UiColor mode_cpu;
  UiColor badge_bg;  // background of the mode badge in the status bar
  UiColor badge_fg;  // text of the mode badge

  bool operator==(const ThemeColors&) const = default;
};

// The colour record of a theme.
const ThemeColors& theme_colors(Theme theme);

// The theme after `theme` in cycling order; Gruvbox is followed by Default.
Theme theme_next(Theme theme);

// The name the filter bar shows and the theme file holds ("默认", "Dracula" ...).
std::string_view theme_name(Theme theme);

}  // namespace vantor
