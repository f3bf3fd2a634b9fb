/*
 * Pins the comparison table down to its exact text, built from two fixture results with colours
 * off. The cases cover differences to the first model, a title too long for its column,
 * differences too small to show, and lists with fewer than two models. The labels of sort_label
 * are checked apart from the table.
 */
#include "display/diff_report.hpp"

#include <gtest/gtest.h>

#include "display/style.hpp"
#include "report_fixtures.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using testkit::dense_fit;
using testkit::moe_fit;

// Colouring is a global switch that other tests turn on, so it is turned off before each test
// here; the expected strings hold no escapes.
class DiffTable : public ::testing::Test {
 protected:
  void SetUp() override { set_colors_enabled(false); }
};

TEST_F(DiffTable, DifferencesToFirstModelAndTruncatedTitle) {
  FitResult a = dense_fit();
  FitResult b = moe_fit();
  // The name has 4 + 30 + 6 = 40 characters, and "M2: " makes 44. That exceeds the 32 of a column,
  // so the title keeps 29 characters and ends in "...".
  b = testkit::with_model(
      b, [](CatalogModel& m) { m.name = "org/" + std::string(30, 'x') + "-40chr"; });
  // The dense fixture scores 90.0, so the second column must read "87.5 (-2.5)".
  b.score = 87.5;
  // clang-format off
  EXPECT_EQ(format_diff_table({a, b}, "评分"),
            "\n=== 模型对比分析 ===\n"
            "正在对比 2 个模型 (按 评分 排序)\n\n"
            "指标                  M1: Qwen/Qwen2.5-7B-Instruct      M2: org/xxxxxxxxxxxxxxxxxxxxx...\n"
            "--------------------  --------------------------------  --------------------------------\n"
            "评分                  90.0                              87.5 (-2.5)                     \n"
            "基准预估 tok/s        52.3                              11.3 (-41.0)                    \n"
            "匹配度                🟢 完美                           🟠 勉强                         \n"
            "运行模式              GPU                               MoE                             \n"
            "运行时                llama.cpp                         llama.cpp                       \n"
            "内存 %                35.7%                             90.6% (+54.9)                   \n"
            "参数规模              7.6B                              46.7B                           \n"
            "上下文                32768 tokens                      32768 tokens                    \n"
            "最佳量化              Q8_0                              Q3_K_M                          \n"
            "提供商                Alibaba                           Mistral AI                      \n"
  );
  // clang-format on
  // Chinese labels and the status icons take two columns each; every row
  // still ends where the rule under the header does.
  const std::string table = format_diff_table({a, b}, "评分");
  // The sixteen lines are the empty one from the leading newline, the title, the count, a blank,
  // the header, the rule and ten metric rows. The final newline adds no further line.
  const auto lines = split_lines(table);
  ASSERT_EQ(lines.size(), 16u);
  // 88 is the metric column plus two model columns with their gaps: 20 + (2 + 32) + (2 + 32).
  for (std::size_t i = 4; i < 16; ++i) EXPECT_EQ(display_width(lines[i]), 88u) << lines[i];
}

TEST_F(DiffTable, DifferencesBelowHalfATenthAreNotShown) {
  FitResult a = dense_fit();
  FitResult twin = dense_fit();
  // With "M2: " in front this name is exactly 32 characters long, so it fills the column and must
  // stay whole.
  twin =
      testkit::with_model(twin, [](CatalogModel& m) { m.name = "Qwen/Qwen2.5-7B-Instruct-AWQ"; });
  // The difference of 0.04 lies under the 0.05 limit, so both columns show a plain 90.0. The speed
  // and memory set next equal the first model's figures as displayed.
  twin.score = 90.04;
  twin.estimated_tps = 52.3;
  twin.utilization_pct = 35.7;
  // clang-format off
  EXPECT_EQ(format_diff_table({a, twin}, "tok/s"),
            "\n=== 模型对比分析 ===\n"
            "正在对比 2 个模型 (按 tok/s 排序)\n\n"
            "指标                  M1: Qwen/Qwen2.5-7B-Instruct      M2: Qwen/Qwen2.5-7B-Instruct-AWQ\n"
            "--------------------  --------------------------------  --------------------------------\n"
            "评分                  90.0                              90.0                            \n"
            "基准预估 tok/s        52.3                              52.3                            \n"
            "匹配度                🟢 完美                           🟢 完美                         \n"
            "运行模式              GPU                               GPU                             \n"
            "运行时                llama.cpp                         llama.cpp                       \n"
            "内存 %                35.7%                             35.7%                           \n"
            "参数规模              7.6B                              7.6B                            \n"
            "上下文                32768 tokens                      32768 tokens                    \n"
            "最佳量化              Q8_0                              Q8_0                            \n"
            "提供商                Alibaba                           Alibaba                         \n"
  );
  // clang-format on
}

TEST_F(DiffTable, FewerThanTwoModels) {
  EXPECT_EQ(format_diff_table({dense_fit()}, "评分"), "\n需要至少2个模型进行对比。\n");
  // The empty list takes the same early return as a single model, and with colours on the message
  // is wrapped in the yellow escape and a reset. The switch goes back off afterwards because it
  // outlives this test.
  set_colors_enabled(true);
  EXPECT_EQ(format_diff_table({}, "评分"), "\n\x1b[33m需要至少2个模型进行对比。\x1b[0m\n");
  set_colors_enabled(false);
}

// Needs no fixture, since the labels carry no styling. A new SortColumn value has to be added to
// this list by hand to be covered.
TEST(SortLabel, EveryColumn) {
  const std::pair<SortColumn, const char*> cases[] = {
      {SortColumn::Score, "评分"}, {SortColumn::Tps, "tok/s"},  {SortColumn::Params, "参数"},
      {SortColumn::Mem, "显存%"},  {SortColumn::Ctx, "上下文"}, {SortColumn::Date, "日期"},
      {SortColumn::Use, "用途"}};
  for (auto [column, label] : cases) EXPECT_EQ(sort_label(column), label);
}

}  // namespace
}  // namespace vantor
