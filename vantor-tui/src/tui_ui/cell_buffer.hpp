#pragma once
// The drawing surface of the interactive interface: a grid of cells, each
// holding one grapheme with its colours and boldness. Every screen draws into a
// CellBuffer; the terminal backend compares two buffers cell by cell and writes
// what changed, and tests read a buffer back as text and styles.
//
// A wide character (CJK, most emoji) occupies two cells: the first holds the
// grapheme, the second is a continuation cell whose symbol is empty. Writing
// over either half of a wide character blanks the other half, so the buffer
// never holds half a character. Every write is clipped to the buffer.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "themes/ui_color.hpp"

namespace vantor {

// A rectangle of cells. Widths and heights are never negative.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int left() const { return x; }
  int top() const { return y; }
  int right() const { return x + width; }    // one past the last column
  int bottom() const { return y + height; }  // one past the last row
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(int cx, int cy) const {
    return cx >= x && cx < right() && cy >= y && cy < bottom();
  }
  bool operator==(const Rect&) const = default;
};

// The part of `a` inside `b`.
Rect intersect(const Rect& a, const Rect& b);

// `r` shrunk by `margin` on every side (empty when nothing is left).
Rect inset(const Rect& r, int margin);

// A style patch: colours that are absent leave the cell's colour as it is;
// bold adds boldness and never removes it.
struct Style {
  std::optional<UiColor> fg;
  std::optional<UiColor> bg;
  bool bold = false;

  bool operator==(const Style&) const = default;
};

// Shorthands for the styles screens use most.
inline Style fg_style(UiColor fg) { return Style{fg, std::nullopt, false}; }
inline Style bold_fg_style(UiColor fg) { return Style{fg, std::nullopt, true}; }

struct Cell {
  std::string symbol = " ";  // one grapheme; empty for the second half of a wide character
  UiColor fg;                // Reset: the terminal's own colour
  UiColor bg;
  bool bold = false;

  bool is_continuation() const { return symbol.empty(); }
  bool operator==(const Cell&) const = default;
};

// Applies a style patch to one cell.
void apply_style(Cell& cell, const Style& style);

// A terminal position (column, row).
struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

struct CellBuffer {
  int width = 0;
  int height = 0;
  std::vector<Cell> cells;  // row by row, width * height cells

  CellBuffer() = default;
  // A buffer of blank cells; negative sizes count as 0.
  CellBuffer(int w, int h);

  Rect area() const { return Rect{0, 0, width, height}; }
  // The cell at (x, y), or null outside the buffer.
  Cell* cell(int x, int y);
  const Cell* cell(int x, int y) const;
  // The cells of row y (empty outside the buffer), for backends that diff row by row.
  std::span<const Cell> row(int y) const;

  bool operator==(const CellBuffer&) const = default;
};

// One grapheme of a text and the number of cells it takes (1 or 2).
struct Grapheme {
  std::string_view text;
  int width = 1;
};

// Splits UTF-8 text into the graphemes the buffer stores. Control characters
// and graphemes of no width are dropped; an invalid byte becomes U+FFFD.
std::vector<Grapheme> graphemes(std::string_view text);

// Columns `text` takes when written into a buffer (the sum of its graphemes' widths).
int text_width(std::string_view text);

// `text` cut to at most `width` cells; when it had to be cut, the last cell
// holds `marker` (one cell wide, e.g. "…") so the cut shows.
std::string cut_to_width(std::string_view text, int width, std::string_view marker = "…");

// `text` without its first graphemes, so that what is left is at most `width`
// cells wide: the end of a text too long for its box.
std::string_view tail_of_width(std::string_view text, int width);

// Writes one grapheme of width 1 or 2 at (x, y) and applies `style` to the
// cells it covers. A wide grapheme that would not fit at the right edge of the
// buffer leaves a blank cell instead.
void put_grapheme(CellBuffer& buf, int x, int y, std::string_view symbol, int width,
                  const Style& style);

// Writes `text` from (x, y) into at most the columns before `limit_x` (and the
// buffer's edge). A wide character that would be cut leaves a blank cell.
// Returns the column after the last cell written.
int put_text(CellBuffer& buf, int x, int y, std::string_view text, const Style& style, int limit_x);

// Applies `style` to every cell of `area`.
void set_area_style(CellBuffer& buf, const Rect& area, const Style& style);

// Resets every cell of `area` to a blank with the terminal's colours.
void clear_area(CellBuffer& buf, const Rect& area);

// The buffer as text, one line per row: each cell's symbol, continuation cells
// skipped, so a wide character reads as itself. Rows are separated by '\n'.
std::string buffer_to_text(const CellBuffer& buf);

// The text of row y (continuation cells skipped).
std::string row_text(const CellBuffer& buf, int y);

// The first position (row by row) where `text` starts in the buffer's rows,
// counted in cells; nothing when absent. For tests that check styles at a word.
std::optional<Position> find_text(const CellBuffer& buf, std::string_view text);

}  // namespace vantor
