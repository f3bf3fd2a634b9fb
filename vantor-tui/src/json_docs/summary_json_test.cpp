/*
 * Pins the machine-readable output down to exact text and exact values. Each test takes a profile
 * or result from the shared fixtures, changes the fields it cares about, builds the JSON and
 * compares it. Whole-text comparisons also fix key order, indentation and number format, while
 * single-key checks cover the values that vary. The summary documents are expected rounded and
 * labelled, the diff document unrounded and with variant names. The tests share no state and can
 * run in any order.
 */
#include "json_docs/summary_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "fit_fixtures.hpp"
#include "json_docs/json_output.hpp"
#include "report_fixtures.hpp"

namespace vantor {
namespace {

using testkit::cpu_machine;
using testkit::dense_fit;
using testkit::gpu_machine;
using testkit::moe_fit;

// 0.125 and 0.25 are exact in binary, so they are true ties: 0.125 must give 0.13, and -0.25 must
// give -0.3, where rounding half to even would give 0.12 and -0.2.
TEST(SummaryRounding, HalvesAwayFromZero) {
  struct Case {
    double (*round)(double);
    double in, out;
  };
  for (auto c : {Case{round_to_hundredths, 31.999, 32.0}, Case{round_to_hundredths, 0.125, 0.13},
                 Case{round_to_hundredths, 23.994, 23.99}, Case{round_to_tenths, 12.345, 12.3},
                 Case{round_to_tenths, 0.25, 0.3}, Case{round_to_tenths, -0.25, -0.3},
                 Case{round_to_tenths, 90.0, 90.0}})
    EXPECT_EQ(c.round(c.in), c.out) << c.in;
}

TEST(SystemObject, MachineWithoutGpu) {
  SystemProfile p = cpu_machine(31.999, 8);
  // Sits just under a tie: one rounding to hundredths gives 24.49, whereas going through 24.495
  // first would give 24.5.
  p.available_ram_gb = 24.4949;
  const std::string expected = R"json({
  "system": {
    "available_ram_gb": 24.49,
    "backend": "CPU (x86)",
    "cpu_cores": 8,
    "cpu_name": "Test CPU",
    "gpu_count": 0,
    "gpu_name": null,
    "gpu_vram_gb": null,
    "gpus": [],
    "has_gpu": false,
    "total_ram_gb": 32.0,
    "unified_memory": false
  }
}
)json";
  // The raw string ends in a line feed, so this also holds the formatter to ending the document
  // with one.
  EXPECT_EQ(format_json_document(nlohmann::json{{"system", system_json(p)}}), expected);
}

TEST(SystemObject, GpuGroupsInListOrderWithoutTotal) {
  SystemProfile p = gpu_machine("NVIDIA GeForce RTX 4090", 23.994, 2, GpuBackend::Cuda, 64.0, 16);
  // A group with no known VRAM and a backend of its own: it must print null, not 0, and keep its
  // own label instead of the first group's.
  p.gpus.push_back(GpuInfo{std::nullopt, "Intel UHD Graphics", 1, false, GpuBackend::Vulkan});
  nlohmann::json sys = system_json(p);
  // The summed VRAM belongs to the full record only; DiffDocument below expects it there.
  EXPECT_FALSE(sys.contains("total_gpu_vram_gb"));
  EXPECT_EQ(sys["gpu_vram_gb"], 23.99);
  const std::string expected = R"json([
  {
    "backend": "CUDA",
    "count": 2,
    "name": "NVIDIA GeForce RTX 4090",
    "unified_memory": false,
    "vram_gb": 23.99
  },
  {
    "backend": "Vulkan",
    "count": 1,
    "name": "Intel UHD Graphics",
    "unified_memory": false,
    "vram_gb": null
  }
]
)json";
  EXPECT_EQ(format_json_document(sys["gpus"]), expected);
}

