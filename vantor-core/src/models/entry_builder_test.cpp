// Catalog entries built from what the hub says, and the user file they go into.

#include "models/entry_builder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_http_server.hpp"
#include "providers/hub_repo.hpp"
#include "scoped_env.hpp"

namespace vantor {
namespace {

// Later than every release date in the catalog, so that its entries pass.
constexpr std::chrono::year_month_day kToday{std::chrono::year{2030}, std::chrono::month{1},
                                             std::chrono::day{1}};

// Loaded on the first call and kept until the program ends, so the tests share one list and a
// pointer into it, such as `known` further down, stays valid.
const std::vector<CatalogModel>& catalog() {
  static const std::vector<CatalogModel> models = load_catalog().value();
  return models;
}

// The generator of the embedded catalog worked these out on its own; the
// program's rule must give the same figures for every entry.
TEST(EntryBuilder, MemoryAndSizeRulesAgreeWithEveryEmbeddedEntry) {
  for (const auto& m : catalog()) {
    // The assertion guards the dereference on the next line, and a missing raw count ends the
    // whole test at that entry.
    ASSERT_TRUE(m.parameters_raw) << m.name;
    auto mem = catalog_memory_fields(*m.parameters_raw, m.quantization);
    ASSERT_TRUE(mem) << m.name << ": " << m.quantization;
    // The doubles are compared exactly, with no tolerance. That holds only while both sides round
    // to one decimal in the same way, so a change in rounding shows up here as a difference of
    // 0.1.
    EXPECT_EQ(mem->min_ram_gb, m.min_ram_gb) << m.name;
    EXPECT_EQ(mem->recommended_ram_gb, m.recommended_ram_gb) << m.name;
    // An entry without a GPU figure becomes -1, which no computed size can equal, so a missing
    // value fails instead of being skipped.
    EXPECT_EQ(mem->min_vram_gb, m.min_vram_gb.value_or(-1)) << m.name;
    EXPECT_EQ(size_text(*m.parameters_raw), m.parameter_count) << m.name;
  }
}

TEST(EntryBuilder, ParameterCountsAsPeopleWriteThem) {
  // Outer spaces and the letter case of the suffix do not matter. A plain number must be whole, so
  // "7.6" without a suffix is refused. "2000T" would be 2e15, which fits in 64 bits but is still
  // refused, so the parser has a limit of its own. "nanB" guards against a number reader that
  // accepts "nan".
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"7615616512", 7615616512}, {"7.6B", 7600000000},   {"350M", 350000000},
      {"1T", 1000000000000},      {" 3.3b ", 3300000000}, {"80K", 80000},
      {"7.6", std::nullopt},      {"B", std::nullopt},    {"-2B", std::nullopt},
      {"2000T", std::nullopt},    {"nanB", std::nullopt}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_parameter_count(text), expected) << text;
}

