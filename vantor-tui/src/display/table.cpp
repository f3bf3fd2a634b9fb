/*
 * Draws a box table in two passes: render_table first measures the header and all rows, then
 * prints them with the final widths. The header fixes the number of columns, so extra cells in a
 * row are neither measured nor drawn.
 */
#include "display/table.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace vantor {
namespace {

std::string rule(const std::vector<std::size_t>& widths, const char* left, const char* mid,
                 const char* right) {
  std::string line = left;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line += mid;
    // The 2 extra columns match the space row_line puts on each side of a cell.
    for (std::size_t k = 0; k < widths[i] + 2; ++k) line += "─";
  }
  line += right;
  line += '\n';
  return line;
}

std::string row_line(const TableRow& row, const std::vector<std::size_t>& widths) {
  std::string line = "│";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // A row shorter than the header is filled up with empty cells.
    const std::string cell = i < row.size() ? row[i] : std::string();
    line += ' ';
    line += cell;
    // Padding counts display columns, not bytes. The subtraction is unsigned, so widths must cover
    // every drawn cell; a wider one would wrap to a huge count.
    line.append(widths[i] - display_width(cell), ' ');
    line += " │";
  }
  line += '\n';
  return line;
}

}  // namespace

const TableRow& model_table_header() {
  static const TableRow header = {"状态", "模型",   "提供商", "参数",   "评分",  "tok/s 预估",
                                  "量化", "运行时", "模式",   "内存 %", "上下文"};
  return header;
}

std::string render_table(const TableRow& header, const std::vector<TableRow>& rows) {
  std::vector<std::size_t> widths(header.size(), 0);
  auto measure = [&](const TableRow& row) {
    for (std::size_t i = 0; i < widths.size() && i < row.size(); ++i)
      widths[i] = std::max(widths[i], display_width(row[i]));
  };
  measure(header);
  for (const auto& r : rows) measure(r);

  std::string out = rule(widths, "╭", "┬", "╮");
  out += row_line(header, widths);
  out += rule(widths, "├", "┼", "┤");
  for (const auto& r : rows) out += row_line(r, widths);
  out += rule(widths, "╰", "┴", "╯");
  return out;
}

std::string render_model_table(const std::vector<TableRow>& rows) {
  return render_table(model_table_header(), rows);
}

}  // namespace vantor
