/*
 * Pins the figures behind quantization names: which texts are known, what each costs in memory,
 * bandwidth, quality and speed, and which ladder rung fits a memory budget. Name lookup ignores
 * letter case while the per-level figures match byte for byte, so a text can be known to one and
 * fall back in the other. The later tests build on those figures: bytes per parameter go into the
 * memory estimate, and the estimate decides the rung.
 */
#include "models/quantization.hpp"

#include <gtest/gtest.h>

#include "fit_fixtures.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using testkit::dense_model;

TEST(QuantNames, LookupIgnoresLetterCaseAndGivesTheCanonicalSpelling) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not a known name
    bool analyzed;
  };
  const Case cases[] = {
      {"q4_k_m", "Q4_K_M", true},      {"awq-4BIT", "AWQ-4bit", true},
      {"MLX-8BIT", "mlx-8bit", true},  {"gptq-int4", "GPTQ-Int4", true},
      {"bf16", "BF16", true},          {"f32", "F32", true},
      {"q5_k_s", "Q5_K_S", false},     {"iq4_xs", "IQ4_XS", false},
      {"mlx-6bit", "mlx-6bit", false}, {"Q4_K_M ", nullptr, false},
      {"Q4", nullptr, false},          {"", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto q = find_quant_name(c.text);
    // A failed ASSERT leaves the whole test, so past this line q is empty exactly when the case
    // expects an unknown name.
    ASSERT_EQ(q.has_value(), c.canonical != nullptr);
    if (!q) continue;
    EXPECT_EQ(q->name, c.canonical);
    EXPECT_EQ(q->analyzed, c.analyzed);
  }
}

// No two rows share a spelling in any case, and every ladder rung is analyzed.
TEST(QuantNames, EveryNameOnceAndLaddersAnalyzed) {
  // Comparing data() compares addresses, not text: if two rows differed only in case, the lookup
  // would return one row for both, and the other row's address would not match.
  for (const QuantName& q : quant_names())
    EXPECT_EQ(find_quant_name(ascii_lower(q.name))->name.data(), q.name.data()) << q.name;
  for (std::string_view rung : gguf_ladder()) EXPECT_TRUE(find_quant_name(rung)->analyzed);
  for (std::string_view rung : mlx_ladder()) EXPECT_TRUE(find_quant_name(rung)->analyzed);
}

// The fallback figures are 0.58, 0.5, -5 and 1.0, the same as Q4_K_M's except for its speed of
// 1.15. The speed column is thus what tells Q4_K_M from the unknown q4_k_m.
TEST(QuantLevels, KnownTextsExactUnknownTextsFallBack) {
  struct Case {
    const char* quant;
    double memory, bandwidth, penalty, speed;
  };
  const Case cases[] = {
      {"Q8_0", 1.05, 1.0, 0, 0.8},
      {"Q4_K_M", 0.58, 0.5, -5, 1.15},
      {"Q4_0", 0.58, 0.5, -5, 1.15},
      {"Q2_K", 0.37, 0.25, -12, 1.35},
      {"BF16", 2.0, 2.0, 0, 0.6},
      {"mlx-4bit", 0.55, 0.5, -4, 1.15},
      {"GPTQ-Int4", 0.5, 0.5, -3, 1.2},
      // F32 is only known for its memory size.
      {"F32", 4.0, 0.5, -5, 1.0},
      // Matching is byte for byte: none of these is a known level.
      {"q4_k_m", 0.58, 0.5, -5, 1.0},
      {"Q5_K_S", 0.58, 0.5, -5, 1.0},
      {"Q6_K_L", 0.58, 0.5, -5, 1.0},
      {"IQ4_XS", 0.58, 0.5, -5, 1.0},
      {"mlx-6bit", 0.58, 0.5, -5, 1.0},
      {"", 0.58, 0.5, -5, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quant);
    EXPECT_DOUBLE_EQ(bytes_per_param(c.quant), c.memory);
    EXPECT_DOUBLE_EQ(bandwidth_bytes_per_param(c.quant), c.bandwidth);
    EXPECT_DOUBLE_EQ(quality_penalty(c.quant), c.penalty);
    EXPECT_DOUBLE_EQ(speed_multiplier(c.quant), c.speed);
  }
}