TEST(EntryBuilder, ConfigurationsOfTheCommonShapes) {
  struct Case {
    const char* what;
    const char* config;
    // Fields a row does not name stay empty, and two empty optionals compare equal, so each row
    // also checks that nothing extra is reported for the fields compared below.
    ModelConfigFacts expected;
  };
  // Where `head_dim` is not stated, it is the hidden size divided by the heads: 4096 / 32, 2048 /
  // 16, 3584 / 28 and 5120 / 40 all give 128. In the nested case the vision part's hidden size of
  // 1024 must not be used, and an expert count of 0 must read as no experts at all.
  const Case cases[] = {
      {"grouped-query attention, head size from the hidden size",
       R"({"model_type":"llama","max_position_embeddings":131072,"num_hidden_layers":32,
           "num_attention_heads":32,"num_key_value_heads":8,"hidden_size":4096})",
       {.context = 131072, .layers = 32, .heads = 32, .kv_heads = 8, .head_dim = 128}},
      {"multi-head attention: no key/value count means one per head",
       R"({"n_positions":2048,"n_layer":24,"n_head":16,"n_embd":2048})",
       {.context = 2048, .layers = 24, .heads = 16, .kv_heads = 16, .head_dim = 128}},
      {"a sliding window every layer uses",
       R"({"model_type":"mistral","max_position_embeddings":32768,"num_hidden_layers":32,
           "num_attention_heads":32,"num_key_value_heads":8,"head_dim":128,"sliding_window":4096})",
       {.context = 32768,
        .layers = 32,
        .heads = 32,
        .kv_heads = 8,
        .head_dim = 128,
        .sliding_window = 4096}},
      {"a window that is switched off",
       R"({"model_type":"qwen2","max_position_embeddings":32768,"num_hidden_layers":28,
           "num_attention_heads":28,"num_key_value_heads":4,"hidden_size":3584,
           "sliding_window":131072,"use_sliding_window":false})",
       {.context = 32768, .layers = 28, .heads = 28, .kv_heads = 4, .head_dim = 128}},
      {"windowed and full layers interleaved: no single window",
       R"({"model_type":"gemma2","max_position_embeddings":8192,"num_hidden_layers":42,
           "num_attention_heads":16,"num_key_value_heads":8,"head_dim":256,"sliding_window":4096})",
       {.context = 8192, .layers = 42, .heads = 16, .kv_heads = 8, .head_dim = 256}},
      {"mixture of experts",
       R"({"max_position_embeddings":32768,"num_hidden_layers":32,"num_attention_heads":32,
           "num_key_value_heads":8,"hidden_size":4096,"num_local_experts":8,"num_experts_per_tok":2})",
       {.context = 32768,
        .layers = 32,
        .heads = 32,
        .kv_heads = 8,
        .head_dim = 128,
        .experts = 8,
        .experts_per_token = 2}},
      {"a multimodal model with its text model nested",
       R"({"model_type":"llava","vision_config":{"hidden_size":1024},
           "text_config":{"max_position_embeddings":4096,"num_hidden_layers":40,
             "num_attention_heads":40,"hidden_size":5120,"n_routed_experts":0}})",
       {.context = 4096,
        .layers = 40,
        .heads = 40,
        .kv_heads = 40,
        .head_dim = 128,
        .vision = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = read_model_config(c.config);
    ASSERT_TRUE(f) << f.message();
    EXPECT_EQ(f->context, c.expected.context);
    EXPECT_EQ(f->layers, c.expected.layers);
    EXPECT_EQ(f->heads, c.expected.heads);
    EXPECT_EQ(f->kv_heads, c.expected.kv_heads);
    EXPECT_EQ(f->head_dim, c.expected.head_dim);
    EXPECT_EQ(f->sliding_window, c.expected.sliding_window);
    EXPECT_EQ(f->experts, c.expected.experts);
    EXPECT_EQ(f->experts_per_token, c.expected.experts_per_token);
    EXPECT_EQ(f->vision, c.expected.vision);
  }
  // Valid JSON that is not an object is refused, as is text that breaks off.
  EXPECT_FALSE(read_model_config("[1]"));
  EXPECT_FALSE(read_model_config("{"));
}

