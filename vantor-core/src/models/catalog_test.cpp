/*
 * Pins down the catalog's behaviour from outside. Tables of small cases go through the helpers
 * that size, classify and search models, and whole documents go through parse_catalog, both ones
 * it must accept and ones it must refuse. named() makes bare records for the helper tests, while
 * kSmallCatalog feeds the tests for parsing defaults, searching and record writing, so a change to
 * that text touches several expectations at once. The tests share no other data and need no
 * particular order.
 */
#include "models/catalog.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "record_trees.hpp"

namespace vantor {
namespace {

CatalogModel named(std::string name, std::string use_case = "General purpose") {
  CatalogModel e;
  e.name = std::move(name);
  e.use_case = std::move(use_case);
  return e;
}

// A raw count wins over the text and is divided by 10^9. Otherwise the text is trimmed and its
// suffix read in either case, so "  1.5b " gives 1.5 and "350M" gives 0.35. Unreadable texts
// differ by suffix: "abcM" gives 0.0, while "abcB", "80K" and blank text fall back to 7.0.
TEST(ParamsBillions, FromRawCountOrSizeText) {
  struct Case {
    std::optional<std::uint64_t> raw;
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {8030261248ULL, "ignored", 8.030261248},
      {std::nullopt, "  1.5b ", 1.5},
      {std::nullopt, "350M", 0.35},
      {std::nullopt, "abcM", 0.0},
      {std::nullopt, "abcB", 7.0},
      {std::nullopt, "80K", 7.0},
      {std::nullopt, "", 7.0},
      {std::nullopt, "   ", 7.0},
      {std::nullopt, "70B", 70.0},
  };
  for (const auto& c : cases) {
    CatalogModel e;
    e.parameters_raw = c.raw;
    e.parameter_count = c.text;
    // Compared within a few units in the last place, since 0.35 has no exact double and depends on
    // how it was computed.
    EXPECT_DOUBLE_EQ(params_billions(e), c.expected) << "'" << c.text << "'";
  }
}

TEST(MlxNames, DistinguishBuildSuffixFromPrefix) {
  struct Case {
    const char* name;
    // True when `-mlx` ends the name or another dash follows it, in any letter case.
    bool is_mlx;
    // True when `-mlx` stands anywhere, even with more letters after it, as in `org/Model-MLX4`.
    bool mentions;
  };
  // The owner `mlx-community/` counts for neither test, as no dash comes before its `mlx`. In
  // `a-mlxb-Mlx` the first `-mlx` fails the suffix test and the last one passes, so a search must
  // not give up at the first hit.
  const Case cases[] = {
      {"org/Model-MLX", true, true},
      {"mlx-community/Qwen2.5-7B-Instruct-mlx-4bit", true, true},
      {"mlx-community/Llama-3.2-3B-Instruct-4bit", false, false},
      {"org/Model-MLX4", false, true},
      {"org/Model-MLX-4bit", true, true},
      {"org/plain-model", false, false},
      {"-mlx", true, true},
      {"-ml", false, false},
      {"", false, false},
      {"a-mlxb-Mlx", true, true},
      {"Ünï-MLX", true, true},
      {"Ünï-mlxé", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_mlx_model(named(c.name)), c.is_mlx) << c.name;
    EXPECT_EQ(mentions_mlx(named(c.name)), c.mentions) << c.name;
  }
  // Random names from the letters that matter: the tests answer as their
  // definitions on the lower- and upper-cased name do.
  std::mt19937 rng(5);
  // The letters outside ASCII take several bytes each, so a position in the re-cased name need not
  // be the same position in the original.
  const std::string letters[] = {"-", "m", "l", "x", "M", "L", "X", "a", "é", "\xe2\x84\xaa"};
  for (int n = 0; n < 20000; ++n) {
    std::string name;
    // Zero to nine letters, so a name can be empty, too short to hold `-mlx`, or long enough to
    // hold it twice.
    for (int i = std::uniform_int_distribution<int>(0, 9)(rng); i > 0; --i)
      name += letters[std::uniform_int_distribution<std::size_t>(0, std::size(letters) - 1)(rng)];
    const std::string lower = to_lower(name);
    // Both expectations re-case the whole name and search the copy. That is the plain definition,
    // which the functions must match however they compare.
    EXPECT_EQ(is_mlx_model(named(name)), contains(lower, "-mlx-") || lower.ends_with("-mlx"))
        << name;
    EXPECT_EQ(mentions_mlx(named(name)), contains(to_upper(name), "-MLX")) << name;
  }
}

TEST(InferCapabilities, FromNameAndUseCase) {
  using C = Capability;
  struct Case {
    const char* name;
    const char* use_case;
    // What the entry states itself; the expected list starts with these, in the same order.
    std::vector<C> declared;
    std::vector<C> expected;
  };
  // A `-vl` in the name means vision, but `org/vl-model` has no dash before its `vl` and gets
  // nothing. The Llama 3 base model gets tool use only once its use case mentions tool calling,
  // while the instruct one gets it from its name.
  const Case cases[] = {
      {"org/Qwen2-VL", "General purpose", {}, {C::Vision}},
      {"org/model-vl-7b", "General purpose", {}, {C::Vision}},
      {"llava-hf/llava-1.5-7b-hf", "General purpose", {}, {C::Vision}},
      {"org/plain", "Multimodal chat", {}, {C::Vision}},
      {"meta-llama/Meta-Llama-3-8B-Instruct", "Chat", {}, {C::ToolUse}},
      {"meta-llama/Meta-Llama-3-8B", "Base model", {}, {}},
      {"meta-llama/Meta-Llama-3-8B", "Base model with tool calling", {}, {C::ToolUse}},
      {"org/Pixtral-12B", "Chat", {C::ToolUse}, {C::ToolUse, C::Vision}},
      {"org/Qwen3-8B", "General", {C::Vision}, {C::Vision, C::ToolUse}},
      {"org/vl-model", "General purpose", {}, {}},
  };
  for (const auto& c : cases) {
    CatalogModel e = named(c.name, c.use_case);
    e.capabilities = c.declared;
    // Comparing vectors checks the order too: Pixtral declares tool use, so the inferred vision
    // must come after it.
    EXPECT_EQ(infer_capabilities(e), c.expected) << c.name;
  }
}

// Three entries that differ where the tests look. The first leaves the optional keys out; the
// second sets several, with a null date and a format other than the default. The third has `llama`
// only in its provider and writes its size as `8.0B`, which a search for `8B` must miss.
const char* kSmallCatalog = R"([
  {"name": "meta-llama/Llama-3.1-8B-Instruct", "provider": "Meta", "parameter_count": "8B",
   "min_ram_gb": 5, "recommended_ram_gb": 8, "quantization": "Q4_K_M",
   "context_length": 131072, "use_case": "Chat", "pipeline_tag": "text-generation"},
  {"name": "Qwen/Qwen2.5-7B", "provider": "Alibaba", "parameter_count": "7.6B",
   "parameters_raw": 7615616512, "min_ram_gb": 4.3, "recommended_ram_gb": 7.1,
   "min_vram_gb": 3.9, "quantization": "Q4_K_M", "context_length": 32768,
   "use_case": "General", "release_date": null, "format": "awq",
   "is_moe": false, "gguf_sources": [{"repo": "Qwen/Qwen2.5-7B-GGUF", "provider": "Qwen"}]},
  {"name": "org/Tiny-8.0B", "provider": "Llama Makers", "parameter_count": "8.0B",
   "min_ram_gb": 5, "recommended_ram_gb": 8, "quantization": "Q4_K_M",
   "context_length": 2048, "use_case": "Chat"}
])";

