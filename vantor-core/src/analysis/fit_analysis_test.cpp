/*
 * Checks analyze_fit from two sides: hand-worked cases compare placement, memory, notes, speed and
 * scores with fixed numbers, and a parameterized sweep runs the loaded catalog plus awkward
 * records on the representative machines and checks rules instead of numbers. The record form is
 * checked in between, by reading written results back as JSON. A result points at its model, so
 * each model here is a named local, an element of a vector that has finished growing, or passed
 * through `kept`. Several tests pick a machine from representative_profiles() by index, so
 * reordering that list changes what they cover.
 */
#include "analysis/fit_analysis.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "fit_fixtures.hpp"
#include "record_trees.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;
using Notes = std::vector<std::string>;

// Matched as a prefix only, since the speed that follows differs for each result.
constexpr std::string_view kBaseline = "Baseline estimated speed: ";

// The notes before the baseline-speed note, which always comes last.
Notes notes_before_baseline(const FitResult& r) {
  // Works on a copy, so the caller can still check the last note in the result itself.
  Notes n = r.notes;
  // EXPECT records a failure and carries on, so the next line tests for empty again before it
  // touches back().
  EXPECT_FALSE(n.empty());
  // rfind with position 0 can match only at the start, which makes it a prefix test. A last note
  // of another kind is left in, so the caller's comparison fails and shows it.
  if (!n.empty() && n.back().rfind(kBaseline, 0) == 0) n.pop_back();
  return n;
}

// Sets the format as well as the quantization name. The expectations below rely on such a model
// going to vLLM and keeping its own quantization.
CatalogModel awq_model(std::string name, double params_b) {
  CatalogModel m = dense_model(std::move(name), params_b, "AWQ-4bit");
  m.format = ModelFormat::Awq;
  return m;
}

