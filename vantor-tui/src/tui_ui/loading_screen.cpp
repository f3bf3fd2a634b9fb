/*
 * Draws one line of text in a bordered box near the middle of the buffer.
 */
#include "tui_ui/loading_screen.hpp"

#include <array>
#include <string>

#include "tui_ui/layout.hpp"
#include "tui_ui/widgets.hpp"

namespace vantor {

void draw_loading(CellBuffer& buf, std::string_view message) {
  // 24 rows split into 10, 3 and 11; the middle three hold two borders and the text.
  const std::array bands{percentage(45), length(3), percentage(52)};
  Rect middle = split_vertical(buf.area(), bands)[1];
  Rect inner = draw_block(buf, middle, Block{" vantor ", Style{}, Style{}});
  draw_line(buf, inner,
            Line{{Span{" ", Style{}}, Span{"加载中: ", Style{std::nullopt, std::nullopt, true}},
                  Span{std::string(message), Style{}}}});
}

}  // namespace vantor