TEST(ParseCatalog, DefaultsForAbsentKeysAndNullDate) {
  auto models = parse_catalog(kSmallCatalog).value();
  // Stops the test on a wrong count, since the indexing below would run past the end.
  ASSERT_EQ(models.size(), 3u);
  EXPECT_FALSE(models[0].is_moe);
  EXPECT_TRUE(models[0].gguf_sources.empty());
  EXPECT_EQ(models[0].format, ModelFormat::Gguf);
  EXPECT_FALSE(models[0].parameters_raw);
  // The key is present here but null, which must leave the optional empty just as a missing key
  // does.
  EXPECT_FALSE(models[1].release_date);
  EXPECT_EQ(models[1].format, ModelFormat::Awq);
  ASSERT_EQ(models[1].gguf_sources.size(), 1u);
  EXPECT_EQ(models[1].gguf_sources[0].provider, "Qwen");
  // Inferred on load: "llama-3" plus "instruct" in the name.
  EXPECT_EQ(models[0].capabilities, std::vector<Capability>{Capability::ToolUse});
}

TEST(ParseCatalog, RejectsSchemaViolations) {
  // After two texts that are not arrays, each document is one otherwise valid entry with a single
  // fault, so a refusal can be traced to it. The context length 4294967296 is one more than 32
  // bits can hold, and the negative sizes cover numbers as well as the size text.
  const char* bad[] = {
      "not json",
      "{}",
      R"([{"provider": "x", "parameter_count": "1B", "min_ram_gb": 1, "recommended_ram_gb": 1,
          "quantization": "Q4_K_M", "context_length": 1, "use_case": "x"}])",
      R"([{"name": "a/b", "provider": "x", "parameter_count": "1B", "min_ram_gb": "1",
          "recommended_ram_gb": 1, "quantization": "Q4_K_M", "context_length": 1,
          "use_case": "x"}])",
      R"([{"name": "a/b", "provider": "x", "parameter_count": "1B", "min_ram_gb": 1,
          "recommended_ram_gb": 1, "quantization": "Q4_K_M", "context_length": 4294967296,
          "use_case": "x"}])",
      R"([{"name": "a/b", "provider": "x", "parameter_count": "1B", "min_ram_gb": 1,
          "recommended_ram_gb": 1, "quantization": "Q4_K_M", "context_length": 1,
          "use_case": "x", "capabilities": ["audio"]}])",
      R"([{"name": "a/b", "provider": "x", "parameter_count": "1B", "min_ram_gb": 1,
          "recommended_ram_gb": 1, "quantization": "Q4_K_M", "context_length": 1,
          "use_case": "x", "format": "onnx"}])",
      R"([{"name": "a/b", "provider": "x", "parameter_count": "1B", "min_ram_gb": 1,
          "recommended_ram_gb": 1, "quantization": "Q4_K_M", "context_length": -1,
          "use_case": "x"}])",
      // Negative memory sizes (found by fuzzing).
      R"([{"name": "a/b", "provider": "x", "parameter_count": "1B", "min_ram_gb": -1,
          "recommended_ram_gb": 1, "quantization": "Q4_K_M", "context_length": 1,
          "use_case": "x"}])",
      R"([{"name": "a/b", "provider": "x", "parameter_count": "1B", "min_ram_gb": 1,
          "recommended_ram_gb": -6.3, "quantization": "Q4_K_M", "context_length": 1,
          "use_case": "x"}])",
      R"([{"name": "a/b", "provider": "x", "parameter_count": "1B", "min_ram_gb": 1,
          "recommended_ram_gb": 1, "min_vram_gb": -0.5, "quantization": "Q4_K_M",
          "context_length": 1, "use_case": "x"}])",
      R"([{"name": "a/b", "provider": "x", "parameter_count": "-07B", "min_ram_gb": 1,
          "recommended_ram_gb": 1, "quantization": "Q4_K_M", "context_length": 1,
          "use_case": "x"}])",
      R"([{"name": "a/b", "provider": "x", "parameter_count": "-5M", "min_ram_gb": 1,
          "recommended_ram_gb": 1, "quantization": "Q4_K_M", "context_length": 1,
          "use_case": "x"}])",
  };
  for (const char* text : bad) {
    auto parsed = parse_catalog(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // Schema faults must name a position just as syntax errors do, so that the entry can be found
    // in a long file.
    EXPECT_NE(parsed.message().find(" at line "), std::string::npos) << parsed.message();
  }
}

