/*
 * Checks the planner end to end through plan_hardware, with figures worked out by hand for a 7B
 * and a 30B model. Fixture machines vary one circumstance at a time: a known card, no GPU, little
 * RAM, unified memory or an unknown card. Each plan is then read for its paths, its chosen
 * hardware, the present fit and the upgrade steps. Error texts, notes and JSON are compared
 * literally, so rewording one in the planner means changing it here too.
 */
#include "planning/hardware_plan.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fit_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

// The 7B model of the worked examples, with a small recommended RAM so the
// 1.2 x memory term decides the recommended VRAM.
CatalogModel seven_b() {
  CatalogModel m = dense_model("org/m-7b", 7.0);
  // It also lies below the 4.789 GB the model needs at 4096 tokens, which is why the minimum card
  // rates Perfect.
  m.recommended_ram_gb = 4.0;
  return m;
}

HardwarePlan plan_or_fail(const CatalogModel& m, const PlanRequest& req, const SystemProfile& s) {
  auto out = plan_hardware(m, req, s);
  // ASSERT_TRUE cannot be used in a function that returns a value. After a failure the test goes
  // on with an empty plan, so a caller should check run_paths before indexing it.
  EXPECT_TRUE(out.ok()) << out.message();
  return out ? *out : HardwarePlan{};
}

void expect_spec(const std::optional<HardwareSpec>& got, std::optional<double> vram, double ram,
                 std::uint32_t cores) {
  ASSERT_TRUE(got);
  // Presence is compared first, so the value_or(0) below cannot let an absent VRAM figure pass as
  // a real 0.
  ASSERT_EQ(got->vram_gb.has_value(), vram.has_value());
  EXPECT_NEAR(got->vram_gb.value_or(0), vram.value_or(0), 1e-9);
  EXPECT_NEAR(got->ram_gb, ram, 1e-9);
  EXPECT_EQ(got->cpu_cores, cores);
}

TEST(PlanHardware, WorkedPathsFor7BAtQ4) {
  const SystemProfile rtx4090 = gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  HardwarePlan p = plan_or_fail(seven_b(), {4096, std::nullopt, std::nullopt}, rtx4090);
  EXPECT_EQ(p.quantization, "Q4_K_M");
  ASSERT_EQ(p.run_paths.size(), 3u);
  const RunPath& gpu = p.run_paths[0];
  const RunPath& offload = p.run_paths[1];
  const RunPath& cpu = p.run_paths[2];

  EXPECT_EQ(gpu.path, RunPathKind::Gpu);
  // 4.789376 GB is 4.06 of weights, 0.229376 of cache and 0.5 of overhead. The recommended
  // 5.7472512 is 1.2 times that. A fifth of the need is under 1 GB, so the RAM floors of 8 and 12
  // apply.
  expect_spec(gpu.minimum, 4.789376, 8, 4);
  expect_spec(gpu.recommended, 5.7472512, 12, 8);
  EXPECT_NEAR(*gpu.estimated_tps, 158.4, 1e-9);  // RTX 4090 bandwidth: 1008 / 3.5 x 0.55
  EXPECT_EQ(gpu.fit_level, FitLevel::Perfect);   // 4.789376 >= recommended RAM 4
  EXPECT_EQ(gpu.notes, std::vector<std::string>{
                           "Estimated from quant/context memory and fit headroom thresholds"});

  // With offload the same 4.789376 GB moves to the RAM column, and the VRAM figures are the fixed
  // 2 and 4 GB. The speed is half of the GPU's 158.4.
  expect_spec(offload.minimum, 2.0, 4.789376, 4);
  expect_spec(offload.recommended, 4.0, 5.7472512, 8);
  EXPECT_NEAR(*offload.estimated_tps, 79.2, 1e-9);
  EXPECT_EQ(offload.fit_level, FitLevel::Marginal);
  EXPECT_EQ(offload.notes,
            std::vector<std::string>{"RAM is the primary memory pool for CPU offload"});

  expect_spec(cpu.minimum, std::nullopt, 4.789376, 4);
  expect_spec(cpu.recommended, std::nullopt, 5.7472512, 8);
  EXPECT_NEAR(*cpu.estimated_tps, 11.5, 1e-9);  // 70 / 7 x 1.15 at 4 cores
  EXPECT_EQ(cpu.fit_level, FitLevel::Marginal);
  EXPECT_EQ(cpu.notes, std::vector<std::string>{
                           "CPU-only fit is always capped at Marginal in current heuristics"});

  // The gpu path is chosen; the big card already covers both VRAM steps.
  expect_spec(p.minimum, 4.789376, 8, 4);
  expect_spec(p.recommended, 5.7472512, 12, 8);
  EXPECT_EQ(p.current.fit_level, FitLevel::Perfect);
  EXPECT_EQ(p.current.run_mode, RunMode::Gpu);
  EXPECT_NEAR(p.current.estimated_tps, 158.4, 1e-9);
  // Just the two VRAM steps, at zero: the machine already has the 8 GB of RAM and the four cores
  // the GPU path asks for.
  ASSERT_EQ(p.upgrade_deltas.size(), 2u);
  EXPECT_EQ(p.upgrade_deltas[0].description, "+0.0 GB VRAM -> Good");
  EXPECT_EQ(p.upgrade_deltas[0].add_gb, 0.0);
  EXPECT_EQ(p.upgrade_deltas[1].description, "+0.0 GB VRAM -> Perfect");
  EXPECT_EQ(p.upgrade_deltas[1].target_fit, FitLevel::Perfect);

  // A larger recommended RAM wins over 1.2 x the memory estimate.
  HardwarePlan q = plan_or_fail(dense_model("org/m-7b", 7.0), {4096, {}, {}}, rtx4090);
  // The fixture's own recommendation of 7 GB replaces 5.747. The minimum card of 4.789 GB now
  // stays below it, so its level drops from Perfect to Marginal.
  expect_spec(q.run_paths[0].recommended, 7.0, 12, 8);
  EXPECT_EQ(q.run_paths[0].fit_level, FitLevel::Marginal);
}