TEST(QuantLadders, HighestFidelityFirst) {
  // begin and end come from separate calls, so a ladder must hand out the same storage each time.
  std::vector<std::string_view> gguf(gguf_ladder().begin(), gguf_ladder().end());
  std::vector<std::string_view> mlx(mlx_ladder().begin(), mlx_ladder().end());
  EXPECT_EQ(gguf,
            (std::vector<std::string_view>{"Q8_0", "Q6_K", "Q5_K_M", "Q4_K_M", "Q3_K_M", "Q2_K"}));
  EXPECT_EQ(mlx, (std::vector<std::string_view>{"mlx-8bit", "mlx-4bit"}));
}

TEST(EstimateMemory, WeightsPlusCachePlusOverhead) {
  CatalogModel m = dense_model("org/m-7b", 7.0);
  // Weights of 7 x 0.58 = 4.06 GB, a cache of 4096 x 7 x 0.000008 = 0.229376 GB and 0.5 GB of
  // overhead give 4.789376. At Q8_0 only the weights change, to 7 x 1.05 = 7.35.
  EXPECT_DOUBLE_EQ(estimate_memory_gb(m, "Q4_K_M", 4096), 4.789376);
  EXPECT_DOUBLE_EQ(estimate_memory_gb(m, "Q8_0", 4096), 8.079376);
  EXPECT_DOUBLE_EQ(estimate_memory_gb(m, "Q4_K_M", 0), 4.56);
  // Zero parameters leaves only the runtime overhead.
  EXPECT_DOUBLE_EQ(estimate_memory_gb(dense_model("org/empty", 0.0), "Q4_K_M", 4096), 0.5);
}

TEST(BestQuantForBudget, FirstFittingRungWithOneHalvingFrom2048) {
  // At 100B parameters the cache (0.0008 GB per token) decides which context fits.
  CatalogModel big = dense_model("org/big-100b", 100.0);
  CatalogModel small = dense_model("org/m-7b", 7.0);
  struct Case {
    const CatalogModel* model;
    std::uint32_t ctx;
    double budget;
    std::optional<std::string_view> quant;
    double gb;
  };
  // For the big model Q2_K needs 100 x 0.37 + 0.5 = 37.5 GB before any cache. At 4096 tokens the
  // cache adds 3.2768 and the total of 40.7768 is over 39.5; at 2048 it adds 1.6384 and 39.1384
  // fits.
  const Case cases[] = {
      {&small, 4096, 24.0, "Q8_0", 8.079376},
      {&small, 4096, 4.789376, "Q4_K_M", 4.789376},  // budget is inclusive
      {&big, 4096, 39.5, "Q2_K", 39.1384},           // retried at 2048
      {&big, 2048, 38.5, "Q2_K", 38.3192},           // retried at 1024
      {&big, 2047, 38.5, std::nullopt, 0},           // below 2048: no retry
      {&big, 4096, 38.5, std::nullopt, 0},           // would fit at 1024, but one halving only
      {&big, 4096, 0.0, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.model->name << " ctx " << c.ctx << " budget " << c.budget);
    auto got = best_quant_for_budget(*c.model, gguf_ladder(), c.budget, c.ctx);
    ASSERT_EQ(got.has_value(), c.quant.has_value());
    if (!got) continue;
    EXPECT_EQ(got->quant, *c.quant);
    EXPECT_NEAR(got->memory_gb, c.gb, 1e-9);
  }
}

TEST(MoeActiveVram, ActiveExpertsAtOwnQuantWithFloor) {
  CatalogModel dense = dense_model("org/dense", 7.0);
  CatalogModel moe = dense_model("org/moe", 30.0);
  moe.is_moe = true;
  EXPECT_FALSE(moe_active_vram_gb(dense));
  EXPECT_FALSE(moe_active_vram_gb(moe));  // no active parameter count

  moe.active_parameters = 100000000ULL;
  // 1e8 x 0.58 x 1.1 / 2^30 is only about 0.06, so the floor of 0.5 applies.
  EXPECT_DOUBLE_EQ(*moe_active_vram_gb(moe), 0.5);
  moe.active_parameters = 3000000000ULL;
  // 3e9 x 0.58 / 2^30 x 1.1 = 1.78255: the active weights in units of 2^30 bytes, plus a tenth.
  EXPECT_NEAR(*moe_active_vram_gb(moe), 1.7825514078, 1e-9);
  moe.quantization = "Q8_0";
  EXPECT_NEAR(*moe_active_vram_gb(moe), 1.7825514078 / 0.58 * 1.05, 1e-9);
}

}  // namespace
}  // namespace vantor
