/*
 * Compares the fit report with its full expected text, both for a filled list and for an empty
 * one, and checks the status text of the fit levels. The tests set the colour switch themselves,
 * since it is global, and those that turn it on turn it off again.
 */
#include "display/fit_report.hpp"

#include <gtest/gtest.h>

#include "display/fit_presentation.hpp"
#include "display/style.hpp"
#include "report_fixtures.hpp"

namespace vantor {
namespace {

// Neither fixture has a measured speed or exact figures, so the table keeps its eleven columns and
// the speed note is the only footnote. Contexts of 32768 tokens read "32k".
TEST(FitTable, RankedRowsWithCountAndFootnote) {
  set_colors_enabled(false);
  // A score of 90 shows without decimals, 71.3 as it is.
  // clang-format off
  EXPECT_EQ(format_fit_table({testkit::dense_fit(), testkit::moe_fit()}),
            "\n=== 模型兼容性分析 ===\n"
            "找到 2 个兼容的模型\n\n"
            "╭─────────┬──────────────────────────────────────┬────────────┬───────┬──────┬────────────┬────────┬───────────┬──────┬────────┬────────╮\n"
            "│ 状态    │ 模型                                 │ 提供商     │ 参数  │ 评分 │ tok/s 预估 │ 量化   │ 运行时    │ 模式 │ 内存 % │ 上下文 │\n"
            "├─────────┼──────────────────────────────────────┼────────────┼───────┼──────┼────────────┼────────┼───────────┼──────┼────────┼────────┤\n"
            "│ 🟢 完美 │ Qwen/Qwen2.5-7B-Instruct             │ Alibaba    │ 7.6B  │ 90   │ 52.3       │ Q8_0   │ llama.cpp │ GPU  │ 35.7%  │ 32k    │\n"
            "│ 🟠 勉强 │ mistralai/Mixtral-8x7B-Instruct-v0.1 │ Mistral AI │ 46.7B │ 71.3 │ 11.3       │ Q3_K_M │ llama.cpp │ MoE  │ 90.6%  │ 32k    │\n"
            "╰─────────┴──────────────────────────────────────┴────────────┴───────┴──────┴────────────┴────────┴───────────┴──────┴────────┴────────╯\n"
            "\n"
            "  注: tok/s 速度仅为基准预估；实际运行速度取决于推理引擎与系统负载。\n");
  // clang-format on
}

// An empty list returns before any title or table is drawn, so the message is the whole output.
TEST(FitTable, EmptyListIsOneYellowLine) {
  set_colors_enabled(false);
  EXPECT_EQ(format_fit_table({}), "\n未找到兼容您系统的模型。\n");
  set_colors_enabled(true);
  EXPECT_EQ(format_fit_table({}), "\n\x1b[33m未找到兼容您系统的模型。\x1b[0m\n");
  // rfind with position 0 can match only at the very start, which makes this a prefix check: 0
  // means the report opens with the styled title.
  EXPECT_EQ(format_fit_table({testkit::dense_fit()})
                .rfind("\n\x1b[1m\x1b[36m=== 模型兼容性分析 ===\x1b[0m\n", 0),
            0u);
  set_colors_enabled(false);
}

// These texts fill the first column of the fit table and the "匹配度" row of the comparison, so a
// changed label alters both reports.
TEST(FitTable, StatusTextPerLevel) {
  const std::pair<FitLevel, const char*> cases[] = {{FitLevel::Perfect, "🟢 完美"},
                                                    {FitLevel::Good, "🟡 良好"},
                                                    {FitLevel::Marginal, "🟠 勉强"},
                                                    {FitLevel::TooTight, "🔴 内存不足"}};
  for (auto [level, text] : cases) EXPECT_EQ(fit_status_text(level), text);
}

}  // namespace
}  // namespace vantor
