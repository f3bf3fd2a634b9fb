/*
 * Checks how text lands in the cell grid: clipping, repair of split wide characters, style
 * patches, reading back and measured widths. The table-driven drawing cases fill a one-row buffer
 * and compare it through symbols(), which makes continuation cells visible; the other tests look
 * at cells, positions and widths directly.
 */
#include "tui_ui/cell_buffer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Symbols of row 0, continuation cells written as "~" so the layout shows.
std::string symbols(const CellBuffer& buf) {
  std::string out;
  for (const Cell& c : buf.row(0)) out += c.is_continuation() ? "~" : c.symbol;
  return out;
}

struct PutCase {
  const char* label;
  int width;  // buffer width
  int x;      // start column
  int limit;  // limit column
  const char* text;
  const char* want;  // row 0 afterwards
  int end;           // column returned
};

TEST(PutText, CutsAtTheEdgeWithoutSplittingWideCharacters) {
  // Limit 99 shows that the buffer's width wins over a larger limit. In the half-character case 型
  // starts at column 2 and would end at 4, past limit 3, so column 2 is blanked and 3 is returned.
  const std::vector<PutCase> cases = {
      {"ascii", 6, 1, 6, "abc", " abc  ", 4},
      {"cut at limit", 6, 0, 3, "abcdef", "abc   ", 3},
      {"cut at buffer edge", 4, 2, 99, "abcdef", "  ab", 4},
      {"wide characters take two cells", 6, 0, 6, "模型", "模~型~  ", 4},
      {"half a wide character at the limit is blank", 6, 0, 3, "模型", "模~    ", 3},
      {"half a wide character at the buffer edge is blank", 4, 0, 99, "a模型", "a模~ ", 4},
      {"emoji are wide", 4, 0, 4, "📦x", "📦~x ", 3},
      {"combining mark stays with its base", 4, 0, 4, "e\xCC\x81z", "e\xCC\x81z  ", 2},
      {"control characters are dropped", 4, 0, 4, "a\nb\tc", "abc ", 3},
      {"invalid byte becomes U+FFFD", 3, 0, 3, "a\xFF", "a\xEF\xBF\xBD ", 2},
      {"negative start is clipped", 4, -2, 4, "abcdef", "cdef", 4},
  };
  for (const PutCase& c : cases) {
    CellBuffer buf(c.width, 1);
    int end = put_text(buf, c.x, 0, c.text, Style{}, c.limit);
    EXPECT_EQ(symbols(buf), c.want) << c.label;
    EXPECT_EQ(end, c.end) << c.label;
  }
}

TEST(PutText, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  struct Case {
    const char* label;
    int x;
    const char* text;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"over the first half", 0, "a", "a 型~"},
      {"over the second half", 1, "b", " b型~"},
      {"wide over a shifted wide", 1, "中", " 中~ "},
  };
  for (const Case& c : cases) {
    CellBuffer buf(4, 1);
    put_text(buf, 0, 0, "模型", Style{}, 4);
    // The second write hits a row holding 模 in columns 0-1 and 型 in 2-3. Writing "中" at 1 cuts
    // into both, so columns 0 and 3 turn blank.
    put_text(buf, c.x, 0, c.text, Style{}, 4);
    EXPECT_EQ(symbols(buf), c.want) << c.label;
  }

  CellBuffer buf(6, 1);
  put_text(buf, 0, 0, "模型模", Style{}, 6);
  // Columns 1 and 2 are the second half of 模 and the first half of 型, so columns 0 and 3 outside
  // the area must be blanked too.
  clear_area(buf, Rect{1, 0, 2, 1});
  EXPECT_EQ(symbols(buf), "    模~") << "a cleared area splits no character at its edges";
}

TEST(PutText, StylesPatchOnlyWhatTheyName) {
  CellBuffer buf(3, 1);
  // The fill comes first, so that the text's patch, which names no background, has one to
  // preserve.
  set_area_style(buf, buf.area(), Style{std::nullopt, UiColor::hex(0x282a36), false});
  put_text(buf, 0, 0, "ab", bold_fg_style(NamedColor::Red), 3);
  const Cell& a = *buf.cell(0, 0);
  EXPECT_EQ(a.fg, UiColor(NamedColor::Red));
  EXPECT_EQ(a.bg, UiColor::hex(0x282a36)) << "a style without background keeps the fill";
  EXPECT_TRUE(a.bold);
  const Cell& rest = *buf.cell(2, 0);
  EXPECT_EQ(rest.fg, UiColor(NamedColor::Reset));
  EXPECT_FALSE(rest.bold);
}

TEST(CellBuffer, ReadsBackAsTextAndFindsWords) {
  CellBuffer buf(8, 2);
  put_text(buf, 1, 1, "模型 ok", Style{}, 8);
  // Row 1 has no trailing blanks because its 8 columns are full: 1 blank, 4 for the two wide
  // characters, 1 space and 2 letters.
  EXPECT_EQ(buffer_to_text(buf), "        \n 模型 ok");
  EXPECT_EQ(find_text(buf, "ok"), (Position{6, 1})) << "positions count cells, not bytes";
  EXPECT_EQ(find_text(buf, "absent"), std::nullopt);
  EXPECT_EQ(buf.cell(8, 0), nullptr);
  EXPECT_EQ(buf.cell(0, -1), nullptr);
  EXPECT_TRUE(buf.row(2).empty());
}

TEST(TextWidth, CountsCellsAsTheBufferLaysThemOut) {
  struct Case {
    const char* text;
    int width;
  };
  // The emoji case adds up as 2 + 1 + 2 + 2 = 7; the tab counts for nothing, as it is dropped when
  // drawn.
  const std::vector<Case> cases = {
      {"", 0}, {"abc", 3}, {"编程", 4}, {"📦 下载", 7}, {"e\xCC\x81", 1}, {"a\tb", 2}, {"●▶✓—…", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(text_width(c.text), c.width) << c.text;
}

}  // namespace
}  // namespace vantor
