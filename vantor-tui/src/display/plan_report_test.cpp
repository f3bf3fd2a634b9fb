/*
 * Pins the hardware plan text for a plan with a target speed, for a CPU-only one and for coloured
 * headings. All three start from the same sample plan, and the first two compare the complete
 * report so that order, spacing and fallback wording are covered.
 */
#include "display/plan_report.hpp"

#include <gtest/gtest.h>

#include "display/style.hpp"
#include "report_fixtures.hpp"

namespace vantor {
namespace {

using testkit::sample_plan;

class PlanReport : public ::testing::Test {
 protected:
  // Colours are process-wide, so each test begins by switching them off and the plain expectations
  // hold wherever the tests run.
  void SetUp() override { set_colors_enabled(false); }
};

// An infeasible path gets just its status line, while a feasible one adds requirements and speed.
// The CPU-only path needs no VRAM and shows 无 there. An upgrade of +0.0 GB is still listed.
TEST_F(PlanReport, TargetSpeedPathsAndUpgrades) {
  EXPECT_EQ(format_plan_report(sample_plan()),
            "\n=== 硬件规划预估 ===\n"
            "模型: Qwen/Qwen2.5-7B-Instruct\n"
            "提供商: Alibaba\n"
            "上下文: 4096\n"
            "量化: Q4_K_M\n"
            "目标 TPS: 25.0 tok/s\n"
            "备注: Estimate-based output using current vantor fit/speed heuristics; not an exact "
            "benchmark.\n"
            "\n"
            "最低硬件要求:\n"
            "  显存: 4.8 GB\n"
            "  内存: 8.0 GB\n"
            "  CPU 核数: 4\n"
            "\n"
            "推荐硬件要求:\n"
            "  显存: 8.0 GB\n"
            "  内存: 12.0 GB\n"
            "  CPU 核数: 8\n"
            "\n"
            "支持的运行路径:\n"
            "  GPU: 支持\n"
            "    最低要求: 显存=4.8 GB 内存=8.0 GB 核数=4\n"
            "    预估速度: 32.3 tok/s\n"
            "  CPU offload: 不支持\n"
            "  CPU-only: 支持\n"
            "    最低要求: 显存=无 内存=4.8 GB 核数=4\n"
            "    预估速度: 5.8 tok/s\n"
            "\n"
            "升级建议:\n"
            "  +0.0 GB VRAM -> Good\n"
            "  +2.5 GB VRAM -> Perfect\n"
            "\n");
}

TEST_F(PlanReport, CpuOnlyPlanWithoutTargetOrUpgrades) {
  HardwarePlan p = sample_plan();
  // Without a target the whole target line disappears.
  p.target_tps.reset();
  // Index 2 is the CPU-only path, and its requirements carry no VRAM. The summary sections word
  // that as 无需配置, where the path line says 无. Dereferencing relies on the sample plan having both
  // values set.
  p.minimum = *p.run_paths[2].minimum;
  p.recommended = *p.run_paths[2].recommended;
  RunPath unreachable;  // the gpu path, infeasible, without requirements
  // This note must not show up: the expected text has only the status line for the GPU path.
  unreachable.notes = {"Target TPS is not reachable under current speed heuristics"};
  p.run_paths[0] = unreachable;
  // An empty upgrade list prints a sentence saying that no upgrade is needed, not a bare heading.
  p.upgrade_deltas.clear();
  EXPECT_EQ(format_plan_report(p),
            "\n=== 硬件规划预估 ===\n"
            "模型: Qwen/Qwen2.5-7B-Instruct\n"
            "提供商: Alibaba\n"
            "上下文: 4096\n"
            "量化: Q4_K_M\n"
            "备注: Estimate-based output using current vantor fit/speed heuristics; not an exact "
            "benchmark.\n"
            "\n"
            "最低硬件要求:\n"
            "  显存: 无需配置\n"
            "  内存: 4.8 GB\n"
            "  CPU 核数: 4\n"
            "\n"
            "推荐硬件要求:\n"
            "  显存: 无需配置\n"
            "  内存: 5.7 GB\n"
            "  CPU 核数: 8\n"
            "\n"
            "支持的运行路径:\n"
            "  GPU: 不支持\n"
            "  CPU offload: 不支持\n"
            "  CPU-only: 支持\n"
            "    最低要求: 显存=无 内存=4.8 GB 核数=4\n"
            "    预估速度: 5.8 tok/s\n"
            "\n"
            "升级建议:\n"
            "  为达到当前目标无需升级硬件。\n"
            "\n");
}

TEST_F(PlanReport, StyledHeadings) {
  set_colors_enabled(true);
  const std::string text = format_plan_report(sample_plan());
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(text.rfind("\n\x1b[1m\x1b[36m=== 硬件规划预估 ===\x1b[0m\n\x1b[1m模型:\x1b[0m Qwen", 0),
            0u);
  EXPECT_NE(text.find("\x1b[1m\x1b[4m升级建议:\x1b[0m\n"), std::string::npos);
  set_colors_enabled(false);
}

}  // namespace
}  // namespace vantor
