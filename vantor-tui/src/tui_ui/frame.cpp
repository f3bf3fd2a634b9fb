/*
 * Splits the screen into bands, draws the bars and the current view into them, then lays popups
 * and help over the result. The same band split also serves the viewport calculation, so the
 * scroll limits and visible rows reported to the state match what was drawn. Drawing order decides
 * what ends up on top, and the cursor position is passed along until the last step that may drop
 * it.
 */
#include "tui_ui/frame.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tui_ui/help_screen.hpp"
#include "tui_ui/layout.hpp"
#include "tui_ui/main_screen.hpp"
#include "tui_ui/views.hpp"

namespace vantor {

FrameBands frame_bands(const Rect& screen, std::size_t system_bar_lines) {
  // The status bar keeps its row on any screen: it holds the way to the help.
  const int status = std::min(screen.height, 1);
  const Rect above{screen.x, screen.y, screen.width, screen.height - status};
  // The system bar gets two rows beyond its lines. On 24 rows with one line, the status bar takes
  // 1, leaving 23: 3 for each upper bar and 17 for the main area.
  const std::array bands{length(static_cast<int>(system_bar_lines) + 2), length(3), min_size(10)};
  std::vector<Rect> r = split_vertical(above, bands);
  return {r[0], r[1], r[2], Rect{screen.x, above.bottom(), screen.width, status}};
}

std::optional<Position> draw_frame(CellBuffer& buf, const TuiApp& app) {
  return draw_frame(buf, app, theme_colors(app.theme));
}

std::optional<Position> draw_frame(CellBuffer& buf, const TuiApp& app, const ThemeColors& c) {
  const Rect screen = buf.area();
  if (!c.bg.is_reset()) set_area_style(buf, screen, Style{std::nullopt, c.bg, false});

  const FrameBands bands =
      frame_bands(screen, system_bar_lines(app, c, std::max(0, screen.width - 2)).size());
  draw_system_bar(buf, bands.system_bar, app, c);
  std::optional<Position> cursor = draw_filter_bar(buf, bands.filter_bar, app, c);

  switch (app.view) {
    case View::Plan:
      // A cursor in the plan view replaces the filter bar's; without one, the earlier cursor
      // stays.
      if (auto plan_cursor = draw_plan_view(buf, bands.main, app, c)) cursor = plan_cursor;
      break;
    case View::MultiCompare:
      draw_multi_compare_view(buf, bands.main, app, c);
      break;
    case View::Compare:
      draw_compare_view(buf, bands.main, app, c);
      break;
    case View::Detail:
      draw_detail_view(buf, bands.main, app, c);
      break;
    case View::Table:
      draw_model_table(buf, bands.main, app, c);
      break;
  }
  draw_status_bar(buf, bands.status_bar, app, c);

  if (auto popup = popup_of(app.mode)) {
    draw_checkbox_popup(buf, screen, app, c, *popup);
  } else if (app.mode == InputMode::DownloadPicker) {
    draw_download_picker(buf, screen, app, c);
  }
  // Help covers everything drawn before it, so no input underneath may show a cursor.
  if (app.help.open) {
    draw_help(buf, screen, app, c);
    cursor.reset();
  }
  if (cursor && !screen.contains(cursor->x, cursor->y)) cursor.reset();
  return cursor;
}

Frame render_frame(const TuiApp& app, int width, int height) {
  Frame f{CellBuffer(width, height), std::nullopt};
  f.cursor = draw_frame(f.buffer, app);
  return f;
}

Viewport frame_viewport(const TuiApp& app, int width, int height) {
  // Negative sizes count as zero, so the bands never start from a negative rectangle.
  const Rect screen{0, 0, std::max(0, width), std::max(0, height)};
  const FrameBands bands = frame_bands(
      screen, system_bar_lines(app, theme_colors(app.theme), std::max(0, width - 2)).size());
  Viewport v;
  v.table_rows = table_visible_rows(bands.main.height);
  v.table_width = table_columns_width(bands.main.width);
  v.detail_scroll_max = app.view == View::Detail ? detail_scroll_limit(app, bands.main) : 0;
  v.help_scroll_max = app.help.open ? help_scroll_limit(app, screen) : 0;
  return v;
}

}  // namespace vantor
