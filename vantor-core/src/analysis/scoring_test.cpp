/*
 * Checks the speed estimate, the component scores and their weighted blend against figures worked
 * out by hand. Each test calls its function directly with plain inputs, so a failure points at one
 * formula and not at the fit analysis as a whole. The expected numbers follow from the constants
 * in the scoring and speed code, so changing a weight, target, step or bonus there means working
 * them out again here.
 */
#include "analysis/scoring.hpp"

#include <gtest/gtest.h>

#include "fit_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

TEST(EstimateTps, BandwidthModelForKnownGpusConstantsOtherwise) {
  CatalogModel m8 = dense_model("org/m-8b", 8.0);
  CatalogModel moe = dense_model("org/moe", 30.0);
  moe.is_moe = true;
  // The estimate must divide by the 3B active parameters, not the 30B total: 220 / 3 * 1.15 is
  // about 84.3, where the total would give about 8.4.
  moe.active_parameters = 3000000000ULL;
  // Half the 0.1B size floor. With the floor the estimate is 220 / 0.1 * 0.6 = 1320; without it
  // the result would double.
  CatalogModel tiny = dense_model("org/tiny", 0.05, "F16");
  // On the CPU 70 / 2000 is only 0.035 before the other factors, which brings the 0.1 speed floor
  // into play.
  CatalogModel huge = dense_model("org/huge", 2000.0, "Q8_0");

  const SystemProfile rtx4090 =
      gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 1, GpuBackend::Cuda, 64.0, 16);
  // The two unknown cards differ only in core count: 8 cores earn a factor of 1.1 that 4 do not.
  const SystemProfile cuda4 = gpu_machine("Unknown CUDA card", 24.0, 1, GpuBackend::Cuda, 64.0, 4);
  const SystemProfile cuda8 = gpu_machine("Unknown CUDA card", 24.0, 1, GpuBackend::Cuda, 64.0, 8);
  const SystemProfile apple = apple_machine(64.0, "Apple M9", 8);
  using R = InferenceRuntime;
  struct Case {
    const char* label;
    const CatalogModel& model;
    const SystemProfile& system;
    RunMode mode;
    R runtime;
    double expected;
  };
  // For the unknown card, 220 / 8 * 1.15 = 31.625 is the full GPU speed; MoE offload keeps 0.8 of
  // it and CPU offload 0.5. CPU only starts from 70 instead of 220. The 4090 rows use the same two
  // offload factors on 138.6.
  const Case cases[] = {
      {"4090 gpu", m8, rtx4090, RunMode::Gpu, R::LlamaCpp, 138.6},
      {"4090 moe offload", m8, rtx4090, RunMode::MoeOffload, R::LlamaCpp, 110.88},
      {"4090 cpu offload", m8, rtx4090, RunMode::CpuOffload, R::LlamaCpp, 69.3},
      {"4090 cpu only ignores the GPU", m8, rtx4090, RunMode::CpuOnly, R::LlamaCpp,
       70.0 / 8 * 1.15 * 1.1},
      {"unknown CUDA, 4 cores", m8, cuda4, RunMode::Gpu, R::LlamaCpp, 31.625},
      {"unknown CUDA, 8 cores", m8, cuda8, RunMode::Gpu, R::LlamaCpp, 34.7875},
      {"unknown CUDA moe offload", m8, cuda4, RunMode::MoeOffload, R::LlamaCpp, 31.625 * 0.8},
      {"unknown CUDA cpu offload", m8, cuda4, RunMode::CpuOffload, R::LlamaCpp, 31.625 * 0.5},
      {"unknown CUDA cpu only", m8, cuda4, RunMode::CpuOnly, R::LlamaCpp, 70.0 / 8 * 1.15},
      {"MoE runs at its active size", moe, cuda4, RunMode::Gpu, R::LlamaCpp, 220.0 / 3 * 1.15},
      {"unknown Apple chip under MLX", m8, apple, RunMode::Gpu, R::Mlx, 250.0 / 8 * 1.15 * 1.1},
      {"unknown Apple chip under llama.cpp", m8, apple, RunMode::Gpu, R::LlamaCpp,
       160.0 / 8 * 1.15 * 1.1},
      {"size floor of 0.1B", tiny, cuda4, RunMode::Gpu, R::LlamaCpp, 220.0 / 0.1 * 0.6},
      {"speed floor of 0.1", huge, cpu_machine(64.0, 4), RunMode::CpuOnly, R::LlamaCpp, 0.1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(estimate_tps(c.model, c.model.quantization, c.system, c.mode, c.runtime),
                c.expected, 1e-9)
        << c.label;
}

TEST(QualityScore, SizeFamilyQuantizationAndTask) {
  struct Case {
    double params;
    const char* name;
    const char* use_case;
    const char* quant;
    UseCase use;
    double expected;
  };
  // Expected values are written as size step plus family, quantization and task parts. A step
  // starts at its limit, so 7.0 already gets 75. Coding looks for its words in the name alone, so
  // "org/plain" with use case "code" earns nothing, while Multimodal also reads the use case text.
  // Reasoning gains its 5 from exactly 13.0, not at 12.9.
  const Case cases[] = {
      {0.5, "org/tiny", "general", "Q8_0", UseCase::General, 30},
      {2.9, "org/small", "general", "Q8_0", UseCase::General, 45},
      {7.0, "meta-llama/llama-3-8b", "general", "Q4_K_M", UseCase::General, 75 + 2 - 5},
      {14.0, "org/m", "general", "Q6_K", UseCase::General, 82 - 1},
      {32.0, "mistralai/mixtral", "general", "Q8_0", UseCase::General, 89 + 1},
      // First family match wins: deepseek (+3) before llama (+2).
      {70.0, "deepseek-ai/deepseek-llama", "general", "Q8_0", UseCase::General, 95 + 3},
      {3.8, "microsoft/phi-3-starcoder", "general", "Q8_0", UseCase::General, 60},
      {15.0, "bigcode/starcoder2-15b", "code", "Q8_0", UseCase::Coding, 82 + 1 + 6},
      {7.0, "org/plain", "code", "Q8_0", UseCase::Coding, 75},
      {13.0, "org/thinker", "reasoning", "Q8_0", UseCase::Reasoning, 82 + 5},
      {12.9, "org/thinker", "reasoning", "Q8_0", UseCase::Reasoning, 82},
      {7.0, "org/plain", "vision language", "Q8_0", UseCase::Multimodal, 75 + 6},
      // Clamped: 95 + 3 + 0 + 6 would be 104.
      {100.0, "deepseek-ai/deepseek-coder", "code", "Q8_0", UseCase::Coding, 100},
      {0.5, "org/tiny", "general", "Q2_K", UseCase::General, 18},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(quality_score(c.params, c.name, c.use_case, c.quant, c.use), c.expected)
        << c.name << " " << c.params;
}

TEST(FitScore, RewardsModerateUseOfThePool) {
  struct Case {
    double req, avail, expected;
  };
  // The ramp gives 60 + 80 * 0.45 = 96 for 9 of 20 and meets the plateau at 100 for 10 of 20. 16
  // and 18 of 20 sit on the limits 0.8 and 0.9, which belong to the better band. An empty or
  // negative pool scores 0 before any division.
  const Case cases[] = {
      {0, 20, 60},  {9, 20, 96},  {10, 20, 100}, {16, 20, 100}, {17, 20, 70}, {18, 20, 70},
      {19, 20, 50}, {20, 20, 50}, {21, 20, 0},   {0, 0, 0},     {1, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(fit_score(c.req, c.avail), c.expected, 1e-9) << c.req << "/" << c.avail;
}

TEST(SpeedAndContextScores, AgainstUseCaseTargets) {
  EXPECT_NEAR(speed_score(20, UseCase::General), 50, 1e-9);
  EXPECT_NEAR(speed_score(20, UseCase::Reasoning), 80, 1e-9);
  // 400 against a target of 200 would be 200, so the clamp to 100 applies.
  EXPECT_NEAR(speed_score(400, UseCase::Embedding), 100, 1e-9);
  EXPECT_NEAR(speed_score(0.1, UseCase::Embedding), 0.05, 1e-9);

  struct Case {
    std::uint32_t ctx;
    UseCase use;
    double expected;
  };
  // Half the target still counts as half: for Coding 4096 of 8192 gives 70 and 4095 drops to 30.
  // Even a context of 0 scores 30, the lowest value.
  const Case cases[] = {
      {512, UseCase::Embedding, 100}, {256, UseCase::Embedding, 70}, {255, UseCase::Embedding, 30},
      {8192, UseCase::Coding, 100},   {4096, UseCase::Coding, 70},   {4095, UseCase::Coding, 30},
      {4096, UseCase::General, 100},  {2048, UseCase::Chat, 70},     {2047, UseCase::Chat, 30},
      {0, UseCase::Reasoning, 30},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(context_score(c.ctx, c.use), c.expected) << c.ctx;
}

// The braces fill ScoreBreakdown in declaration order: quality, speed, fit, context. Reordering
// its fields would silently change what these numbers mean.
TEST(CompositeScore, UseCaseWeightsRoundedToOneDecimal) {
  // 0.45*83 + 0.30*47.3 + 0.15*96 + 0.10*70 = 72.94
  EXPECT_DOUBLE_EQ(composite_score({83, 47.3, 96, 70}, UseCase::General), 72.9);
  // 0.30*83 + 0.40*47.3 + 0.20*96 + 0.10*70 = 70.02
  EXPECT_DOUBLE_EQ(composite_score({83, 47.3, 96, 70}, UseCase::Embedding), 70.0);
  // 0.55*80 + 0.15*50 + 0.15*100 + 0.15*30 = 71.0; 0.40*80 + 0.35*50 + 15 + 3 = 67.5
  EXPECT_DOUBLE_EQ(composite_score({80, 50, 100, 30}, UseCase::Reasoning), 71.0);
  EXPECT_DOUBLE_EQ(composite_score({80, 50, 100, 30}, UseCase::Chat), 67.5);
  // The Coding weights add up to 1 (0.50 + 0.20 + 0.15 + 0.15), so full marks everywhere give
  // exactly 100.
  EXPECT_DOUBLE_EQ(composite_score({100, 100, 100, 100}, UseCase::Coding), 100.0);
  // 0.45 * 1 = 0.45 lands on a half and rounds away from zero, not to even.
  EXPECT_DOUBLE_EQ(composite_score({1, 0, 0, 0}, UseCase::General), 0.5);
}

}  // namespace
}  // namespace vantor
