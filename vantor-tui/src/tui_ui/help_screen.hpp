#pragma once
// The help screen ("?"): every key of the current mode, and what the marks of
// the table's "安装" column and its "tok/s*" header mean. It lies over the
// whole screen like a popup and scrolls when it is taller than the screen.

#include <cstddef>
#include <vector>

#include "themes/theme.hpp"
#include "tui_app/tui_app.hpp"
#include "tui_ui/cell_buffer.hpp"
#include "tui_ui/widgets.hpp"

namespace vantor {

// The help's lines for the current mode.
std::vector<Line> help_lines(const TuiApp& app, const ThemeColors& c);

// Where the help lies on `screen`.
Rect help_area(const Rect& screen);

// How far the help on `screen` can scroll.
std::size_t help_scroll_limit(const TuiApp& app, const Rect& screen);

// Draws the help from line `help.scroll` on.
void draw_help(CellBuffer& buf, const Rect& screen, const TuiApp& app, const ThemeColors& c);

}  // namespace vantor
