/*
 * Splits UTF-8 text into graphemes, measures and trims it by columns, and writes it into a grid of
 * cells clipped at its edges. Measuring, cutting and writing share one walker, each_grapheme, so a
 * width computed beforehand agrees with the columns the text takes when written. put_text hands
 * graphemes one by one to put_grapheme, which repairs any wide character it is about to split
 * before it stores the new symbol. The readers at the end join the cell symbols back into text,
 * relying on continuation cells being empty.
 */
#include "tui_ui/cell_buffer.hpp"

#include <algorithm>

#include <utf8proc.h>

#include "util/text.hpp"

namespace vantor {

namespace {

bool is_control(utf8proc_int32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

std::size_t decode_at(std::string_view s, std::size_t i, utf8proc_int32_t& cp) {
  char32_t c = 0;
  const std::size_t n = decode_utf8(s, i, c);
  cp = static_cast<utf8proc_int32_t>(c);
  return n;
}

// Calls emit(grapheme, end) for every grapheme of `text` the buffer keeps,
// `end` being the byte offset just past it.
template <class Emit>
void each_grapheme(std::string_view text, Emit&& emit) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // A non-ASCII byte next may begin a combining mark: "e" followed by U+0301 is one grapheme, so
    // that case has to take the slower path.
    auto c = static_cast<unsigned char>(text[i]);
    // Printable ASCII followed by ASCII (or the end) is a grapheme on its own.
    if (c >= 0x20 && c < 0x7F && (i + 1 == n || static_cast<unsigned char>(text[i + 1]) < 0x80)) {
      emit(Grapheme{text.substr(i, 1), 1}, i + 1);
      ++i;
      continue;
    }
    utf8proc_int32_t first = 0;
    std::size_t len = decode_at(text, i, first);
    // Length 0 means no code point could be decoded here. Advancing by one byte keeps the loop
    // moving and gives one replacement character per bad byte.
    if (len == 0) {
      emit(Grapheme{kReplacementChar, 1}, i + 1);
      ++i;
      continue;
    }
    // Extend the grapheme over the code points that do not start a new one.
    std::size_t end = i + len;
    utf8proc_int32_t prev = first;
    // The break state must start at 0 for each grapheme and be carried along it: flags and joined
    // emoji cannot be split correctly from two neighbouring code points alone.
    utf8proc_int32_t state = 0;
    while (end < n) {
      utf8proc_int32_t next = 0;
      std::size_t next_len = decode_at(text, end, next);
      // An undecodable byte ends the grapheme and is left for the next round, which replaces it.
      if (next_len == 0 || utf8proc_grapheme_break_stateful(prev, next, &state)) break;
      prev = next;
      end += next_len;
    }
    // The first code point sets the width of the whole grapheme, so combining marks add no
    // columns.
    int width = is_control(first) ? 0 : utf8proc_charwidth(first);
    if (width > 0) emit(Grapheme{text.substr(i, end - i), std::min(width, 2)}, end);
    i = end;
  }
}

}  // namespace

// Edges are half-open: {0,0,10,5} and {8,2,10,10} give {8,2,2,3}. Rectangles that only touch give
// zero width and height.
Rect intersect(const Rect& a, const Rect& b) {
  int x0 = std::max(a.x, b.x);
  int y0 = std::max(a.y, b.y);
  int x1 = std::min(a.right(), b.right());
  int y1 = std::min(a.bottom(), b.bottom());
  if (x1 <= x0 || y1 <= y0) return Rect{x0, y0, 0, 0};
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

// When one dimension is used up, both become 0: a 10x2 area with margin 1 has width 8 but height
// 0, so the result is 0x0.
Rect inset(const Rect& r, int margin) {
  int w = std::max(0, r.width - 2 * margin);
  int h = std::max(0, r.height - 2 * margin);
  if (w == 0 || h == 0) return Rect{r.x + std::min(margin, r.width), r.y, 0, 0};
  return Rect{r.x + margin, r.y + margin, w, h};
}

void apply_style(Cell& cell, const Style& style) {
  if (style.fg) cell.fg = *style.fg;
  if (style.bg) cell.bg = *style.bg;
  if (style.bold) cell.bold = true;
}

CellBuffer::CellBuffer(int w, int h) : width(std::max(0, w)), height(std::max(0, h)) {
  cells.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

Cell* CellBuffer::cell(int x, int y) {
  if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
  return &cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)];
}

const Cell* CellBuffer::cell(int x, int y) const {
  // The other overload modifies nothing, and its result goes back out as const, so the bounds
  // check lives in one place.
  return const_cast<CellBuffer*>(this)->cell(x, y);
}

std::span<const Cell> CellBuffer::row(int y) const {
  if (y < 0 || y >= height) return {};
  return std::span<const Cell>(cells).subspan(
      static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
      static_cast<std::size_t>(width));
}

// The graphemes are views into `text`, which must outlive them.
std::vector<Grapheme> graphemes(std::string_view text) {
  std::vector<Grapheme> out;
  each_grapheme(text, [&](Grapheme g, std::size_t) { out.push_back(g); });
  return out;
}