// Runs one case for each way a model can be placed, with the full list of notes in order. A
// reworded, added or reordered note fails here even when the numbers still hold.
TEST(AnalyzeFit, PlacementBranches) {
  const CatalogModel m7 = dense_model("org/m-7b", 7.0);
  const CatalogModel m100 = dense_model("org/big-100b", 100.0);
  const CatalogModel moe = moe_model();
  CatalogModel moe_no_active = moe;
  // Without the active count the size of the active experts can't be worked out, so the case using
  // this copy expects a spill of the whole model to RAM instead of expert offload.
  moe_no_active.active_parameters.reset();
  CatalogModel moe_no_counts = moe;  // a maker that gives no expert counts
  moe_no_counts.num_experts.reset();
  moe_no_counts.active_experts.reset();
  // A million tokens of context must not move the required memory: the unified case below still
  // expects 26 GB.
  CatalogModel moe_long = moe;
  moe_long.context_length = 1000000;
  const CatalogModel m7_long = dense_model("org/m-7b", 7.0, "Q4_K_M", 8192);

  const SystemProfile rtx4090 = gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  const auto profiles = representative_profiles();
  // Refers into `profiles`, which therefore has to stay a named local for as long as the cases are
  // used.
  const SystemProfile& empty_pool = profiles[5].system;

  struct Case {
    const char* label;
    // A reference, so a case must name one of the locals above; a temporary would not be a sound
    // model to keep a pointer to. The system is held by value because most cases build theirs in
    // place.
    const CatalogModel& model;
    SystemProfile system;
    std::optional<std::uint32_t> cap;
    RunMode mode;
    double required, available;
    FitLevel level;
    Notes notes;
  };
  // Fit levels depend on the run mode as well as on the share used. 8.08 of 24 GB in VRAM is 34%
  // and Perfect, the same model at 8.08 of 64 GB spilled to RAM is 13% but only Good, and at 8.08
  // of 32 GB on the CPU it is 25% but Marginal. The gigabytes in a "Need ..." note are not the
  // required figure: the 100B model needs 61.7768 GB while its note says 60.0.
  const Case cases[] = {
      {"24 GB picks Q8_0",
       m7,
       rtx4090,
       {},
       RunMode::Gpu,
       8.079376,
       24,
       FitLevel::Perfect,
       {"GPU: model loaded into VRAM",
        "Best quantization for hardware: Q8_0 (model default: Q4_K_M)"}},
      {"VRAM holds it only at half context, silently",
       m100,
       gpu_machine("Test GPU", 39.5, 1, GpuBackend::Cuda, 512.0),
       {},
       RunMode::Gpu,
       39.1384,
       39.5,
       FitLevel::Marginal,
       {"GPU: model loaded into VRAM",
        "Best quantization for hardware: Q2_K (model default: Q4_K_M)"}},
      {"dense spills to RAM",
       m7,
       gpu_machine("Test GPU", 2.0, 1, GpuBackend::Cuda, 64.0),
       {},
       RunMode::CpuOffload,
       8.079376,
       64,
       FitLevel::Good,
       {"GPU: insufficient VRAM, spilling to system RAM",
        "Performance will be significantly reduced",
        "Best quantization for hardware: Q8_0 (model default: Q4_K_M)"}},
      {"dense fits nowhere",
       m100,
       gpu_machine("Test GPU", 8.0, 1, GpuBackend::Cuda, 16.0),
       {},
       RunMode::Gpu,
       61.7768,
       8,
       FitLevel::TooTight,
       {"Insufficient VRAM and system RAM", "Need 60.0 GB VRAM or 60.0 GB system RAM"}},
      {"MoE whole in VRAM",
       moe,
       profiles[2].system,
       {},
       RunMode::Gpu,
       26,
       160,
       FitLevel::Perfect,
       {"GPU: model loaded into VRAM", "MoE: all 8 experts loaded in VRAM (optimal)",
        "Best quantization for hardware: Q8_0 (model default: Q4_K_M)"}},
      {"MoE without expert counts whole in VRAM",
       moe_no_counts,
       profiles[2].system,
       {},
       RunMode::Gpu,
       26,
       160,
       FitLevel::Perfect,
       {"GPU: model loaded into VRAM", "MoE: all experts loaded in VRAM (optimal)",
        "Best quantization for hardware: Q8_0 (model default: Q4_K_M)"}},
      {"MoE expert offload",
       moe,
       rtx4090,
       {},
       RunMode::MoeOffload,
       13.876240700483324,
       24,
       FitLevel::Good,
       {"MoE: 2/8 experts active in VRAM (13.9 GB) at Q8_0",
        "Inactive experts offloaded to system RAM (33.1 GB)",
        "Best quantization for hardware: Q2_K (model default: Q4_K_M)"}},
      {"MoE without active count spills whole",
       moe_no_active,
       rtx4090,
       {},
       RunMode::CpuOffload,
       28,
       64,
       FitLevel::Good,
       {"MoE: insufficient VRAM for expert offloading", "Spilling entire model to system RAM",
        "Performance will be significantly reduced",
        "Best quantization for hardware: Q8_0 (model default: Q4_K_M)"}},
      {"MoE fits nowhere",
       moe,
       gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 1, GpuBackend::Cuda, 8.0),
       {},
       RunMode::Gpu,
       26,
       24,
       FitLevel::TooTight,
       {"Insufficient VRAM and system RAM",
        "Need 26.0 GB VRAM (full) or 7.7 GB (MoE offload) + RAM",
        "Best quantization for hardware: Q2_K (model default: Q4_K_M)"}},
      {"VRAM unknown falls back to CPU",
       m7,
       profiles[4].system,
       {},
       RunMode::CpuOnly,
       8.079376,
       16,
       FitLevel::Marginal,
       {"GPU detected but VRAM unknown", "CPU-only: model loaded into system RAM",
        "No GPU -- inference will be slow",
        "Best quantization for hardware: Q8_0 (model default: Q4_K_M)"}},
      {"no GPU, two cores",
       m7,
       cpu_machine(32.0, 2),
       {},
       RunMode::CpuOnly,
       8.079376,
       32,
       FitLevel::Marginal,
       {"CPU-only: model loaded into system RAM", "No GPU -- inference will be slow",
        "Low CPU core count may bottleneck inference",
        "Best quantization for hardware: Q8_0 (model default: Q4_K_M)"}},
      {"no GPU, too big",
       m100,
       cpu_machine(16.0),
       {},
       RunMode::CpuOnly,
       61.7768,
       16,
       FitLevel::TooTight,
       {"CPU-only: model loaded into system RAM", "No GPU -- inference will be slow"}},
      {"MoE on CPU",
       moe,
       cpu_machine(32.0),
       {},
       RunMode::CpuOnly,
       28,
       32,
       FitLevel::Marginal,
       {"CPU-only: model loaded into system RAM",
        "MoE architecture, but expert offloading requires a GPU",
        "No GPU -- inference will be slow"}},
      {"unified MoE ignores the context",
       moe_long,
       apple_machine(64.0),
       {},
       RunMode::Gpu,
       26,
       64,
       FitLevel::Perfect,
       {"Unified memory: GPU and CPU share the same pool",
        "MoE: 2/8 experts active (all share unified memory pool)"}},
      {"unified MoE without expert counts",
       moe_no_counts,
       apple_machine(64.0),
       {},
       RunMode::Gpu,
       26,
       64,
       FitLevel::Perfect,
       {"Unified memory: GPU and CPU share the same pool",
        "MoE: active experts (all share unified memory pool)",
        "Best quantization for hardware: mlx-8bit (model default: Q4_K_M)"}},
      {"unified dense under MLX, capped",
       m7_long,
       apple_machine(64.0, "Apple M9", 8),
       2048,
       RunMode::Gpu,
       7.614688,
       64,
       FitLevel::Perfect,
       {"Context capped for estimation: 8192 -> 2048 tokens",
        "Unified memory: GPU and CPU share the same pool",
        "Best quantization for hardware: mlx-8bit (model default: Q4_K_M)",
        "MLX runtime: ~56% faster than llama.cpp (33.4 vs 21.4 tok/s)"}},
      // vLLM has no ladder on a discrete GPU: the default estimate, without notes.
      {"awq on CUDA",
       awq_model("org/m-7b-awq", 7.0),
       rtx4090,
       {},
       RunMode::Gpu,
       4.229376,
       24,
       FitLevel::Perfect,
       {}},
      {"awq too big on CUDA",
       awq_model("org/m-100b-awq", 100.0),
       rtx4090,
       {},
       RunMode::Gpu,
       53.7768,
       24,
       FitLevel::TooTight,
       {}},
      {"empty pool",
       m7,
       empty_pool,
       {},
       RunMode::Gpu,
       4.789376,
       0,
       FitLevel::TooTight,
       {"Insufficient VRAM and system RAM", "Need 4.2 GB VRAM or 4.2 GB system RAM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FitResult r = analyze_fit(c.model, c.system, c.cap);
    // Compares names rather than enum values, so a failure prints readable words.
    EXPECT_EQ(run_mode_name(r.run_mode), run_mode_name(c.mode));
    EXPECT_NEAR(r.memory_required_gb, c.required, 1e-9);
    EXPECT_DOUBLE_EQ(r.memory_available_gb, c.available);
    EXPECT_EQ(fit_level_name(r.fit_level), fit_level_name(c.level));
    EXPECT_EQ(notes_before_baseline(r), c.notes);
    // Must be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(r.notes.empty());
    EXPECT_EQ(r.notes.back(), fmt::format("{}{:.1f} tok/s", kBaseline, r.estimated_tps));
  }
}

// Follows one result from memory through speed to score. 8.079376 of 24 GB is 33.66% used, which
// lies well inside the pool, and the fit score of 86.93 equals 60 + 0.8 x 33.66.
TEST(AnalyzeFit, WorkedResultOn24GbCard) {
  // The overload taking a temporary model is deleted, so the model goes through `kept`, and what
  // it yields is passed as an lvalue.
  FitResult r = analyze_fit(*kept(dense_model("org/m-7b", 7.0)),
                            gpu_machine("NVIDIA GeForce RTX 4090", 24.0), std::nullopt);
  EXPECT_EQ(r.best_quant, "Q8_0");
  EXPECT_EQ(r.runtime, InferenceRuntime::LlamaCpp);
  EXPECT_EQ(r.use_case, UseCase::General);
  EXPECT_NEAR(r.estimated_tps, 79.2, 1e-9);  // 1008 / (7 x 1.0) x 0.55
  EXPECT_NEAR(r.utilization_pct, 100 * 8.079376 / 24, 1e-9);
  EXPECT_DOUBLE_EQ(r.score_components.quality, 75);
  EXPECT_DOUBLE_EQ(r.score_components.speed, 100);
  EXPECT_NEAR(r.score_components.fit, 86.93125333, 1e-6);
  EXPECT_DOUBLE_EQ(r.score_components.context, 100);
  // The total is expected to one decimal, the rounding that the catalog sweep checks for every
  // result.
  EXPECT_DOUBLE_EQ(r.score, 86.8);
  EXPECT_FALSE(r.moe_offloaded_gb);
  EXPECT_FALSE(r.installed);
  // Reads through the pointer in the result, so the model has to be alive here, after the analysis
  // has returned.
  EXPECT_EQ(r.model->name, "org/m-7b");
}

// A cap can only shorten the context. For this 7B model each token costs 0.000056 GB, so going
// from 8192 to 2048 tokens saves 6144 x 0.000056 = 0.344064 GB: 8.308752 becomes 7.964688.
TEST(AnalyzeFit, ContextCapOnlyWhenBelowModelLength) {
  const CatalogModel m = dense_model("org/m-7b", 7.0, "Q4_K_M", 8192);
  const SystemProfile s = gpu_machine("NVIDIA GeForce RTX 4090", 24.0);

  FitResult capped = analyze_fit(m, s, 2048);
  EXPECT_EQ(capped.notes.front(), "Context capped for estimation: 8192 -> 2048 tokens");
  EXPECT_NEAR(capped.memory_required_gb, 7.964688, 1e-9);
  // Scores judge the model's full context, not the capped one.
  EXPECT_DOUBLE_EQ(capped.score_components.context, 100);

  // No cap, a cap equal to the model's length and a longer one must all give the uncapped figure.
  // The placement note coming first shows that no cap note was added.
  for (std::optional<std::uint32_t> cap : {std::optional<std::uint32_t>{}, {8192u}, {16384u}}) {
    FitResult r = analyze_fit(m, s, cap);
    EXPECT_EQ(r.notes.front(), "GPU: model loaded into VRAM");
    EXPECT_NEAR(r.memory_required_gb, 8.308752, 1e-9);
  }
}

// One offloaded result carries three quantizations: Q8_0 for the active experts, the model's
// default for the offloaded size, and Q2_K for the speed. The 33.1 GB in the placement note for
// the same model and card is the inactive part at Q8_0, so it is meant to differ from the 18.26 GB
// here.
TEST(AnalyzeFit, OffloadedExpertsAtDefaultQuantization) {
  FitResult r =
      analyze_fit(*kept(moe_model()), gpu_machine("NVIDIA GeForce RTX 4090", 24.0), std::nullopt);
  // An ASSERT, since the offloaded size read below exists only in this mode.
  ASSERT_EQ(r.run_mode, RunMode::MoeOffload);
  // Active experts sit at Q8_0, but the offloaded size uses the model's Q4_K_M and no headroom.
  ASSERT_TRUE(r.moe_offloaded_gb);
  EXPECT_NEAR(*r.moe_offloaded_gb, 18.25764775276184, 1e-9);
  // Speed comes from the 12.9B active parameters: 1008 / (12.9 x 0.25) x 0.55 x 0.8 at Q2_K.
  EXPECT_EQ(r.best_quant, "Q2_K");
  // Works out to about 137.5 tok/s. Using the active parameters is what lets so large a model come
  // out faster than the dense 7B at 79.2.
  EXPECT_NEAR(r.estimated_tps, 1008 / (12.9 * 0.25) * 0.55 * 0.8, 1e-9);

  // Everywhere else the offloaded size is absent.
  EXPECT_FALSE(analyze_fit(*kept(moe_model()), cpu_machine(), std::nullopt).moe_offloaded_gb);
}

// A model that ships already quantized can't be swapped to another level, so the best quantization
// is its own and no note suggests another, even on a unified-memory machine where other models get
// an MLX one.
TEST(AnalyzeFit, PrequantizedKeepsItsOwnQuantization) {
  FitResult r = analyze_fit(*kept(awq_model("org/m-7b-awq", 7.0)), apple_machine(), std::nullopt);
  EXPECT_EQ(r.runtime, InferenceRuntime::Vllm);
  EXPECT_EQ(r.best_quant, "AWQ-4bit");
  for (const std::string& n : r.notes)
    EXPECT_EQ(n.find("Best quantization"), std::string::npos) << n;
}

TEST(FitResultJson, RecordFormWithNullForNonFinite) {
  const auto profiles = representative_profiles();
  FitResult tight =
      analyze_fit(*kept(dense_model("org/m-7b", 7.0)), profiles[5].system, std::nullopt);
  // The pool is 0 GB, so utilization is a division by zero and comes out infinite. This guards the
  // null check below: with a finite value it would test nothing.
  ASSERT_TRUE(std::isinf(tight.utilization_pct));
  EXPECT_DOUBLE_EQ(tight.score_components.fit, 0);

  // ordered_json keeps keys as they were written, while the plain json type sorts them, so only
  // this type can check the order.
  nlohmann::ordered_json j = testkit::written_fit_record(tight);
  std::vector<std::string_view> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  // Comparing the whole list also shows that a plain estimate adds no measured, calibrated or
  // exact keys.
  EXPECT_EQ(keys,
            std::vector<std::string_view>(std::begin(kFitRecordKeys), std::end(kFitRecordKeys)));
  EXPECT_TRUE(j["utilization_pct"].is_null());
  EXPECT_TRUE(j["moe_offloaded_gb"].is_null());
  EXPECT_EQ(j["fit_level"], "TooTight");
  EXPECT_EQ(j["run_mode"], "Gpu");
  EXPECT_EQ(j["use_case"], "General");
  EXPECT_EQ(j["runtime"], "LlamaCpp");
  EXPECT_EQ(j["model"]["name"], "org/m-7b");
  // Four different values on a copy, so two swapped components would show up in the text.
  FitResult scored = tight;
  scored.score_components = {1, 2, 3, 4};
  EXPECT_EQ(testkit::written_fit_record(scored)["score_components"].dump(),
            R"({"quality":1.0,"speed":2.0,"fit":3.0,"context":4.0})");
  EXPECT_EQ(j["installed"], false);

  // The counterpart of the null above: an offloaded result must write its size as a number.
  FitResult offload =
      analyze_fit(*kept(moe_model()), gpu_machine("NVIDIA GeForce RTX 4090", 24.0), std::nullopt);
  nlohmann::ordered_json jo = testkit::written_fit_record(offload);
  EXPECT_EQ(jo["run_mode"], "MoeOffload");
  EXPECT_NEAR(jo["moe_offloaded_gb"].get<double>(), 18.25764775276184, 1e-9);
}

// Records a catalog could hold but that exercise every fallback.
std::vector<CatalogModel> awkward_models() {
  std::vector<CatalogModel> out;
  CatalogModel bare;  // only the required fields, every optional absent
  bare.name = "org/Bare";
  bare.provider = "Org";
  bare.parameter_count = "";
  bare.min_ram_gb = 4;
  bare.recommended_ram_gb = 8;
  bare.quantization = "Q4_K_M";
  bare.context_length = 4096;
  bare.use_case = "General purpose";
  out.push_back(bare);
  // Speed is bandwidth divided by model size, so a model of size zero is the one that could turn
  // the estimate infinite.
  out.push_back(dense_model("org/zero-params", 0.0));
  out.push_back(dense_model("org/odd-quant", 7.0, "IQ4_XS"));
  // A context of zero is also a length that no cap can be below.
  out.push_back(dense_model("org/no-context", 7.0, "Q4_K_M", 0));
  CatalogModel moe_bare = bare;  // flagged MoE without any expert counts
  // `bare` was already copied into the list, so this third record starts from the same minimal
  // fields and differs in name and the MoE flag.
  moe_bare.name = "org/MoE-Bare";
  moe_bare.is_moe = true;
  out.push_back(moe_bare);
  CatalogModel moe_odd = moe_model();  // more active than total parameters
  // Total minus active parameters would fall below zero here, which tests the sizing of the
  // inactive experts.
  moe_odd.parameters_raw = 1000;
  out.push_back(moe_odd);
  return out;
}

// Each representative machine becomes its own test, so a failure names the machine and the others
// still run.
class WholeCatalog : public ::testing::TestWithParam<NamedProfile> {};

TEST_P(WholeCatalog, ResultsStayWithinTheirInvariants) {
  const SystemProfile& sys = GetParam().system;
  // value() throws when the catalog can't be loaded, which fails the test instead of sweeping
  // nothing.
  std::vector<CatalogModel> models = load_catalog().value();
  // All records are added before the first analysis. Growing the vector later could move the
  // models that results point at.
  for (CatalogModel& m : awkward_models()) models.push_back(std::move(m));

  for (const CatalogModel& m : models) {
    // Covers no cap, a cap of zero and an ordinary one. The trace prints "cap 0" for both of the
    // first two.
    for (std::optional<std::uint32_t> cap : {std::optional<std::uint32_t>{}, {0u}, {2048u}}) {
      SCOPED_TRACE(::testing::Message() << m.name << " cap " << cap.value_or(0));
      // Declared outside the ASSERT_NO_THROW, whose statement has its own scope, so the checks
      // below can use it.
      FitResult r;
      ASSERT_NO_THROW(r = analyze_fit(m, sys, cap));

      EXPECT_GE(r.score, 0);
      EXPECT_LE(r.score, 100);
      // Rounding to a tenth must leave the score unchanged: 86.8 passes, 86.79 would not.
      EXPECT_DOUBLE_EQ(std::round(r.score * 10) / 10, r.score);
      for (double c : {r.score_components.quality, r.score_components.speed, r.score_components.fit,
                       r.score_components.context}) {
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 100);
      }
      // The estimate has a floor of 0.1 tok/s, so even a hopeless placement shows a positive
      // speed.
      EXPECT_GE(r.estimated_tps, 0.1);
      EXPECT_TRUE(std::isfinite(r.estimated_tps));

      // Strictly greater: a model that needs exactly what the pool offers still fits. The level
      // must agree with the two memory figures in both directions.
      const bool too_tight = r.memory_required_gb > r.memory_available_gb;
      EXPECT_EQ(r.fit_level == FitLevel::TooTight, too_tight);
      const double expected_pct = r.memory_available_gb > 0
                                      ? 100 * r.memory_required_gb / r.memory_available_gb
                                      : std::numeric_limits<double>::infinity();
      // Two infinities compare equal here, so the empty pool goes through the same check as the
      // others.
      EXPECT_DOUBLE_EQ(r.utilization_pct, expected_pct);
      const bool cpu_only = r.run_mode == RunMode::CpuOnly;
      // Running on the CPU alone is Marginal at best, however much RAM is left over.
      EXPECT_FALSE(cpu_only && (r.fit_level == FitLevel::Perfect || r.fit_level == FitLevel::Good));
      // Offloaded experts cap the level at Good, as with 13.9 of 24 GB in the placement cases.
      EXPECT_FALSE(r.run_mode == RunMode::MoeOffload && r.fit_level == FitLevel::Perfect);

      // Where the model runs follows from the machine.
      EXPECT_TRUE(sys.has_gpu() || cpu_only);
      // With one shared pool there is no separate RAM to spill into, so both offload modes are
      // ruled out.
      EXPECT_TRUE(!sys.unified_memory() || cpu_only || r.run_mode == RunMode::Gpu);
      // Checked both ways: the size is present exactly when experts are offloaded and both
      // parameter counts are known.
      EXPECT_EQ(r.moe_offloaded_gb.has_value(),
                r.run_mode == RunMode::MoeOffload && m.active_parameters && m.parameters_raw);

      ASSERT_FALSE(r.notes.empty());
      EXPECT_EQ(r.notes.back().rfind(kBaseline, 0), 0u) << r.notes.back();
      EXPECT_FALSE(r.installed);
      // Writing must cope with whatever the sweep produced, infinite utilization included.
      EXPECT_NO_THROW(testkit::written_fit_record(r));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RepresentativeMachines, WholeCatalog,
                         ::testing::ValuesIn(representative_profiles()), [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // everything else in the label is dropped. Labels must still differ
                           // once spaces and punctuation are gone, because names have to be
                           // unique.
                           std::string name;
                           // The cast below matters because isalnum is undefined for a negative
                           // char, which a non-ASCII byte can be.
                           for (char ch : std::string(info.param.label))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

}  // namespace
}  // namespace vantor
