/*
 * Checks the widgets by drawing into small buffers and comparing the resulting text with literal
 * pictures, while wrapping and cutting are checked on Line values without a buffer. Chinese text,
 * two cells per character, covers the cases where characters and cells differ. Colours and bold do
 * not show in the text, so they are read from single cells.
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
  // The title needs 10 cells but has 6 between the corners. The third Chinese character would need
  // cells 6 and 7, so it is dropped whole and cell 6 is expected blank.
  Rect inner = draw_block(buf, buf.area(), Block{" 模型列表 ", fg_style(NamedColor::Green), {}});
  EXPECT_EQ(buffer_to_text(buf),
            "┌ 模型 ┐\n"
            "│      │\n"
            "└──────┘");
  EXPECT_EQ(inner, (Rect{1, 1, 6, 1}));
  EXPECT_EQ(buf.cell(2, 0)->fg, UiColor(NamedColor::Green));
  // The corner keeps the border style, not the title's green.
  EXPECT_EQ(buf.cell(7, 0)->fg, UiColor(NamedColor::Reset));

  // A single cell has a corner but no inside.
  CellBuffer tiny(1, 1);
  EXPECT_TRUE(draw_block(tiny, tiny.area(), Block{"x", {}, {}}).empty());
}

TEST(Paragraph, CutsLinesAtTheRightAndBottom) {
  CellBuffer buf(6, 2);
  // The first line is 8 cells wide and loses two, the second fills its 6 exactly, and the third
  // has no row left.
  draw_paragraph(buf, buf.area(),
                 {Line{{Span{"ab", {}}, Span{"cdefgh", {}}}}, Line{"上下文"}, Line{"dropped"}});
  EXPECT_EQ(buffer_to_text(buf), "abcdef\n上下文");
}

// Joins the spans of each line, so a comparison does not depend on how the text is divided into
// spans.
std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& line : lines) {
    out.emplace_back();
    for (const Span& span : line.spans) out.back() += span.text;
  }
  return out;
}

// Lines too wide for their place: wrapped under their value, or cut where
// the cut shows, never losing a character silently.
TEST(Lines, WrapUnderTheValueOrCutWithAMark) {
  using V = std::vector<std::string>;
  // The label takes 10 cells (2 blanks, 4 for the characters, a colon, 3 blanks), which is the
  // indent used with it below. The value adds 27, so the whole line is 37 wide and fits in 40 but
  // not in 26.
  const Line label_value{{Span{"  用途:   ", {}}, Span{"Instruction following, chat", {}}}};
  struct Case {
    Line line;
    int width;
    int indent;
    V want;
  };
  const Case cases[] = {
      {label_value, 40, 10, {"  用途:   Instruction following, chat"}},
      {label_value, 26, 10, {"  用途:   Instruction", "          following, chat"}},
      // No blank in reach: after a hyphen or a slash, else between characters.
      {Line{"  hf.co/TheBloke/Mixtral-8x7B-GGUF"},
       20,
       2,
       {"  hf.co/TheBloke/", "  Mixtral-8x7B-GGUF"}},
      {Line{"  abcdefghij"}, 8, 2, {"  abcdef", "  ghij"}},
      // Blanks inside the label are no place to break.
      {Line{{Span{"  模型:        ", {}}, Span{"x/yy", {}}}},
       17,
       15,
       {"  模型:        x/", "               yy"}},
      {Line{"编程编程编程"}, 5, 0, {"编程", "编程", "编程"}},
  };
  for (const Case& c : cases) {
    const std::vector<Line> got = wrap_line(c.line, c.width, c.indent);
    // The width is printed on failure to tell which case it was.
    EXPECT_EQ(texts(got), c.want) << c.width;
    for (const Line& line : got) EXPECT_LE(line_width(line), c.width);
  }
  // The pieces keep their styles.
  const Style blue = fg_style(NamedColor::Blue);
  // The break falls on the blank of the unstyled span, so the second line is made of blue text
  // alone.
  std::vector<Line> styled = wrap_line(Line{{Span{"ab ", {}}, Span{"cd ef", blue}}}, 5, 0);
  // Stops the test here on a wrong count, since the next line reads styled[1].
  ASSERT_EQ(styled.size(), 2u);
  EXPECT_EQ(styled[1].spans.back().style, blue);

  // The mark replaces "e", which belongs to the blue span, so it must be blue too.
  EXPECT_EQ(texts({cut_line(Line{{Span{"abc", {}}, Span{"defg", blue}}}, 5)}), V{"abcd…"});
  EXPECT_EQ(cut_line(Line{{Span{"abc", {}}, Span{"defg", blue}}}, 5).spans.back().style, blue);
  // The mark lands in the third cell, as a second two-cell character would leave no room for it.
  EXPECT_EQ(texts({cut_line(Line{"上下文"}, 4)}), V{"上…"});
  EXPECT_EQ(texts({cut_line(Line{"fits"}, 4)}), V{"fits"});
}

TEST(Table, DrawsHeaderRowsAndTheHighlight) {
  CellBuffer buf(20, 5);
  Table t;
  t.header = {Span{"名", {}}, Span{"分", {}}};
  // Of 18 inner cells the symbol takes 2, the gap 1 and the second column 3, which leaves 12 for
  // the first: "beta-long-na". No column is in cut_marked, so the cut has no "…".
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
  for (const Case& c : cases) {
    CellBuffer buf(1, 8);
    // For position 20 the thumb starts at (5 * 20 * 2 + 39) / 78 = 3, the fourth track cell.
    draw_scrollbar(buf, buf.area(), Scrollbar{40, c.position, 10, {}});
    std::string column;
    for (int y = 0; y < 8; ++y) column += buf.cell(0, y)->symbol;
    EXPECT_EQ(column, c.want) << c.position;
  }
  CellBuffer buf(1, 6);
  // A track of 4 with 4 of 8 items in view gives a thumb of 4 * 4 / 8 = 2.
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
  // The cell just left of the text is not bold, so the bold starts exactly at the text.
  EXPECT_FALSE(buf.cell(at->x - 1, at->y)->bold);
  for (const Cell& c : buf.cells) {
    EXPECT_TRUE(c.fg.is_reset() && c.bg.is_reset()) << "the loading screen sets no colours";
  }
}

}  // namespace
}  // namespace vantor