// Syntax the reader must refuse even where the schema would not care.
TEST(ParseCatalog, RejectsMalformedJson) {
  // A valid entry without its closing brace, so that each case can add members to it or end it
  // wrongly.
  const std::string entry = R"({"name": "a/b", "provider": "x", "parameter_count": "1B",
      "min_ram_gb": 1, "recommended_ram_gb": 1, "quantization": "Q4_K_M",
      "context_length": 1, "use_case": "x")";
  // Several faults sit in `extra`, a key the schema does not know: a lone surrogate, a number with
  // a leading zero, and a hundred nested arrays, which are valid JSON and refused for their depth
  // alone. Skipped values must therefore be checked as strictly as the ones that are read.
  const std::string bad[] = {
      "[" + entry + "}] trailing",
      "[" + entry + ", \"name\": \"dup\"}]",
      "[" + entry + ", \"extra\": \"\\ud800\"}]",
      "[" + entry + ", \"extra\": " + std::string(100, '[') + std::string(100, ']') + "}]",
      "[" + entry + ", \"extra\": 01}]",
      "[" + entry + ", \"use_case\": \"bad \xff byte\"}]",
      "[" + entry + "},]",
      "[" + entry + "}",
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_catalog(text).ok()) << text;
}

TEST(ParseCatalog, DecodesEscapesAndSkipsUnknownValues) {
  auto models = parse_catalog(R"([{"name": "a/caf\u00e9-\ud83d\ude00", "provider": "x\ty",
      "parameter_count": "1B", "min_ram_gb": 1.5e0, "recommended_ram_gb": 2,
      "quantization": "Q4_K_M", "context_length": 4294967295, "use_case": "x",
      "_discovered": {"nested": [1, -2.5, true, null, "s"]}, "hf_likes": -3}])")
                    .value();
  // One model also means that `_discovered`, with its nested values, and the negative `hf_likes`
  // were skipped without a complaint.
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].name, "a/caf\u00e9-\U0001F600");
  EXPECT_EQ(models[0].provider, "x\ty");
  // 1.5 is exact in binary, so plain equality holds.
  EXPECT_EQ(models[0].min_ram_gb, 1.5);
  EXPECT_EQ(models[0].context_length, 4294967295u);
}

