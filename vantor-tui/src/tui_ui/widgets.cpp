/*
 * Fits styled text to a width and draws it, with borders, tables and scrollbars, into a
 * CellBuffer. Wrapping and cutting share one path: styled_graphemes splits a line into characters
 * that point back at their span's style, and append joins the chosen ones into spans again.
 * draw_table has draw_block paint the border first and works in the rectangle it returns. No state
 * is kept between calls.
 */
#include "tui_ui/widgets.hpp"

#include <algorithm>
#include <optional>

namespace vantor {

namespace {

// One character of a line with the style of its span.
struct StyledGrapheme {
  std::string_view text;
  int width = 1;
  // Points into the source line, which must outlive these entries.
  const Style* style = nullptr;
};

std::vector<StyledGrapheme> styled_graphemes(const Line& line) {
  std::vector<StyledGrapheme> out;
  for (const Span& span : line.spans)
    for (const Grapheme& g : graphemes(span.text)) out.push_back({g.text, g.width, &span.style});
  return out;
}

// Appends a character to `line`, joining it to the last span when the style is the same.
void append(Line& line, std::string_view text, const Style& style) {
  if (!line.spans.empty() && line.spans.back().style == style) {
    line.spans.back().text.append(text);
    return;
  }
  line.spans.push_back(Span{std::string(text), style});
}

}  // namespace

int line_width(const Line& line) {
  int w = 0;
  for (const Span& span : line.spans) w += text_width(span.text);
  return w;
}

Line cut_line(const Line& line, int width) {
  if (line_width(line) <= width) return line;
  Line out;
  if (width <= 0) return out;
  int used = 0;
  for (const StyledGrapheme& g : styled_graphemes(line)) {
    // One cell is held back for the mark: "abcdefg" at width 5 keeps four characters. With
    // two-cell characters the result can be narrower: at width 4 a second one would need cell 4,
    // past the limit of 3.
    if (used + g.width > width - 1) {
      append(out, "…", *g.style);
      return out;
    }
    append(out, g.text, *g.style);
    used += g.width;
  }
  return out;
}

std::vector<Line> wrap_line(const Line& line, int width, int indent) {
  if (line_width(line) <= width || width <= 0) return {line};
  // Capped at width - 1 so that later lines keep at least one cell for text.
  indent = std::clamp(indent, 0, std::max(0, width - 1));
  const std::vector<StyledGrapheme> chars = styled_graphemes(line);
  std::vector<Line> out;
  std::size_t i = 0;
  bool first = true;
  while (i < chars.size()) {
    const int start = first ? 0 : indent;
    // How many characters from i fit, and the last blank among them to break at.
    int used = start;
    std::size_t end = i;
    std::optional<std::size_t> blank;
    while (end < chars.size() && used + chars[end].width <= width) {
      // On the first line a break counts only once `indent` cells are filled, so blanks that pad
      // the label are passed over. The indent of later lines is not in `chars`, so they need no
      // such test.
      const bool past_label = !first || used >= indent;
      // Before a blank, or after a hyphen or slash inside a name or a path.
      if (chars[end].text == " " && past_label && end > i) blank = end;
      // The hyphen or slash stays on this line, hence end + 1; a later candidate replaces an
      // earlier one.
      if ((chars[end].text == "-" || chars[end].text == "/") && past_label) blank = end + 1;
      used += chars[end].width;
      ++end;
    }
    // Only when text is left over: a tail that fits whole is not broken at its last blank.
    if (end < chars.size() && blank) end = *blank;
    // Without this step `i` would not advance and the loop would not end.
    if (end == i) end = i + 1;  // a character wider than the line: alone on it
    Line piece;
    if (!first && indent > 0) piece.spans.push_back(Span{std::string(indent, ' '), Style{}});
    for (std::size_t k = i; k < end; ++k) append(piece, chars[k].text, *chars[k].style);
    out.push_back(std::move(piece));
    i = end;
    while (i < chars.size() && chars[i].text == " ") ++i;  // the break's blanks
    first = false;
  }
  return out;
}

void draw_line(CellBuffer& buf, const Rect& area, const Line& line) {
  if (area.empty()) return;
  int x = area.x;
  for (const Span& span : line.spans) {
    if (x >= area.right()) break;
    x = put_text(buf, x, area.y, span.text, span.style, area.right());
  }
}

void draw_paragraph(CellBuffer& buf, const Rect& area, const std::vector<Line>& lines) {
  if (area.empty()) return;
  int y = area.y;
  for (const Line& line : lines) {
    if (y >= area.bottom()) break;
    draw_line(buf, Rect{area.x, y, area.width, 1}, line);
    ++y;
  }
}

Rect draw_block(CellBuffer& buf, const Rect& area, const Block& block) {
  // Clipped first, so the borders close around the part of the area that lies in the buffer.
  Rect a = intersect(area, buf.area());
  if (a.empty()) return Rect{a.x, a.y, 0, 0};
  const Style& s = block.border_style;
  const int last_x = a.right() - 1;
  const int last_y = a.bottom() - 1;
  for (int x = a.x + 1; x < last_x; ++x) {
    put_grapheme(buf, x, a.y, "─", 1, s);
    // In a one-row area both edges are the same row, so the bottom one is left out; the last_x
    // checks do the same for one column.
    if (last_y > a.y) put_grapheme(buf, x, last_y, "─", 1, s);
  }
  for (int y = a.y + 1; y < last_y; ++y) {
    put_grapheme(buf, a.x, y, "│", 1, s);
    if (last_x > a.x) put_grapheme(buf, last_x, y, "│", 1, s);
  }
  put_grapheme(buf, a.x, a.y, "┌", 1, s);
  if (last_x > a.x) put_grapheme(buf, last_x, a.y, "┐", 1, s);
  if (last_y > a.y) {
    put_grapheme(buf, a.x, last_y, "└", 1, s);
    if (last_x > a.x) put_grapheme(buf, last_x, last_y, "┘", 1, s);
  }
  // Drawn over the finished border; the limit last_x keeps the right corner.
  if (!block.title.empty()) put_text(buf, a.x + 1, a.y, block.title, block.title_style, last_x);
  return inset(a, 1);
}

void draw_table(CellBuffer& buf, const Rect& area, const Table& table) {
  Rect inner = draw_block(buf, area, table.block);
  if (inner.empty()) return;
  const int symbol_width = std::min(text_width(table.highlight_symbol), inner.width);
  Rect columns_area{inner.x + symbol_width, inner.y, inner.width - symbol_width, 1};
  // Header and rows share these columns, which keeps them aligned; the row to draw on comes
  // separately as `y`.
  std::vector<Rect> columns = split_horizontal(columns_area, table.widths, 1);

  auto draw_cells = [&](const std::vector<Span>& cells, int y, bool mark_cuts) {
    for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
      const Rect& col = columns[i];
      if (col.width <= 0) continue;
      const bool marked = mark_cuts && i < table.cut_marked.size() && table.cut_marked[i];
      if (marked && text_width(cells[i].text) > col.width) {
        put_text(buf, col.x, y, cut_to_width(cells[i].text, col.width), cells[i].style,
                 col.right());
      } else {
        put_text(buf, col.x, y, cells[i].text, cells[i].style, col.right());
      }
    }
  };

