#pragma once
// The model table's columns, each defined once: its header label, its width,
// the sort key whose arrow it carries, what activating it in column-select
// mode does, and when a narrow table leaves it out. The header, the sort
// marker, the column picker and the width rule all read this table.
//
// The width rule. Where every column fits at its width, the table is the
// specified one: fixed widths, the model and use-case columns sharing what is
// left. Narrower, whole columns are left out in `drop_order` (date first),
// never cut, so that no value reads as another ("Q5_K" for "Q5_K_M"); the
// model column then asks for a little more room, since its names are what
// the rows are recognised by. The columns that decide a choice (model, fit,
// score, speed, memory share, run mode) stay down to about 75 terminal
// columns; only below that do they go too, the model column last of all.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/sort_column.hpp"

namespace vantor {

// What Enter or Space does on a column in column-select mode.
enum class ColumnAction {
  None,
  StepAvailability,  // as "a"
  StepFit,           // as "f"
  Sort,              // sort by the column's key; again reverses
  Search,
  ProviderPopup,
  ParamsPopup,
  QuantPopup,
  RunModePopup,
  UseCasePopup,
};

struct TableColumn {
  std::string_view label;          // header label; the marker column has none
  int width = 0;                   // cells; the least width when `grows`
  bool grows = false;              // takes a share of the width no fixed column uses
  std::optional<SortColumn> sort;  // the sort key whose arrow this header shows
  ColumnAction action = ColumnAction::None;
  int drop_order = 0;       // 0: never left out; else the order narrow tables leave it out in
  bool essential = false;   // decides a choice: left out only after every other column
  bool cut_marked = false;  // free text: a value cut for width ends with "…"
};

// Index 0 is the marker column; 1 to 13 are the columns the column cursor moves over.
inline constexpr std::size_t kColumnCount = 13;
inline constexpr std::size_t kModelColumn = 2;
inline constexpr std::size_t kMemColumn = 9;

extern const std::array<TableColumn, kColumnCount + 1> kTableColumns;

// The column that carries `sort`'s arrow.
std::size_t sort_key_column(SortColumn sort);

// The columns a table shows and their widths, in header order.
struct ColumnLayout {
  std::vector<std::size_t> columns;  // indices into kTableColumns
  std::vector<int> widths;           // cells, one per shown column

  bool shows(std::size_t column) const;
};

// The columns for `width` cells of column area (inside the borders and after
// the highlight symbol), one blank cell between neighbours. A width of 0 or
// less means unknown: every column, at the specified widths.
ColumnLayout layout_table_columns(int width);

}  // namespace vantor
