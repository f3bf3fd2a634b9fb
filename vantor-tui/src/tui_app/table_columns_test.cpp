#include "tui_app/table_columns.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace vantor {
namespace {

std::string labels(const ColumnLayout& layout) {
  std::string out;
  for (std::size_t c : layout.columns)
    out += std::string(c == 0 ? "●" : kTableColumns[c].label) + "|";
  return out;
}

int used(const ColumnLayout& layout) {
  int total = std::accumulate(layout.widths.begin(), layout.widths.end(), 0);
  return total + static_cast<int>(layout.columns.size()) - 1;
}

// Terminal widths (the table's columns get four cells less: two borders and
// the highlight symbol) and the columns each keeps.
TEST(TableColumns, NarrowTablesLeaveOutWholeColumnsInOrder) {
  const std::string all =
      "●|安装|模型|提供商|参数|评分|tok/s*|量化|模式|显存 %|上下文|日期|匹配|用途|";
  struct Case {
    int terminal;
    std::string columns;
    int model_width;
  };
  const Case cases[] = {
      {224, all, 63},
      {139, all, 20},  // the narrowest terminal for the whole table
      {138, "●|安装|模型|提供商|参数|评分|tok/s*|量化|模式|显存 %|上下文|匹配|用途|", 26},
      {120, "●|安装|模型|参数|评分|tok/s*|量化|模式|显存 %|上下文|匹配|用途|", 23},
      {100, "●|安装|模型|参数|评分|tok/s*|量化|模式|显存 %|匹配|", 23},
      {80, "●|安装|模型|评分|tok/s*|模式|显存 %|匹配|", 23},
      {74, "●|模型|评分|tok/s*|模式|显存 %|匹配|", 23},
      // Below that the model column gives up its extra room before a deciding column goes.
      {71, "●|模型|评分|tok/s*|模式|显存 %|匹配|", 20},
      {70, "●|模型|评分|tok/s*|模式|显存 %|", 30},
      {30, "●|模型|", 23},
  };
  for (const Case& c : cases) {
    const ColumnLayout layout = layout_table_columns(c.terminal - 4);
    EXPECT_EQ(labels(layout), c.columns) << c.terminal;
    ASSERT_EQ(layout.widths.size(), layout.columns.size());
    EXPECT_EQ(used(layout), c.terminal - 4) << c.terminal << ": the columns fill the table";
    EXPECT_EQ(layout.widths[2 - (layout.columns[1] == 1 ? 0 : 1)], c.model_width) << c.terminal;
    // Every column but the model keeps its own width.
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
      const TableColumn& col = kTableColumns[layout.columns[i]];
      if (col.grows) {
        EXPECT_GE(layout.widths[i], col.width) << c.terminal << " " << col.label;
      } else {
        EXPECT_EQ(layout.widths[i], col.width) << c.terminal << " " << col.label;
      }
    }
  }
  EXPECT_EQ(labels(layout_table_columns(0)), all) << "an unknown width shows every column";
}

TEST(TableColumns, SortKeysAndTheirColumns) {
  for (SortColumn s : {SortColumn::Score, SortColumn::Tps, SortColumn::Params, SortColumn::Mem,
                       SortColumn::Ctx, SortColumn::Date, SortColumn::Use}) {
    const std::size_t c = sort_key_column(s);
    ASSERT_GT(c, 0u);
    EXPECT_EQ(kTableColumns[c].sort, s);
  }
  EXPECT_EQ(kTableColumns[kModelColumn].label, "模型");
  EXPECT_EQ(kTableColumns[kMemColumn].label, "显存 %");
}

}  // namespace
}  // namespace vantor