TEST(EntryBuilder, WhatTheHubDoesNotSayIsAskedForByItsOption) {
  // These facts and `dense` together are enough for an entry, so a row below fails only through
  // what it takes away or gets wrong.
  const HubRepoFacts hub{7000000000, "text-generation", {"config.json"}};
  const ModelConfigFacts dense{.context = 8192, .layers = 32, .kv_heads = 8, .head_dim = 128};
  ModelConfigFacts moe = dense;
  moe.experts = 64;
  moe.experts_per_token = 8;
  struct Case {
    const char* what;
    std::string repo;
    HubRepoFacts hub;
    std::optional<ModelConfigFacts> config;
    EntryChoices choices;
    // Only a part of the message is compared, mostly the option's name, so the wording around it
    // may change freely.
    std::string error_part;
  };
  // Rows that are not about the maker use the owner "Qwen", which the catalog knows; otherwise a
  // missing provider could be reported in place of the expected error. The date 2999-01-01 counts
  // as future against the fixed `kToday` of 2030, not against the machine's clock.
  const Case cases[] = {
      {"unknown owner", "nobody-knows/Model-7B", hub, dense, {}, "--provider"},
      {"no parameter total", "Qwen/New-7B", {}, dense, {}, "--params"},
      {"no context", "Qwen/New-7B", hub, std::nullopt, {}, "--context"},
      {"experts without active parameters", "Qwen/New-MoE", hub, moe, {}, "--active-params"},
      {"active parameters on a dense model",
       "Qwen/New-7B",
       hub,
       dense,
       {.active_parameters = 1000},
       "no experts"},
      {"not a repository id", "../etc", hub, dense, {}, "not a model-hub repository id"},
      {"a quantization the catalog cannot size",
       "Qwen/New-7B",
       hub,
       dense,
       {.quantization = "IQ2_XS"},
       "--quant"},
      {"a release date in the future",
       "Qwen/New-7B",
       hub,
       dense,
       {.release_date = "2999-01-01"},
       "field `release_date`: in the future"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = build_catalog_entry(c.repo, c.hub, c.config, c.choices, catalog(), kToday);
    ASSERT_FALSE(e);
    EXPECT_NE(e.message().find(c.error_part), std::string::npos) << e.message();
  }

  // The same expert model that was refused above passes once its active parameters are given.
  auto built = build_catalog_entry("Qwen/New-MoE", hub, moe, {.active_parameters = 900000000},
                                   catalog(), kToday);
  ASSERT_TRUE(built) << built.message();
  EXPECT_EQ(built->provider, "Alibaba");  // the owner's other entries name the maker
  EXPECT_TRUE(built->is_moe);
  EXPECT_EQ(built->num_experts, 64u);
  EXPECT_EQ(built->active_experts, 8u);
  EXPECT_EQ(built->parameter_count, "7.0B");
  // The figure comes from the total of 7e9, not from the 9e8 active parameters, which would give
  // 0.5. It also uses 0.5 bytes per weight; the 0.58 that `bytes_per_param` returns for Q4_K_M
  // would give 4.2.
  EXPECT_EQ(built->min_vram_gb, 3.6);  // 7e9 x 0.5 / 2^30 x 1.1 = 3.585...
  EXPECT_EQ(built->num_kv_heads, 8u);
}

TEST(EntryBuilder, ReAddingACatalogModelKeepsWhatOnlyTheCatalogKnows) {
  const CatalogModel* known = nullptr;
  // There is no break, so the last entry that qualifies is used. Expert models are left out
  // because the facts passed below carry no expert counts.
  for (const auto& m : catalog())
    if (!m.gguf_sources.empty() && m.release_date && !m.is_moe) known = &m;
  ASSERT_NE(known, nullptr);
  // The hub facts hold only the total and the configuration only the context, with no choices
  // made, so the release date and the GGUF sources can come only from the catalog's own entry of
  // that name.
  auto e = build_catalog_entry(known->name, {*known->parameters_raw, std::nullopt, {}},
                               ModelConfigFacts{.context = known->context_length}, {}, catalog(),
                               kToday);
  ASSERT_TRUE(e) << e.message();
  EXPECT_EQ(e->provider, known->provider);
  EXPECT_EQ(e->use_case, known->use_case);
  EXPECT_EQ(e->release_date, known->release_date);
  EXPECT_EQ(e->gguf_sources.size(), known->gguf_sources.size());
}

TEST(EntryBuilder, TheFileKeepsItsOtherEntriesAndTheirOrder) {
  CatalogModel e;
  e.name = "acme/B";
  e.provider = "Acme";
  e.parameter_count = "1.0B";
  e.quantization = "Q4_K_M";
  e.context_length = 4096;
  e.use_case = "x";
  auto names = [](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& item : nlohmann::json::parse(text)) out.push_back(item.value("name", "?"));
    return out;
  };
  // The middle name differs from "acme/B" only in letter case, so it is the one to be replaced.
  const std::string file =
      R"([{"name":"acme/A","x":1},{"name":"ACME/b","old":true},{"name":"acme/C"}])";
  auto replaced = catalog_file_with(file, e);
  ASSERT_TRUE(replaced);
  // The new entry takes the old one's position and brings its own spelling of the name.
  EXPECT_EQ(names(*replaced), (std::vector<std::string>{"acme/A", "acme/B", "acme/C"}));
  EXPECT_EQ(nlohmann::json::parse(*replaced)[0]["x"], 1);  // untouched entries keep unknown keys
  // The old entry is replaced as a whole, not merged key by key, so its extra key is gone.
  EXPECT_FALSE(nlohmann::json::parse(*replaced)[1].contains("old"));

  auto appended = catalog_file_with(std::string(R"([{"name":"acme/A"}])"), e);
  EXPECT_EQ(names(*appended), (std::vector<std::string>{"acme/A", "acme/B"}));
  EXPECT_EQ(names(*catalog_file_with(std::nullopt, e)), std::vector<std::string>{"acme/B"});
  EXPECT_FALSE(catalog_file_with(std::string("{\"name\":1}"), e));
  // The byte 0xff cannot occur in UTF-8, so the file is refused although its brackets and quotes
  // are in order.
  EXPECT_FALSE(catalog_file_with(std::string("[{\"name\":\"a\xff\"}]"), e));
}