TEST(FindModels, MatchesNameProviderOrSizeTextInCatalogOrder) {
  auto models = parse_catalog(kSmallCatalog).value();
  auto names = [&](std::string_view q) {
    std::vector<std::string> out;
    // Names are collected in the order the results come, so the comparisons below check order as
    // well as content.
    for (const auto* m : find_models(models, q)) out.push_back(m->name);
    return out;
  };
  using V = std::vector<std::string>;
  // An empty query matches every entry.
  EXPECT_EQ(names(""), (V{"meta-llama/Llama-3.1-8B-Instruct", "Qwen/Qwen2.5-7B", "org/Tiny-8.0B"}));
  // "8B" hits the size text "8B" and the name "...-8B-..."; "8.0B" contains no "8b".
  EXPECT_EQ(names("8B"), (V{"meta-llama/Llama-3.1-8B-Instruct"}));
  // The first entry matches by name, the third only by its provider `Llama Makers`.
  EXPECT_EQ(names("LLAMA"), (V{"meta-llama/Llama-3.1-8B-Instruct", "org/Tiny-8.0B"}));
  EXPECT_EQ(names("alibaba"), (V{"Qwen/Qwen2.5-7B"}));
  EXPECT_TRUE(names("zzzz").empty());
  // İ lower-cases to i with a combining dot, which no name holds.
  EXPECT_TRUE(names("\u0130").empty());
}

TEST(ModelRecord, EveryRecordKeyInDocumentOrder) {
  auto models = parse_catalog(kSmallCatalog).value();
  // The first entry has neither a raw count nor a release date, so its record shows that absent
  // values are written as null and keep their keys.
  auto j = testkit::written_model_record(models[0]);
  std::vector<std::string> keys;
  // This checks order because an ordered document iterates in insertion order, where nlohmann's
  // default json sorts by key.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, testkit::model_record_keys());
  EXPECT_EQ(keys.size(), 18u);  // the schema's eighteen; the runtimes' fields are not among them
  EXPECT_TRUE(j["parameters_raw"].is_null());
  EXPECT_TRUE(j["release_date"].is_null());
  // The entry states neither a format nor capabilities; the default and the inferred value are
  // written out all the same.
  EXPECT_EQ(j["format"], "gguf");
  EXPECT_EQ(j["capabilities"], nlohmann::ordered_json::array({"tool_use"}));
}

}  // namespace
}  // namespace vantor
