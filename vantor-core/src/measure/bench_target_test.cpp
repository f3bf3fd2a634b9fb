/*
 * Runs model resolution against a small made-up world of catalog entries, Ollama listings and file
 * names, so no runtime or disk is needed. The fixture builds that world afresh for each case, and
 * tables pair an input with the expected target or the exact error text. A separate table calls
 * the quantization parser directly.
 */
#include "measure/bench_target.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fit_fixtures.hpp"

namespace vantor {
namespace {

using testkit::dense_model;

// A catalog model with the Ollama tag its entry names.
CatalogModel tagged(std::string name, double params_b, std::string tag) {
  CatalogModel m = dense_model(std::move(name), params_b);
  m.ollama_tag = std::move(tag);
  return m;
}

struct Resolve : ::testing::Test {
  // The base Llama entry stands before the Instruct one and shares its tag, so simply taking the
  // first catalog match would fail the "llama3.1:8b" case.
  std::vector<CatalogModel> catalog = {
      tagged("meta-llama/Llama-3.1-8B", 8, "llama3.1:8b"),
      tagged("meta-llama/Llama-3.1-8B-Instruct", 8, "llama3.1:8b"),
      tagged("Qwen/Qwen2.5-7B-Instruct", 7, "qwen2.5:7b"),
      tagged("Qwen/Qwen2.5-14B-Instruct", 14, "qwen2.5:14b"),
  };
  // Only this path counts as an existing file. The /cache paths below are not in the set, so they
  // can be reached only by name.
  std::set<std::string> files = {"/models/custom.gguf"};
  // The result points at the fixture's catalog and its is_file captures `this`, so it must not
  // outlive the fixture.
  BenchWorld world() {
    BenchWorld w;
    w.catalog = &catalog;
    // Each entry serves a different rule: an exact tag, a ":latest" name outside the catalog, and
    // a longer build of a catalog tag. Qwen2.5-14B is left out so that it resolves to a file.
    w.ollama = std::vector<OllamaModelInfo>{
        {"llama3.1:8b", "Q4_K_M"}, {"phi4:latest", "Q4_K_M"}, {"qwen2.5:7b-instruct-q8_0", "Q8_0"}};
    w.gguf_files = {"/cache/Qwen2.5-14B-Instruct-Q5_K_M.gguf",
                    "/cache/Meta-Llama-3.1-8B-Instruct-IQ4_XS.gguf"};
    w.is_file = [this](const std::string& p) { return files.count(p) > 0; };
    return w;
  }
};

TEST_F(Resolve, EachWayOfNamingAModel) {
  struct Case {
    const char* text;
    std::optional<BenchRuntime> wanted;
    BenchRuntime runtime;
    const char* runtime_model;
    const char* model;  // empty: outside the catalog
    const char* quant;
  };
  const Case cases[] = {
      // Ollama's own names; a tag serves the instruct build, not the base one.
      {"llama3.1:8b", std::nullopt, BenchRuntime::Ollama, "llama3.1:8b",
       "meta-llama/Llama-3.1-8B-Instruct", "Q4_K_M"},
      {"phi4", std::nullopt, BenchRuntime::Ollama, "phi4:latest", "", "Q4_K_M"},
      // A catalog name through its tag, or a build of its tag.
      {"llama-3.1-8b-instruct", std::nullopt, BenchRuntime::Ollama, "llama3.1:8b",
       "meta-llama/Llama-3.1-8B-Instruct", "Q4_K_M"},
      {"qwen2.5-7b", std::nullopt, BenchRuntime::Ollama, "qwen2.5:7b-instruct-q8_0",
       "Qwen/Qwen2.5-7B-Instruct", "Q8_0"},
      // Not in Ollama: the downloaded file; asked for llama.cpp: the file too.
      {"qwen2.5-14b", std::nullopt, BenchRuntime::LlamaCpp,
       "/cache/Qwen2.5-14B-Instruct-Q5_K_M.gguf", "Qwen/Qwen2.5-14B-Instruct", "Q5_K_M"},
      {"llama-3.1-8b-instruct", BenchRuntime::LlamaCpp, BenchRuntime::LlamaCpp,
       "/cache/Meta-Llama-3.1-8B-Instruct-IQ4_XS.gguf", "meta-llama/Llama-3.1-8B-Instruct",
       "IQ4_XS"},
      // A path, and a downloaded file by part of its name.
      {"/models/custom.gguf", std::nullopt, BenchRuntime::LlamaCpp, "/models/custom.gguf", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = resolve_bench_target(c.text, c.wanted, world());
    // Stops the test before a failed result is dereferenced. It also ends the loop, so later rows
    // do not run; the trace names the row that failed.
    ASSERT_TRUE(t) << t.message();
    EXPECT_EQ(t->runtime, c.runtime);
    EXPECT_EQ(t->runtime_model, c.runtime_model);
    EXPECT_EQ(t->model ? t->model->name : "", c.model);
    EXPECT_EQ(t->quantization, c.quant);
  }
}

TEST_F(Resolve, ErrorsSayWhatToDo) {
  struct Case {
    const char* text;
    std::optional<BenchRuntime> wanted;
    ErrorKind kind;
    const char* message;
  };
  // The 14B file is in the cache, but asking for Ollama rules it out and leaves only the pull
  // hint. "llama-3.1" is part of two names and the full name of neither, hence ambiguous.
  // "mistral" falls through every step to the last error.
  const Case cases[] = {
      {"  ", std::nullopt, ErrorKind::Invalid, "the model cannot be empty"},
      {"/models/custom.gguf", BenchRuntime::Ollama, ErrorKind::Invalid,
       "/models/custom.gguf is a file: files are measured through llama.cpp (--runtime llamacpp)"},
      {"qwen2.5-14b", BenchRuntime::Ollama, ErrorKind::NotFound,
       "Qwen/Qwen2.5-14B-Instruct is not installed; get it with 'ollama pull qwen2.5:14b'"},
      {"llama-3.1", std::nullopt, ErrorKind::Ambiguous,
       "'llama-3.1' matches several models (meta-llama/Llama-3.1-8B, "
       "meta-llama/Llama-3.1-8B-Instruct); give a longer name"},
      {"mistral", std::nullopt, ErrorKind::NotFound, "no installed model matches 'mistral'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = resolve_bench_target(c.text, c.wanted, world());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.kind(), c.kind);
    EXPECT_EQ(t.message(), c.message);
  }
}

TEST(QuantizationInFileName, LongestNameBetweenSeparators) {
  struct Case {
    const char* path;
    const char* quant;
  };
  // The rows cover lower case after a dot, a longer name that contains a shorter one ("F16" in
  // "BF16"), and a quantization that appears only in the directory.
  const Case cases[] = {
      {"/m/Model-Q4_K_M.gguf", "Q4_K_M"},
      {"/m/model.q5_k_s.gguf", "Q5_K_S"},
      {"/m/Model-IQ3_XXS.gguf", "IQ3_XXS"},
      {"/m/Model-BF16.gguf", "BF16"},
      {"/m/Model-F16.gguf", "F16"},
      {"/m/Q4_K_M-dir/model.gguf", ""},
      {"/m/ModelQ8_0.gguf", ""},  // not between separators
  };
  for (const Case& c : cases) EXPECT_EQ(quantization_in_file_name(c.path), c.quant) << c.path;
}

}  // namespace
}  // namespace vantor