TEST(HubRepo, AnswersTheHubGivesBecomeClearErrors) {
  // The server answers by path alone. Paths not listed get the 404 at the end, which
  // "acme/missing" and the requests for config.json rely on.
  testkit::FakeHttpServer hub([](const testkit::FakeRequest& r) {
    if (r.target == "/api/models/acme/private") return testkit::FakeResponse::json(401, "{}");
    if (r.target == "/api/models/acme/slow") {
      testkit::FakeResponse silent;
      silent.never_answer = true;
      return silent;
    }
    if (r.target == "/api/models/acme/garbage") return testkit::FakeResponse::json(200, "<html>");
    // Five MiB of spaces inside brackets is still valid JSON, so only the 4 MiB limit can refuse
    // it.
    if (r.target == "/api/models/acme/huge")
      return testkit::FakeResponse::json(200, "[" + std::string(5 << 20, ' ') + "]");
    // The redirect points to itself, so the fetch ends only because the number of redirects
    // followed is limited.
    if (r.target == "/api/models/acme/loop") {
      testkit::FakeResponse again = testkit::FakeResponse::json(302, "{}");
      again.headers.push_back({"Location", "/api/models/acme/loop"});
      return again;
    }
    if (r.target == "/api/models/acme/stuck") {
      testkit::FakeResponse stuck = testkit::FakeResponse::json(200, "{");
      stuck.chunks.push_back("}");
      stuck.stall_after = 1;
      return stuck;
    }
    if (r.target == "/api/models/acme/noconfig")
      return testkit::FakeResponse::json(200, R"({"siblings":[{"rfilename":"m.gguf"}]})");
    if (r.target == "/api/models/acme/lost-config")
      return testkit::FakeResponse::json(200, R"({"safetensors":{"total":5}})");
    return testkit::FakeResponse::json(404, "{}");
  });
  // This must be set before the first fetch, so that requests go to the fake server. Being
  // declared after the server, it is also destroyed before it.
  testkit::ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  // The last two names must fail the check of the id itself; had they been sent, the server's 404
  // would have produced the "no repository" message instead.
  const std::pair<std::string, std::string> cases[] = {
      {"acme/private", "private or gated; set HF_TOKEN"},
      {"acme/missing", "no repository 'acme/missing' on the hub"},
      {"acme/slow", "cannot read the page of 'acme/slow'"},
      {"acme/garbage", "is not what the hub sends"},
      // The answer itself failed under a status that is no error: its cause is said.
      {"acme/huge", "cannot read the page of 'acme/huge' from the hub at " + hub.url() +
                        ": the answer is larger than 4 MiB"},
      {"acme/loop", "redirects followed"},
      {"acme/stuck", "cannot read the page of 'acme/stuck' from the hub at " + hub.url() +
                         ": operation timed out"},
      {"acme/a b", "not a model-hub repository id"},
      {"acme/../x", "not a model-hub repository id"},
  };
  for (const auto& [repo, part] : cases) {
    // The 500 ms limit is what ends the "slow" and "stuck" cases, so each of them adds about that
    // long to the test.
    auto r = fetch_hub_repo(system_host(), repo, std::chrono::milliseconds(500));
    ASSERT_FALSE(r) << repo;
    EXPECT_NE(r.message().find(part), std::string::npos) << r.message();
  }
  auto no_config = fetch_hub_repo(system_host(), "acme/noconfig", std::chrono::milliseconds(500));
  ASSERT_TRUE(no_config) << no_config.message();
  EXPECT_FALSE(no_config->config_json);
  // A page without a file list: config.json is asked for, and its 404 means none.
  auto lost = fetch_hub_repo(system_host(), "acme/lost-config", std::chrono::milliseconds(500));
  ASSERT_TRUE(lost) << lost.message();
  EXPECT_FALSE(lost->config_json);
  // The missing configuration does not discard what the page did say.
  EXPECT_EQ(lost->facts.safetensors_total, 5u);
}

}  // namespace
}  // namespace vantor