  draw_cells(table.header, inner.y, false);
  int y = inner.y + 1;
  for (std::size_t r = 0; r < table.rows.size() && y < inner.bottom(); ++r, ++y) {
    const StyledRow& row = table.rows[r];
    Rect row_area{inner.x, y, inner.width, 1};
    // The order matters: the row style first, then the cells, and the highlight last so that it
    // wins.
    set_area_style(buf, row_area, row.style);
    draw_cells(row.cells, y, true);
    if (table.selected == r) {
      put_text(buf, inner.x, y, table.highlight_symbol, Style{}, inner.x + symbol_width);
      set_area_style(buf, row_area, table.highlight_style);
    }
  }
}

void draw_scrollbar(CellBuffer& buf, const Rect& area, const Scrollbar& bar) {
  Rect a = intersect(area, buf.area());
  if (a.empty()) return;
  const int x = a.right() - 1;
  put_grapheme(buf, x, a.y, "↑", 1, bar.style);
  if (a.height >= 2) put_grapheme(buf, x, a.bottom() - 1, "↓", 1, bar.style);
  const int track = a.height - 2;
  if (track <= 0) return;

  int thumb = track;
  int start = 0;
  if (bar.content_length > 0) {
    std::size_t view = std::max<std::size_t>(bar.viewport_length, 1);
    // A track of 6 with 10 of 40 items in view gives 60 / 40 = 1. The limit to the track is
    // applied before the cast to int, and the clamp below keeps the thumb at least one cell long.
    thumb = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(track),
                              static_cast<std::size_t>(track) * view / bar.content_length));
    thumb = std::clamp(thumb, 1, track);
    // A single item would make the divisor below 0, so the thumb stays at the top.
    if (bar.content_length > 1) {
      std::size_t pos = std::min(bar.position, bar.content_length - 1);
      // Rounded share of the free track, so the last position puts the thumb at the bottom.
      std::size_t free = static_cast<std::size_t>(track - thumb);
      // Adding half the divisor rounds to nearest: with 5 free cells, position 20 of 40 gives (200
      // + 39) / 78 = 3 and position 39 gives (390 + 39) / 78 = 5, the bottom.
      start = static_cast<int>((free * pos * 2 + (bar.content_length - 1)) /
                               (2 * (bar.content_length - 1)));
    }
  }
  for (int i = 0; i < track; ++i) {
    bool in_thumb = i >= start && i < start + thumb;
    put_grapheme(buf, x, a.y + 1 + i, in_thumb ? "█" : "║", 1, bar.style);
  }
}

}  // namespace vantor
