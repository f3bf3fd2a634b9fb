#include "tui_app/table_columns.hpp"

#include <algorithm>

namespace vantor {
namespace {

// The model column's least width once columns are left out, and at the
// specified layout.
constexpr int kNarrowModelWidth = 23;
constexpr int kModelWidth = 20;

// Cells `columns` need with the model column at `model_width`, one blank between each.
int needed(const std::vector<std::size_t>& columns, int model_width) {
  int total = columns.empty() ? 0 : static_cast<int>(columns.size()) - 1;
  for (std::size_t c : columns) total += c == kModelColumn ? model_width : kTableColumns[c].width;
  return total;
}

// Widths for `columns` in `width` cells: fixed columns at their widths, the
// growing ones at their least widths plus equal shares of the rest, the first
// taking the odd cells.
std::vector<int> widths_for(const std::vector<std::size_t>& columns, int width, int model_width) {
  std::vector<int> widths;
  int growing = 0;
  for (std::size_t c : columns) {
    widths.push_back(c == kModelColumn ? model_width : kTableColumns[c].width);
    if (kTableColumns[c].grows) ++growing;
  }
  int spare = std::max(0, width - needed(columns, model_width));
  if (growing == 0) return widths;
  int share = spare / growing;
  int odd = spare % growing;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!kTableColumns[columns[i]].grows) continue;
    widths[i] += share + (odd > 0 ? 1 : 0);
    if (odd > 0) --odd;
  }
  return widths;
}

std::vector<std::size_t> by_drop_order() {
  std::vector<std::size_t> order;
  for (std::size_t c = 0; c < kTableColumns.size(); ++c)
    if (kTableColumns[c].drop_order > 0) order.push_back(c);
  std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
    return kTableColumns[a].drop_order < kTableColumns[b].drop_order;
  });
  return order;
}

}  // namespace

// Widths: the speed, memory-share and context columns hold their label and a
// sort arrow (" ▼").
const std::array<TableColumn, kColumnCount + 1> kTableColumns = {{
    {"", 2, false, std::nullopt, ColumnAction::None, 0, true, false},
    {"安装", 5, false, std::nullopt, ColumnAction::StepAvailability, 7, false, false},
    {"模型", kModelWidth, true, std::nullopt, ColumnAction::Search, 0, true, true},
    {"提供商", 12, false, std::nullopt, ColumnAction::ProviderPopup, 2, false, true},
    {"参数", 8, false, SortColumn::Params, ColumnAction::ParamsPopup, 6, false, false},
    {"评分", 6, false, SortColumn::Score, ColumnAction::Sort, 12, true, false},
    {"tok/s*", 8, false, SortColumn::Tps, ColumnAction::Sort, 11, true, false},
    {"量化", 10, false, std::nullopt, ColumnAction::QuantPopup, 5, false, false},
    {"模式", 7, false, std::nullopt, ColumnAction::RunModePopup, 9, true, false},
    {"显存 %", 8, false, SortColumn::Mem, ColumnAction::Sort, 10, true, false},
    {"上下文", 8, false, SortColumn::Ctx, ColumnAction::Sort, 4, false, false},
    {"日期", 8, false, SortColumn::Date, ColumnAction::Sort, 1, false, false},
    {"匹配", 10, false, std::nullopt, ColumnAction::StepFit, 8, true, false},
    {"用途", 10, true, SortColumn::Use, ColumnAction::UseCasePopup, 3, false, false},
}};

std::size_t sort_key_column(SortColumn sort) {
  for (std::size_t c = 0; c < kTableColumns.size(); ++c)
    if (kTableColumns[c].sort == sort) return c;
  return 0;
}

bool ColumnLayout::shows(std::size_t column) const {
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

ColumnLayout layout_table_columns(int width) {
  ColumnLayout layout;
  for (std::size_t c = 0; c < kTableColumns.size(); ++c) layout.columns.push_back(c);
  if (width <= 0 || needed(layout.columns, kModelWidth) <= width) {
    layout.widths = widths_for(layout.columns, std::max(width, 0), kModelWidth);
    return layout;
  }
  for (std::size_t drop : by_drop_order()) {
    // Before a column that decides a choice goes, the model column gives up its extra room.
    const bool essential = kTableColumns[drop].essential;
    if (essential && needed(layout.columns, kModelWidth) <= width) break;
    std::erase(layout.columns, drop);
    const int model = essential ? kModelWidth : kNarrowModelWidth;
    if (needed(layout.columns, model) <= width) {
      layout.widths = widths_for(layout.columns, width, model);
      return layout;
    }
  }
  if (needed(layout.columns, kModelWidth) <= width) {
    layout.widths = widths_for(layout.columns, width, kModelWidth);
    return layout;
  }
  // Only the marker and the model are left; the model takes what there is.
  layout.widths = {kTableColumns[0].width, std::max(0, width - kTableColumns[0].width - 1)};
  return layout;
}

}  // namespace vantor