TEST(FitObject, LabelsRoundingAndSortedKeys) {
  // Neither moe_offloaded_gb nor installed belongs to the summary.
  const std::string expected = R"json({
  "best_quant": "Q3_K_M",
  "category": "聊天",
  "context_length": 32768,
  "estimated_tps": 11.3,
  "fit_level": "勉强",
  "gguf_sources": [
    {
      "provider": "TheBloke",
      "repo": "TheBloke/Mixtral-8x7B-Instruct-v0.1-GGUF"
    },
    {
      "provider": "bartowski",
      "repo": "bartowski/Mixtral-8x7B-Instruct-v0.1-GGUF"
    }
  ],
  "is_moe": true,
  "memory_available_gb": 16.0,
  "memory_required_gb": 14.5,
  "name": "mistralai/Mixtral-8x7B-Instruct-v0.1",
  "notes": [
    "MoE: 2/8 experts active in VRAM (14.5 GB) at Q8_0",
    "Inactive experts offloaded to system RAM (34.5 GB)"
  ],
  "parameter_count": "46.7B",
  "params_b": 46.7,
  "provider": "Mistral AI",
  "release_date": "2023-12-11",
  "run_mode": "MoE",
  "runtime": "llama.cpp",
  "runtime_label": "llama.cpp",
  "score": 71.3,
  "score_components": {
    "context": 100.0,
    "fit": 60.0,
    "quality": 88.0,
    "speed": 41.5
  },
  "use_case": "Instruction following, chat",
  "utilization_pct": 90.6
}
)json";
  EXPECT_EQ(format_json_document(fit_json(moe_fit())), expected);
}

TEST(FitObject, PerfectDenseModelWithoutDateAndInfiniteUtilization) {
  FitResult r = dense_fit();
  // JSON has no infinity, so the written document must carry null. The check below therefore reads
  // the text, because a tree can still hold the non-finite number.
  r.utilization_pct = std::numeric_limits<double>::infinity();
  nlohmann::json j = fit_json(r);
  EXPECT_EQ(j["fit_level"], "完美");
  EXPECT_EQ(j["run_mode"], "GPU");
  EXPECT_EQ(j["release_date"], nullptr);
  EXPECT_EQ(j["gguf_sources"], nlohmann::json::array());
  EXPECT_EQ(j["memory_required_gb"], 8.58);
  EXPECT_EQ(j["estimated_tps"], 52.3);
  EXPECT_EQ(j["params_b"], 7.62);
  const std::string text = format_json_document(j);
  EXPECT_NE(text.find("\"utilization_pct\": null"), std::string::npos) << text;
  // On the command line both keys carry the label; the default form of fit_json is the command
  // line's.
  for (auto [runtime, label] :
       {std::pair{InferenceRuntime::Mlx, "MLX"}, std::pair{InferenceRuntime::Vllm, "vLLM"}}) {
    r.runtime = runtime;
    EXPECT_EQ(fit_json(r)["runtime"], label);
    EXPECT_EQ(fit_json(r)["runtime_label"], label);
  }
}

TEST(FitsDocument, ModelsBeforeSystem) {
  const SystemProfile p = cpu_machine(16.0, 4);
  const std::string empty = format_json_document(fits_document({}, p));
  // rfind with position 0 can match only at the start, so this is a prefix test: an empty list
  // must still write "models" as [], ahead of "system".
  EXPECT_EQ(
      empty.rfind("{\n  \"models\": [],\n  \"system\": {\n    \"available_ram_gb\": 16.0,", 0), 0u)
      << empty;
  // The mixture model is passed first and must stay first: the document keeps the caller's order
  // and does not rank.
  nlohmann::json doc = fits_document({moe_fit(), dense_fit()}, p);
  ASSERT_EQ(doc["models"].size(), 2u);
  EXPECT_EQ(doc["models"][0]["name"], "mistralai/Mixtral-8x7B-Instruct-v0.1");
  EXPECT_EQ(doc["models"][1]["name"], "Qwen/Qwen2.5-7B-Instruct");
}

TEST(DiffDocument, FullRecordsSystemFirst) {
  SystemProfile p = gpu_machine("NVIDIA GeForce RTX 4090", 23.994, 2);
  // ordered_json keeps the keys as they stand in the text. A plain json would sort them, put
  // "models" before "system" and hide the order under test.
  auto doc = nlohmann::ordered_json::parse(diff_json_text(p, {dense_fit(), moe_fit()}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"system", "models"}));
  // The total is the VRAM of one card times the count, 23.994 * 2 = 47.988, with no rounding to
  // 47.99.
  EXPECT_EQ(doc["system"]["total_gpu_vram_gb"], 23.994 * 2);
  EXPECT_EQ(doc["system"]["backend"], "Cuda");
  ASSERT_EQ(doc["models"].size(), 2u);
  const auto& first = doc["models"][0];
  EXPECT_EQ(first.begin().key(), "model");
  EXPECT_EQ(first["model"]["name"], "Qwen/Qwen2.5-7B-Instruct");
  EXPECT_EQ(first["fit_level"], "Perfect");
  EXPECT_EQ(first["memory_required_gb"], 8.579376);  // unrounded
  EXPECT_EQ(doc["models"][1]["moe_offloaded_gb"], 18.25764775276184);
  EXPECT_EQ(doc["models"][1]["run_mode"], "MoeOffload");
}

}  // namespace
}  // namespace vantor
