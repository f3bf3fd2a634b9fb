/*
 * Pins the text of the single-model report, first as two complete reports and then as fragments
 * for the optional parts and the styling. Each test starts from a shared fit fixture, changes the
 * fields it cares about and looks at the string format_model_detail returns. Whole-report
 * comparisons catch changes in order, spacing and rounding, while the fragment tests stay narrow.
 * Colours are process-wide state, so the fixture turns them off around each test.
 */
#include "display/model_detail.hpp"

#include <gtest/gtest.h>

#include "display/style.hpp"
#include "report_fixtures.hpp"

namespace vantor {
namespace {

using testkit::dense_fit;
using testkit::moe_fit;
using testkit::ScopedEnv;

class ModelDetail : public ::testing::Test {
 protected:
  void SetUp() override { set_colors_enabled(false); }
  // Runs even after a failed assertion, so the test that enables colours can't pass escape codes
  // on to a later one.
  void TearDown() override { set_colors_enabled(false); }
  // The download lines follow the hub address, trailing slash or not.
  ScopedEnv hub_{"HF_ENDPOINT", "https://hub.example.org/"};
};

// Covers every conditional section at once: experts, sources and notes. The best quantization,
// Q3_K_M, differs from the catalog's Q4_K_M, which shows that the download tip uses the former.
TEST_F(ModelDetail, MixtureOfExpertsWithSourcesAndNotes) {
  EXPECT_EQ(format_model_detail(moe_fit()),
            "\n=== mistralai/Mixtral-8x7B-Instruct-v0.1 ===\n\n"
            "提供商: Mistral AI\n"
            "参数规模: 46.7B\n"
            "推荐量化: Q4_K_M\n"
            "最佳量化: Q3_K_M\n"
            "上下文: 32768 tokens\n"
            "用途: Instruction following, chat\n"
            "分类: 聊天\n"
            "发布时间: 2023-12-11\n"
            "运行时: llama.cpp (基准预估 ~11.3 tok/s)\n"
            "\n"
            "评分细则:\n"
            "  总分: 71.3 / 100\n"
            "  质量: 88  速度: 41.5  匹配度: 60  上下文: 100\n"
            "  基准预估速度: 11.3 tok/s\n"
            "\n"
            "资源需求:\n"
            "  最低显存: 26.0 GB\n"
            "  最低内存: 28.0 GB (仅 CPU 推理)\n"
            "  推荐内存: 32.0 GB\n"
            "\n"
            "MoE 架构:\n"
            "  专家网络: 2 激活 / 8 总共 (每 token)\n"
            "  激活显存: 7.7 GB (对比 26.0 GB 完整模型)\n"
            "  卸载内存: 18.3 GB 未激活专家存放于内存\n"
            "\n"
            "系统匹配分析:\n"
            "  状态: 🟠 勉强\n"
            "  运行模式: MoE\n"
            "  内存利用率: 90.6% (14.5 / 16.0 GB)\n"
            "\n"
            "GGUF 下载来源:\n"
            "  TheBloke → https://hub.example.org/TheBloke/Mixtral-8x7B-Instruct-v0.1-GGUF\n"
            "  bartowski → https://hub.example.org/bartowski/Mixtral-8x7B-Instruct-v0.1-GGUF\n"
            "  提示: vantor download TheBloke/Mixtral-8x7B-Instruct-v0.1-GGUF --quant Q3_K_M\n"
            "\n"
            "备注:\n"
            "  MoE: 2/8 experts active in VRAM (14.5 GB) at Q8_0\n"
            "  Inactive experts offloaded to system RAM (34.5 GB)\n"
            "\n");
}

// With no release date, minimum VRAM, experts or sources, the matching lines and sections must
// vanish without leaving extra blank lines. The component scores print 82.5 and 100, so a whole
// number there carries no decimal, unlike the total.
TEST_F(ModelDetail, DenseModelWithoutDateVramOrSources) {
  // Score 90 is written with its decimal here.
  EXPECT_EQ(format_model_detail(dense_fit()),
            "\n=== Qwen/Qwen2.5-7B-Instruct ===\n\n"
            "提供商: Alibaba\n"
            "参数规模: 7.6B\n"
            "推荐量化: Q4_K_M\n"
            "最佳量化: Q8_0\n"
            "上下文: 32768 tokens\n"
            "用途: Instruction following, chat\n"
            "分类: 聊天\n"
            "运行时: llama.cpp (基准预估 ~52.3 tok/s)\n"
            "\n"
            "评分细则:\n"
            "  总分: 90.0 / 100\n"
            "  质量: 82.5  速度: 100  匹配度: 95  上下文: 100\n"
            "  基准预估速度: 52.3 tok/s\n"
            "\n"
            "资源需求:\n"
            "  最低内存: 5.0 GB (仅 CPU 推理)\n"
            "  推荐内存: 8.0 GB\n"
            "\n"
            "系统匹配分析:\n"
            "  状态: 🟢 完美\n"
            "  运行模式: GPU\n"
            "  内存利用率: 35.7% (8.6 / 24.0 GB)\n"
            "\n"
            "备注:\n"
            "  GPU: model loaded into VRAM\n"
            "  Best quantization for hardware: Q8_0 (model default: Q4_K_M)\n"
            "  Baseline estimated speed: 52.3 tok/s\n"
            "\n");
}

// A context reached by rope scaling names the native window under it.
TEST_F(ModelDetail, NativeContextUnderAScaledOne) {
  // The unmodified fixture has no native context, so the line must be absent before the field is
  // set.
  EXPECT_EQ(format_model_detail(dense_fit()).find("原生上下文"), std::string::npos);
  FitResult r = testkit::with_model(dense_fit(), [](CatalogModel& m) {
    m.context_length = 131072;
    m.native_context_length = 32768;
  });
  // Searching across the line break also pins the order: the native window comes directly after
  // the scaled context.
  EXPECT_NE(
      format_model_detail(r).find("上下文: 131072 tokens\n原生上下文: 32768 tokens (更长需开启 "
                                  "RoPE 缩放, YaRN)\n"),
      std::string::npos)
      << format_model_detail(r);
}

TEST_F(ModelDetail, ExpertSectionShowsOnlyWhatIsKnown) {
  // Clears the optional catalog fields on the model, while the fit's own copies of the expert
  // figures are cleared separately below. The report reads from both places.
  FitResult r = testkit::with_model(moe_fit(), [](CatalogModel& m) {
    m.num_experts.reset();
    m.active_parameters.reset();
    m.min_vram_gb.reset();
    m.gguf_sources.clear();
  });
  r.moe_offloaded_gb.reset();
  r.active_vram_gb.reset();
  r.notes.clear();
  const std::string text = format_model_detail(r);
  // The expert heading remains with nothing under it, and a single blank line still separates it
  // from the next section.
  EXPECT_NE(text.find("  推荐内存: 32.0 GB\n\nMoE 架构:\n\n系统匹配分析:\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("最低显存"), std::string::npos);
  // Ending on the memory line proves that neither the download nor the notes section follows.
  EXPECT_TRUE(text.ends_with("内存利用率: 90.6% (14.5 / 16.0 GB)\n\n")) << text;

  // Active-expert memory compares against 0 when the full model's VRAM is unknown.
  r = testkit::with_model(r, [](CatalogModel& m) { m.active_parameters = 12900000000ULL; });
  // The report prints the fit's stored figure and doesn't derive it from the model, so it has to
  // be recomputed after the parameter count changes. 12.9 billion active parameters give the 7.7
  // GB expected here.
  r.active_vram_gb = moe_active_vram_gb(*r.model);
  EXPECT_NE(format_model_detail(r).find("  激活显存: 7.7 GB (对比 0.0 GB 完整模型)\n"),
            std::string::npos);
}

TEST_F(ModelDetail, StyledLabelsAndStatusColours) {
  // Detection would depend on the environment and on whether stdout is a terminal, so the test
  // forces colours on.
  set_colors_enabled(true);
  FitResult r = moe_fit();
  const std::string text = format_model_detail(r);
  // Emphasis codes come before the colour code, and one reset closes them all: bold is 1, cyan is
  // 36.
  EXPECT_NE(text.find("\n\x1b[1m\x1b[36m=== mistralai/Mixtral-8x7B-Instruct-v0.1 ===\x1b[0m\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("\x1b[1m提供商\x1b[0m: Mistral AI\n"), std::string::npos);
  EXPECT_NE(text.find("\x1b[1m\x1b[4m评分细则:\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("  \x1b[2m提示: vantor download TheBloke/Mixtral-8x7B-Instruct-v0.1-GGUF "
                      "--quant Q3_K_M\x1b[0m\n"),
            std::string::npos);
  // Orange is no terminal colour, so Marginal falls back to white; never bold.
  const std::pair<FitLevel, const char*> cases[] = {
      {FitLevel::Perfect, "  状态: 🟢 \x1b[32m完美\x1b[0m\n"},
      {FitLevel::Good, "  状态: 🟡 \x1b[33m良好\x1b[0m\n"},
      {FitLevel::Marginal, "  状态: 🟠 \x1b[37m勉强\x1b[0m\n"},
      {FitLevel::TooTight, "  状态: 🔴 \x1b[31m内存不足\x1b[0m\n"}};
  // Only the level changes between rounds, so icon, label and colour must all follow from it and
  // not from the fixture's other figures.
  for (auto [level, line] : cases) {
    r.fit_level = level;
    EXPECT_NE(format_model_detail(r).find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vantor
