#include "tui_ui/frame.hpp"

#include <array>
#include <vector>

#include "tui_ui/layout.hpp"
#include "tui_ui/main_screen.hpp"
#include "tui_ui/views.hpp"

namespace vantor {

std::optional<Position> draw_frame(CellBuffer& buf, const TuiApp& app) {
  return draw_frame(buf, app, theme_colors(app.theme));
}

std::optional<Position> draw_frame(CellBuffer& buf, const TuiApp& app, const ThemeColors& c) {
  const Rect screen = buf.area();
  if (!c.bg.is_reset()) set_area_style(buf, screen, Style{std::nullopt, c.bg, false});

  const std::array bands{length(3), length(3), min_size(10), length(1)};
  std::vector<Rect> r = split_vertical(screen, bands);
  draw_system_bar(buf, r[0], app, c);
  std::optional<Position> cursor = draw_filter_bar(buf, r[1], app, c);

  const Rect main = r[2];
  if (app.show_plan) {
    if (auto plan_cursor = draw_plan_view(buf, main, app, c)) cursor = plan_cursor;
  } else if (app.show_multi_compare) {
    draw_multi_compare_view(buf, main, app, c);
  } else if (app.show_compare) {
    draw_compare_view(buf, main, app, c);
  } else if (app.show_detail) {
    draw_detail_view(buf, main, app, c);
  } else {
    draw_model_table(buf, main, app, c);
  }
  draw_status_bar(buf, r[3], app, c);

  if (auto popup = popup_of(app.mode)) {
    draw_checkbox_popup(buf, screen, app, c, *popup);
  } else if (app.mode == InputMode::DownloadPicker) {
    draw_download_picker(buf, screen, app, c);
  }
  if (cursor && !screen.contains(cursor->x, cursor->y)) cursor.reset();
  return cursor;
}

Frame render_frame(const TuiApp& app, int width, int height) {
  Frame f{CellBuffer(width, height), std::nullopt};
  f.cursor = draw_frame(f.buffer, app);
  return f;
}

}  // namespace vantor