TEST(PlanHardware, ErrorsInCheckOrder) {
  const SystemProfile s = gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  struct Case {
    std::uint32_t context;
    const char* quant;  // nullptr: the model's own
    std::optional<double> target;
    const char* error;
  };
  // The first rows break several rules at once, and the message shows which check runs first:
  // context, then target, then quantization. The blanks around IQ4_XS come back in the message
  // because it quotes the request untrimmed.
  const Case cases[] = {
      {0, "bogus", 0.0, "--context must be greater than 0"},
      {4096, "bogus", 0.0, "--target-tps must be greater than 0"},
      {4096, nullptr, -5.0, "--target-tps must be greater than 0"},
      {4096, "Q5_K_S", std::nullopt, "Unsupported quantization 'Q5_K_S'."},
      {4096, " IQ4_XS ", std::nullopt, "Unsupported quantization ' IQ4_XS '."},
      {4096, "", std::nullopt, "Unsupported quantization ''."},
      // Even the gpu path at eight cores reaches only 39.8 tok/s.
      {4096, nullptr, 1000.0, "No feasible run path found for this configuration"},
  };
  for (const Case& c : cases) {
    PlanRequest req{c.context, std::nullopt, c.target};
    // An empty string counts as a given quantization and is refused; only nullptr leaves the
    // model's own in place.
    if (c.quant) req.quantization = c.quant;
    auto out = plan_hardware(seven_b(), req, s);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.message(), c.error);
  }
  EXPECT_TRUE(plan_hardware(seven_b(), {4096, std::nullopt, 0.5}, s).ok());
}

TEST(NormalizePlanQuant, CanonicalSpellingsOfTheSixteenLevels) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // Q5_K_S, IQ4_XS and mlx-6bit are known names without constants of their own, so they give
  // nothing, just like blank text.
  const Case cases[] = {
      {"q4_k_m", "Q4_K_M"},       {"  awq-4BIT ", "AWQ-4bit"},
      {"gptq-int8", "GPTQ-Int8"}, {"MLX-8BIT", "mlx-8bit"},
      {"bf16", "BF16"},           {"f32", "F32"},
      {"q4_0", "Q4_0"},           {"Q5_K_S", std::nullopt},
      {"IQ4_XS", std::nullopt},   {"mlx-6bit", std::nullopt},
      {"", std::nullopt},         {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_plan_quant(c.text), c.expected) << c.text;
}

