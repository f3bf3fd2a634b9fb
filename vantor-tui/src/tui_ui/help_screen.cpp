/*
 * Builds the help text from the app's current state and draws it in a centred box over the screen.
 * The text is rebuilt on every call and nothing is cached, so the scroll limit and the drawing
 * both derive from the same list of lines and cannot disagree on its length. The box size depends
 * only on the screen, and the scroll offset is read from the app but not written back here.
 */
#include "tui_ui/help_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "display/exact_view.hpp"
#include "tui_app/key_help.hpp"
#include "tui_ui/main_screen.hpp"

namespace vantor {
namespace {

constexpr int kKeyColumn = 18;  // cells of the key column
constexpr int kHelpWidth = 76;

// Counts terminal cells rather than bytes, so wide or multi-byte marks still line up. Text already
// `cells` wide or wider comes back unchanged, with no gap after it.
std::string pad(std::string_view text, int cells) {
  std::string out(text);
  for (int w = text_width(text); w < cells; ++w) out += ' ';
  return out;
}

}  // namespace

std::vector<Line> help_lines(const TuiApp& app, const ThemeColors& c) {
  const Style accent = fg_style(c.accent);
  const Style keys = Style{c.active, std::nullopt, true};
  const Style text = fg_style(c.fg);
  const Style muted = fg_style(c.muted);
  std::vector<Line> lines;
  lines.emplace_back();
  lines.emplace_back(fmt::format("  按键 ({})", mode_name(app)), accent);
  for (const KeyHelp& k :
       key_help(app.mode, app.runtimes.any(), app.measurements.any(), app.exact.available()))
    lines.push_back(
        Line{{Span{"    " + pad(k.keys, kKeyColumn), keys}, Span{std::string(k.meaning), text}}});
  lines.emplace_back();
  lines.emplace_back("  \"安装\" 列", accent);
  for (const MarkHelp& m : install_mark_help())
    lines.push_back(
        Line{{Span{"    " + pad(m.mark, kKeyColumn), keys}, Span{std::string(m.meaning), text}}});
  lines.emplace_back();
  // The indent here is two cells instead of four, so the column is two wider: 2 + 20 and 4 + 18
  // both start the meaning at cell 22.
  lines.push_back(Line{{Span{"  " + pad("tok/s*", kKeyColumn + 2), accent},
                        Span{std::string(kSpeedHeaderHelp), text}}});
  // This row and the next three depend on app state, so the line count, and with it the scroll
  // limit, can change while the help is open.
  if (app.measurements.measured_models > 0)
    lines.push_back(Line{{Span{"  " + pad("◆", kKeyColumn + 2), accent},
                          Span{"其后是本机实测的生成速度 (vantor bench)", text}}});
  if (app.measurements.measured_other_quant > 0)
    lines.push_back(Line{{Span{"  " + pad("◇", kKeyColumn + 2), accent},
                          Span{"实测的是另一量化，详情中有同量化的预估", text}}});
  if (app.measurements.calibrated)
    lines.push_back(Line{{Span{"  " + pad("b", kKeyColumn + 2), accent},
                          Span{"tok/s 已按本机实测校准，再按一次恢复", text}}});
  if (app.exact.on)
    lines.push_back(
        Line{{Span{"  " + pad(kExactMarker, kKeyColumn + 2), accent},
              Span{"内存按架构精确计算 (权重+缓存+计算缓冲)；详情有可容上下文", text}}});
  lines.emplace_back();
  lines.emplace_back("  q / Esc / ? 关闭帮助", muted);
  return lines;
}

Rect help_area(const Rect& screen) {
  // The clamps to 0 keep a tiny screen from giving a negative size. A screen 60 wide gives 56;
  // from 80 on it stays 76.
  const int width = std::min(kHelpWidth, std::max(0, screen.width - 4));
  const int height = std::max(0, screen.height - 4);
  return centered(screen, width, height);
}

std::size_t help_scroll_limit(const TuiApp& app, const Rect& screen) {
  const Rect area = help_area(screen);
  // Two rows go to the border: a 24-row screen gives a box of 20 and 18 shown lines, so 25 lines
  // can scroll by 7.
  const auto shown = static_cast<std::size_t>(std::max(0, area.height - 2));
  const std::size_t total = help_lines(app, theme_colors(app.theme)).size();
  // The sizes are unsigned, so subtracting without this test would wrap when everything fits.
  return total > shown ? total - shown : 0;
}

void draw_help(CellBuffer& buf, const Rect& screen, const TuiApp& app, const ThemeColors& c) {
  const Rect area = help_area(screen);
  draw_clear(buf, area);
  Rect inner = draw_block(buf, area,
                          Block{" 帮助 ", Style{c.active, std::nullopt, true}, fg_style(c.active)});
  std::vector<Line> lines = help_lines(app, c);
  // The stored offset may exceed the limit, for instance after the screen grew; the clamp also
  // keeps the erase below within the vector.
  const std::size_t skip = std::min(app.help.scroll, help_scroll_limit(app, screen));
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skip));
  draw_paragraph(buf, inner, lines);
  if (help_scroll_limit(app, screen) > 0) {
    const std::size_t hidden = help_scroll_limit(app, screen);
    const auto shown = static_cast<std::size_t>(inner.height);
    // Offsets run from 0 to `hidden`, hence `hidden + 1` positions. With 7 hidden and 18 shown the
    // length is 8 * 18 / 25 = 5, and it never drops below 1.
    draw_scrollbar(buf, area,
                   Scrollbar{hidden + 1, skip,
                             std::max<std::size_t>(1, (hidden + 1) * shown / (hidden + shown)),
                             fg_style(c.active)});
  }
}

}  // namespace vantor
