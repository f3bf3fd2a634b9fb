/*
 * Draws widgets into small buffers and compares the text as a picture, then probes single cells
 * for colours and boldness, which the picture cannot show. The loading screen is compared with a
 * stored golden frame instead.
 */
#include "tui_ui/widgets.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden_frames.hpp"
#include "tui_ui/loading_screen.hpp"

namespace vantor {
namespace {

TEST(Block, DrawsBordersAndCutsTheTitleBeforeTheCorner) {
  CellBuffer buf(8, 3);
  // Six cells lie between the corners. The space and two wide characters take five; the third
  // needs two, so it is dropped and the last cell reads blank.
  Rect inner = draw_block(buf, buf.area(), Block{" 模型列表 ", fg_style(NamedColor::Green), {}});
  EXPECT_EQ(buffer_to_text(buf),
            "┌ 模型 ┐\n"
            "│      │\n"
            "└──────┘");
  EXPECT_EQ(inner, (Rect{1, 1, 6, 1}));
  EXPECT_EQ(buf.cell(2, 0)->fg, UiColor(NamedColor::Green));
  EXPECT_EQ(buf.cell(7, 0)->fg, UiColor(NamedColor::Reset));

  CellBuffer tiny(1, 1);
  // A single cell is all border, so no inner area remains.
  EXPECT_TRUE(draw_block(tiny, tiny.area(), Block{"x", {}, {}}).empty());
}

TEST(Paragraph, CutsLinesAtTheRightAndBottom) {
  CellBuffer buf(6, 2);
  draw_paragraph(buf, buf.area(),
                 {Line{{Span{"ab", {}}, Span{"cdefgh", {}}}}, Line{"上下文"}, Line{"dropped"}});
  EXPECT_EQ(buffer_to_text(buf), "abcdef\n上下文");
}

TEST(Table, DrawsHeaderRowsAndTheHighlight) {
  CellBuffer buf(20, 5);
  Table t;
  t.header = {Span{"名", {}}, Span{"分", {}}};
  // The inner width is 18. The symbol takes 2, the second column 3 and the gap 1, which leaves 12
  // for the first column, so the long name is cut to "beta-long-na". No column is marked in
  // cut_marked, hence no "…".
  t.widths = {min_size(4), length(3)};
  t.rows = {StyledRow{{Span{"alpha", {}}, Span{"90", {}}}, {}},
            StyledRow{{Span{"beta-long-name-x", {}}, Span{"7", {}}},
                      Style{std::nullopt, UiColor::hex(0x323200), false}}};
  t.selected = 1;
  t.highlight_symbol = "▶ ";
  t.highlight_style = Style{std::nullopt, NamedColor::LightBlue, true};
  draw_table(buf, buf.area(), t);
  EXPECT_EQ(buffer_to_text(buf),
            "┌──────────────────┐\n"
            "│  名           分 │\n"
            "│  alpha        90 │\n"
            "│▶ beta-long-na 7  │\n"
            "└──────────────────┘");
  EXPECT_EQ(buf.cell(1, 3)->bg, UiColor(NamedColor::LightBlue)) << "highlight over the row style";
  // Column 5 lies inside the name, showing that the highlight reaches the text as well as the
  // gutter.
  EXPECT_TRUE(buf.cell(5, 3)->bold);
  EXPECT_EQ(buf.cell(1, 2)->bg, UiColor(NamedColor::Reset));
}

TEST(Scrollbar, PlacesTheThumbByPosition) {
  struct Case {
    std::size_t position;
    const char* want;  // the column from top to bottom
  };
  // 8 rows: arrows and a track of 6; 40 items seen 10 at a time give a thumb of 1.
  const std::vector<Case> cases = {
      {0, "↑█║║║║║↓"},
      {39, "↑║║║║║█↓"},
      {20, "↑║║║█║║↓"},
  };
  // With a thumb of 1 the free track is 5. Position 20 gives (5 * 20 * 2 + 39) / 78 = 3, so three
  // track cells precede the thumb; position 39 gives 5, the bottom.
  for (const Case& c : cases) {
    CellBuffer buf(1, 8);
    draw_scrollbar(buf, buf.area(), Scrollbar{40, c.position, 10, {}});
    std::string column;
    for (int y = 0; y < 8; ++y) column += buf.cell(0, y)->symbol;
    EXPECT_EQ(column, c.want) << c.position;
  }
  CellBuffer buf(1, 6);
  // The track is 4, and 4 * 4 / 8 gives a thumb of 2.
  draw_scrollbar(buf, buf.area(), Scrollbar{8, 0, 4, {}});
  EXPECT_EQ(buffer_to_text(buf), "↑\n█\n█\n║\n║\n↓") << "half the items visible: half the track";
}

TEST(LoadingScreen, MatchesGoldenFrame) {
  CellBuffer buf(60, 12);
  draw_loading(buf, "正在检测系统硬件...");
  testkit::expect_golden("loading", buf);
  auto at = find_text(buf, "加载中");
  ASSERT_TRUE(at.has_value());
  EXPECT_TRUE(buf.cell(at->x, at->y)->bold);
  // The cell just left of the found text must stay plain, so boldness starts exactly at the text.
  EXPECT_FALSE(buf.cell(at->x - 1, at->y)->bold);
  for (const Cell& c : buf.cells) {
    EXPECT_TRUE(c.fg.is_reset() && c.bg.is_reset()) << "the loading screen sets no colours";
  }
}

}  // namespace
}  // namespace vantor