TEST(PlanHardware, TargetReachableOnlyWithEightCores) {
  // No GPU: the gpu path is planned with the CUDA constant, 220 / 7 x 1.15 = 36.1,
  // or 39.8 with eight cores. Offload (half) and CPU only cannot reach 38.
  const SystemProfile s = cpu_machine(32.0, 4);
  HardwarePlan p = plan_or_fail(seven_b(), {4096, std::nullopt, 38.0}, s);
  const RunPath& gpu = p.run_paths[0];
  // Eight is the fewest cores that lift the speed from 36.1 to 39.8, past the target of 38. The
  // recommendation stays at eight because that is also its lower limit.
  expect_spec(gpu.minimum, 4.789376, 8, 8);
  EXPECT_EQ(gpu.recommended->cpu_cores, 8u);
  EXPECT_NEAR(*gpu.estimated_tps, 220.0 / 7 * 1.15 * 1.1, 1e-9);
  for (const RunPath* path : {&p.run_paths[1], &p.run_paths[2]}) {
    EXPECT_FALSE(path->feasible);
    // An infeasible path carries no partial figures, just the note.
    EXPECT_FALSE(path->minimum || path->recommended || path->estimated_tps || path->fit_level);
    EXPECT_EQ(path->notes, std::vector<std::string>{
                               "Target TPS is not reachable under current speed heuristics"});
  }
  // The CPU alone (11.5 tok/s) misses the target.
  EXPECT_EQ(p.current.fit_level, FitLevel::TooTight);
  EXPECT_EQ(p.current.run_mode, RunMode::CpuOnly);
  EXPECT_EQ(p.current.estimated_tps, 0.0);

  std::vector<std::string> descriptions;
  for (const UpgradeDelta& d : p.upgrade_deltas) descriptions.push_back(d.description);
  // Without a card the VRAM steps count from zero: 4.789 and 5.747 GB, rounded to one decimal. RAM
  // is missing because 32 GB covers the 8 needed, and eight cores less the present four leave four
  // to add.
  EXPECT_EQ(descriptions,
            (std::vector<std::string>{"+4.8 GB VRAM -> Good", "+5.7 GB VRAM -> Perfect",
                                      "+4 CPU cores -> Target TPS"}));
  const UpgradeDelta& cores = p.upgrade_deltas.back();
  EXPECT_EQ(cores.resource, "cpu_cores");
  EXPECT_EQ(cores.add_cores, 4u);
  EXPECT_FALSE(cores.add_gb || cores.target_fit);
  EXPECT_EQ(cores.path, RunPathKind::Gpu);
}

TEST(PlanHardware, RamDeltaForTheChosenPath) {
  HardwarePlan p =
      plan_or_fail(seven_b(), {4096, {}, {}},
                   gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 1, GpuBackend::Cuda, 4.0));
  ASSERT_EQ(p.upgrade_deltas.size(), 3u);
  const UpgradeDelta& ram = p.upgrade_deltas[2];
  EXPECT_EQ(ram.resource, "ram_gb");
  EXPECT_NEAR(*ram.add_gb, 4.0, 1e-9);  // the gpu path asks for 8 GB of RAM
  EXPECT_EQ(ram.target_fit, FitLevel::Marginal);
  EXPECT_EQ(ram.description, "+4.0 GB RAM -> Runnable");
}

TEST(PlanHardware, UnifiedMemorySkipsOffload) {
  HardwarePlan p = plan_or_fail(seven_b(), {4096, {}, {}}, apple_machine(64.0));
  // With no target given, the speed check cannot fail, so the unified-memory rule alone rules this
  // path out.
  EXPECT_FALSE(p.run_paths[1].feasible);
  EXPECT_EQ(p.run_paths[1].notes,
            std::vector<std::string>{"CPU offload is skipped on unified-memory systems"});
  // Metal plans with the bandwidth of the M2 Max: 400 / 3.5 x 0.55.
  EXPECT_NEAR(*p.run_paths[0].estimated_tps, 400 / 3.5 * 0.55, 1e-9);
}