int text_width(std::string_view text) {
  int w = 0;
  each_grapheme(text, [&](Grapheme g, std::size_t) { w += g.width; });
  return w;
}

std::string cut_to_width(std::string_view text, int width, std::string_view marker) {
  if (width <= 0) return {};
  if (text_width(text) <= width) return std::string(text);
  std::string out;
  int used = 0;
  bool full = false;
  each_grapheme(text, [&](Grapheme g, std::size_t) {
    // One column is held back for the marker. Once `full` is set, a later narrow grapheme cannot
    // slip in after a skipped wide one: "模型名" in 4 columns becomes "模…", 3 columns wide.
    if (full || used + g.width > width - 1) {
      full = true;
      return;
    }
    out.append(g.text);
    used += g.width;
  });
  out.append(marker);
  return out;
}

std::string_view tail_of_width(std::string_view text, int width) {
  int total = text_width(text);
  if (total <= width) return text;
  std::size_t start = 0;
  each_grapheme(text, [&](Grapheme g, std::size_t end) {
    // Stops dropping as soon as the rest fits: "abcdef" in 4 columns loses "a" and "b", leaving
    // `start` at 2.
    if (total <= width) return;
    total -= g.width;
    start = end;
  });
  return text.substr(start);
}

void put_grapheme(CellBuffer& buf, int x, int y, std::string_view symbol, int width,
                  const Style& style) {
  Cell* first = buf.cell(x, y);
  if (first == nullptr) return;
  // After this check a width of 2 guarantees that the cell at x + 1 exists, so the end of the
  // function uses it without a null test.
  if (width == 2 && buf.cell(x + 1, y) == nullptr) {
    symbol = " ";
    width = 1;
  }
  // Overwriting the second half of a wide character orphans its first half.
  if (first->is_continuation()) {
    if (Cell* before = buf.cell(x - 1, y)) before->symbol = " ";
  }
  // Overwriting the first half of a wide character orphans its second half.
  if (Cell* after = buf.cell(x + width, y); after != nullptr && after->is_continuation()) {
    after->symbol = " ";
  }
  first->symbol.assign(symbol);
  apply_style(*first, style);
  if (width == 2) {
    Cell* second = buf.cell(x + 1, y);
    second->symbol.clear();
    apply_style(*second, style);
  }
}

int put_text(CellBuffer& buf, int x, int y, std::string_view text, const Style& style,
             int limit_x) {
  if (y < 0 || y >= buf.height) return x;
  limit_x = std::min(limit_x, buf.width);
  bool stop = false;
  each_grapheme(text, [&](Grapheme g, std::size_t) {
    if (stop) return;
    if (x >= limit_x) {
      stop = true;
      return;
    }
    // Only a wide grapheme with one column left gets here: with x at 9 and limit 10, column 9 is
    // blanked and 10 is returned.
    if (x + g.width > limit_x) {
      // Half of a wide character would show: leave the cell blank instead.
      put_grapheme(buf, x, y, " ", 1, style);
      ++x;
      stop = true;
      return;
    }
    // Text may start left of the buffer; those graphemes are not drawn but still advance x, so the
    // visible part lands in the right columns.
    if (x >= 0) put_grapheme(buf, x, y, g.text, g.width, style);
    x += g.width;
  });
  return x;
}

void set_area_style(CellBuffer& buf, const Rect& area, const Style& style) {
  Rect r = intersect(area, buf.area());
  for (int y = r.y; y < r.bottom(); ++y) {
    for (int x = r.x; x < r.right(); ++x) apply_style(*buf.cell(x, y), style);
  }
}

void clear_area(CellBuffer& buf, const Rect& area) {
  Rect r = intersect(area, buf.area());
  for (int y = r.y; y < r.bottom(); ++y) {
    for (int x = r.x; x < r.right(); ++x) {
      // Going through put_grapheme first blanks the outer half of a wide character that straddles
      // the area's edge; assigning a fresh cell alone would leave that half behind.
      put_grapheme(buf, x, y, " ", 1, Style{});
      *buf.cell(x, y) = Cell{};
    }
  }
}

std::string row_text(const CellBuffer& buf, int y) {
  std::string out;
  for (const Cell& c : buf.row(y)) out += c.symbol;
  return out;
}

std::string buffer_to_text(const CellBuffer& buf) {
  std::string out;
  for (int y = 0; y < buf.height; ++y) {
    if (y > 0) out += '\n';
    out += row_text(buf, y);
  }
  return out;
}

std::optional<Position> find_text(const CellBuffer& buf, std::string_view text) {
  for (int y = 0; y < buf.height; ++y) {
    std::string line;
    // Maps each byte of the row to its column, as bytes and columns differ: in "模a" bytes 0 to 2
    // belong to column 0 and byte 3 to column 2.
    std::vector<int> column_of_byte;
    int x = 0;
    for (const Cell& c : buf.row(y)) {
      for (std::size_t i = 0; i < c.symbol.size(); ++i) column_of_byte.push_back(x);
      line += c.symbol;
      ++x;
    }
    auto at = line.find(text);
    if (at != std::string::npos) return Position{column_of_byte[at], y};
  }
  return std::nullopt;
}

}  // namespace vantor
