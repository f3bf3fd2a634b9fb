#pragma once
// The widgets the screens are made of: styled text lines, bordered blocks with
// a title, paragraphs, a table with a header and a highlighted row, a vertical
// scrollbar and a cleared popup area. Each draws into a CellBuffer inside a
// given rectangle and never outside it; text is cut at the right edge, never
// wrapped.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui_ui/cell_buffer.hpp"
#include "tui_ui/layout.hpp"

namespace vantor {

// A run of text in one style.
struct Span {
  std::string text;
  Style style;
};

// One line of spans, drawn left to right.
struct Line {
  std::vector<Span> spans;

  Line() = default;
  Line(std::vector<Span> s) : spans(std::move(s)) {}  // NOLINT: lines are mostly written as lists
  Line(std::string text, Style style = {}) : spans{Span{std::move(text), style}} {}  // NOLINT
};

// Cells the line takes.
int line_width(const Line& line);

// `line` cut to `width` cells; when it had to be cut, its last cell is "…"
// (in the style of the span it cuts), so the cut shows.
Line cut_line(const Line& line, int width);

// `line` broken into lines of at most `width` cells: at a blank, or after a
// hyphen or a slash, where there is one after the first `indent` cells, else
// between characters. The lines
// after the first start with `indent` blanks, so a value wraps under itself
// beside its label. A line that fits is returned as it is.
std::vector<Line> wrap_line(const Line& line, int width, int indent);

// Draws `line` on the first row of `area`, cut at its right edge.
void draw_line(CellBuffer& buf, const Rect& area, const Line& line);

// Draws `lines` from the top of `area`, one per row; lines below the area are dropped.
void draw_paragraph(CellBuffer& buf, const Rect& area, const std::vector<Line>& lines);

// A bordered block: plain single-line borders on all four sides, the title on
// the top border after the corner.
struct Block {
  std::string title;
  Style title_style;
  Style border_style;
};

// Draws the block over `area` and returns the area inside its borders.
Rect draw_block(CellBuffer& buf, const Rect& area, const Block& block);

// Resets `area` to blank cells, so a popup does not show what lies beneath.
inline void draw_clear(CellBuffer& buf, const Rect& area) { clear_area(buf, area); }

// One table row: a cell text per column and a style laid under the whole row.
struct StyledRow {
  std::vector<Span> cells;
  Style style;
};

// A table inside a block: the header on the first inner row, then the rows. A
// row does not scroll: the caller passes only the rows to show, and `selected`
// counts among them. Every row reserves the width of the highlight symbol on
// the left; the selected row shows the symbol and takes the highlight style
// over its own. Columns are laid out by `widths` with one blank cell between
// neighbours. A cell too wide for its column is cut at the column's edge; in
// a column marked in `cut_marked` the cut text ends with "…".
struct Table {
  Block block;
  std::vector<Span> header;
  std::vector<StyledRow> rows;
  std::vector<Constraint> widths;
  std::vector<bool> cut_marked;  // per column; missing entries are unmarked
  std::optional<std::size_t> selected;
  std::string highlight_symbol;
  Style highlight_style;
};

void draw_table(CellBuffer& buf, const Rect& area, const Table& table);

// A vertical scrollbar over the right column of `area`: "↑" at the top, "↓"
// at the bottom, the track "║" between them and the thumb "█" placed by
// `position` within `content_length`, its length by `viewport_length`.
struct Scrollbar {
  std::size_t content_length = 0;
  std::size_t position = 0;
  std::size_t viewport_length = 0;
  Style style;
};

void draw_scrollbar(CellBuffer& buf, const Rect& area, const Scrollbar& bar);

}  // namespace vantor