TEST(CurrentFit, BestLevelThenKindAmongCandidatesThatMeetTheTarget) {
  // 30B at Q4_K_M and 4096 tokens needs 18.88304 GB: too much for a 16 GB card.
  const CatalogModel m = dense_model("org/m-30b", 30.0);
  // A card without a known bandwidth puts gpu_speed on the constant model, where the eight cores
  // count.
  SystemProfile discrete = gpu_machine("Unknown card", 16.0, 1, GpuBackend::Cuda, 64.0, 8);
  SystemProfile unified = apple_machine(16.0, "Apple M9", 8);
  // Gives the CPU run enough memory to be Marginal. If it were TooTight as well, the tie would go
  // to the GPU, which comes first among the candidates.
  unified.available_ram_gb = 64.0;
  // About 9.28 tokens per second on the GPU, hence 4.64 with offload, against 2.95 on the CPU.
  const double gpu_tps = 220.0 / 30 * 1.15 * 1.1;
  const double cpu_tps = 70.0 / 30 * 1.15 * 1.1;
  struct Case {
    const char* label;
    SystemProfile system;
    std::optional<double> target;
    FitLevel level;
    RunMode mode;
    double tps;
  };
  // A target of 4 removes only the CPU run at 2.95, and offload still wins. A target of 5 removes
  // offload at 4.64 too, leaving the GPU as the answer although 18.88 GB does not fit its 16.
  const Case cases[] = {
      {"offload fits well", discrete, {}, FitLevel::Good, RunMode::CpuOffload, gpu_tps * 0.5},
      {"no offload on unified memory", unified, {}, FitLevel::Marginal, RunMode::CpuOnly, cpu_tps},
      {"no GPU", cpu_machine(64.0, 8), {}, FitLevel::Marginal, RunMode::CpuOnly, cpu_tps},
      {"target drops the CPU only", discrete, 4.0, FitLevel::Good, RunMode::CpuOffload,
       gpu_tps * 0.5},
      {"target keeps only the tight GPU", discrete, 5.0, FitLevel::TooTight, RunMode::Gpu, gpu_tps},
  };
  for (const Case& c : cases) {
    HardwarePlan p = plan_or_fail(m, {4096, {}, c.target}, c.system);
    // Comparing names instead of enum values makes a failure print readable text.
    EXPECT_EQ(fit_level_name(p.current.fit_level), fit_level_name(c.level)) << c.label;
    EXPECT_EQ(run_mode_name(p.current.run_mode), run_mode_name(c.mode)) << c.label;
    EXPECT_NEAR(p.current.estimated_tps, c.tps, 1e-9) << c.label;
  }
}

TEST(HardwarePlanJson, RecordFormWithNulls) {
  // The lower-case quantization must reach the record as "Q4_K_M". The target of 38 on a four-core
  // machine without a GPU yields both a feasible path and infeasible ones to serialise.
  HardwarePlan p = plan_or_fail(seven_b(), {4096, "q4_k_m", 38.0}, cpu_machine(32.0, 4));
  nlohmann::ordered_json j = hardware_plan_to_json(p);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  // Compared as a list, so both the set of keys and their order are fixed.
  EXPECT_EQ(keys, (std::vector<std::string>{"estimate_notice", "model_name", "provider", "context",
                                            "quantization", "target_tps", "minimum", "recommended",
                                            "run_paths", "current", "upgrade_deltas"}));
  EXPECT_EQ(
      j["estimate_notice"],
      "Estimate-based output using current vantor fit/speed heuristics; not an exact benchmark.");
  EXPECT_EQ(j["quantization"], "Q4_K_M");
  EXPECT_EQ(j["target_tps"], 38.0);
  // dump() writes a floating-point 8 as 8.0 and an integer as 8, so this text also fixes the
  // number types of the fields.
  EXPECT_EQ(j["minimum"].dump(), R"({"vram_gb":4.789376,"ram_gb":8.0,"cpu_cores":8})");
  EXPECT_EQ(j["run_paths"][1].dump(),
            R"({"path":"cpu_offload","feasible":false,"minimum":null,"recommended":null,)"
            R"("estimated_tps":null,"fit_level":null,)"
            R"("notes":["Target TPS is not reachable under current speed heuristics"]})");
  EXPECT_EQ(j["run_paths"][0]["fit_level"], "Perfect");
  EXPECT_EQ(j["current"].dump(),
            R"({"fit_level":"TooTight","run_mode":"CpuOnly","estimated_tps":0.0})");
  // Index 2 follows the two VRAM steps. A core step fills add_cores and leaves add_gb and
  // target_fit null.
  EXPECT_EQ(j["upgrade_deltas"][2].dump(),
            R"({"resource":"cpu_cores","add_gb":null,"add_cores":4,"target_fit":null,)"
            R"("path":"gpu","description":"+4 CPU cores -> Target TPS"})");

  HardwarePlan cpu_view = plan_or_fail(seven_b(), {4096, {}, {}}, cpu_machine());
  // The CPU-only path is feasible here, so the null belongs to its VRAM field alone and not to a
  // missing spec.
  EXPECT_TRUE(run_path_to_json(cpu_view.run_paths[2])["minimum"]["vram_gb"].is_null());
  EXPECT_TRUE(hardware_plan_to_json(cpu_view)["target_tps"].is_null());
}

}  // namespace
}  // namespace vantor
