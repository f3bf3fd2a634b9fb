/*
 * Checks how an installed copy of a catalogue model is found and what memory figures come from it,
 * using an in-memory file system and a fake HTTP server instead of real downloads. Each test
 * installs files or a server answer, asks find_installed_source which source wins, then passes the
 * same model and places to installed_model_figures. Installs are added step by step and checked in
 * between, so the order of the put and install calls is part of what is tested. The failure cases
 * keep two results apart: nothing installed gives NotFound, while an installed but unreadable
 * model gives Failed.
 */
#include "gguf/installed_model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "fake_http_server.hpp"
#include "fit_fixtures.hpp"
#include "gguf_shapes.hpp"
#include "memory_host.hpp"
#include "models/quantization.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using testkit::FakeHttpServer;
using testkit::FakeRequest;
using testkit::FakeResponse;

CatalogModel llama_8b() {
  CatalogModel m = testkit::dense_model("meta-llama/Llama-3.1-8B-Instruct", 8.030261248);
  m.context_length = 131072;
  m.ollama_tag = "llama3.1:8b";  // as its catalog entry names it
  return m;
}

// gtest builds a new fixture for each test, so files put on the host by one test are not seen by
// the next.
struct Installed : ::testing::Test {
  testkit::MemoryHost host;
  const std::string gguf = "/home/u/.cache/vantor/models";
  const std::string ollama = "/home/u/.ollama/models";
  void SetUp() override {
    host.add_dir(gguf);
    host.add_dir(ollama);
  }
  // Only the bytes the writer produced are stored, while the file reports its full size, so models
  // of several gigabytes cost the test little memory.
  void put(const testkit::GgufWriter& w, const std::string& path) {
    host.add_sparse_file(path, w.written(), w.file_size());
  }
  // The last field is left empty, meaning the set of installed Ollama names is not known; the
  // server test later sets it to a known, empty set.
  InstalledPlaces places() const { return {gguf, ollama, {"http://127.0.0.1:9"}, std::nullopt}; }
};

TEST_F(Installed, DownloadedFileFirstWithTheCatalogEstimateBeside) {
  const auto model = llama_8b();
  const auto system = testkit::gpu_machine("RTX 4090", 24.0);
  EXPECT_EQ(installed_model_figures(host, model, places(), system, 8192).kind(),
            ErrorKind::NotFound);

  // Files the rule also takes for this model: one whose name is part of the
  // model's, one containing it, and then one named for the model.
  put(testkit::shape_writer(testkit::llama31_70b()), gguf + "/llama.gguf");
  // Each file is added beside the earlier ones, so every check shows the closer name taking over
  // while the weaker matches are still there.
  EXPECT_EQ(find_installed_source(host, model, places())->path, gguf + "/llama.gguf");
  put(testkit::shape_writer(testkit::llama31_8b()),
      gguf + "/llama-3.1-8b-instruct-abliterated.gguf");
  EXPECT_EQ(find_installed_source(host, model, places())->path,
            gguf + "/llama-3.1-8b-instruct-abliterated.gguf");
  put(testkit::shape_writer(testkit::llama31_8b()), gguf + "/Llama-3.1-8B-Instruct-Q4_K_M.gguf");
  auto source = find_installed_source(host, model, places());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->path, gguf + "/Llama-3.1-8B-Instruct-Q4_K_M.gguf");

  auto figures = installed_model_figures(host, model, places(), system, 8192);
  ASSERT_TRUE(figures) << figures.message();
  EXPECT_EQ(figures->source, source->path);
  EXPECT_EQ(figures->figures.context, 8192u);
  EXPECT_EQ(figures->figures.memory_bytes, 6601105664u);  // as in memory_figures_test
  // The 6601105664 bytes are about 6.1 GiB, well under the 24 of this card, so gpu_layers takes
  // its early return and reports every layer.
  EXPECT_EQ(figures->figures.gpu_layers, 32u);
  EXPECT_EQ(figures->catalog_quantization, "Q4_K_M");
  EXPECT_DOUBLE_EQ(figures->catalog_estimate_gb, estimate_memory_gb(model, "Q4_K_M", 8192));
}

TEST_F(Installed, OllamaModelUnderTheCatalogTag) {
  const auto model = llama_8b();  // tag llama3.1:8b
  const auto system = testkit::cpu_machine(64);
  // The manifest names the blob as sha256:<digest> and the blob file is called sha256-<digest>.
  // Every tag uses the same digest, so repeated calls rewrite one blob and differ only in the
  // manifest.
  auto install = [&](const std::string& tag) {
    fs::path manifest = fs::path(ollama) / "manifests/registry.ollama.ai/library/llama3.1" / tag;
    const std::string digest(64, 'd');
    host.add_file(manifest.string(),
                  nlohmann::json{{"layers",
                                  {{{"mediaType", "application/vnd.ollama.image.model"},
                                    {"digest", "sha256:" + digest}}}}}
                      .dump());
    put(testkit::shape_writer(testkit::llama31_8b()),
        (fs::path(ollama) / "blobs" / ("sha256-" + digest)).string());
  };
  install("70b");  // another size: not this model
  EXPECT_FALSE(find_installed_source(host, model, places()));
  // The longer tag goes in before the exact one, so the expected llama3.1:8b shows that the
  // catalogue tag wins over a variant already present.
  install("8b-instruct-q8_0");
  install("8b");
  auto source = find_installed_source(host, model, places());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind, ModelSource::Kind::Ollama);
  EXPECT_EQ(source->name, "llama3.1:8b");

  auto figures = installed_model_figures(host, model, places(), system, 131072);
  ASSERT_TRUE(figures) << figures.message();
  EXPECT_EQ(figures->source, "ollama:llama3.1:8b");
  EXPECT_FALSE(figures->figures.gpu_memory_bytes);
  // The answer equals the catalogue's full context length: memory is not the limit here, the upper
  // bound of the search is.
  EXPECT_EQ(figures->figures.max_context_memory, 131072u);
}

TEST_F(Installed, OllamaServerWhenItsFolderIsNotReadable) {
  // The interface passes the set it has; the server's /api/show answers.
  FakeHttpServer server([](const FakeRequest& r) {
    // Only the listing succeeds. Every other request gets a 500, so the model can be found by name
    // but its details cannot be read.
    if (r.target == "/api/tags")
      return FakeResponse::json(200, R"({"models": [{"name": "llama3.1:8b-instruct-q4_K_M"}]})");
    return FakeResponse::json(500, R"({"error": "boom"})");
  });
  InstalledPlaces p{gguf, ollama + "/missing", {server.url()}, std::nullopt};
  auto source = find_installed_source(host, llama_8b(), p);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->name, "llama3.1:8b-instruct-q4_k_m");  // the tags answer, lower-cased
  auto figures = installed_model_figures(host, llama_8b(), p, testkit::cpu_machine(), 8192);
  ASSERT_FALSE(figures);
  EXPECT_EQ(figures.kind(), ErrorKind::Failed);  // installed, but not readable: not "absent"
  EXPECT_NE(figures.message().find("500"), std::string::npos) << figures.message();

  // The server still lists the model, yet nothing is found: a known set takes precedence over
  // asking the server.
  p.ollama_installed = NameSet{};  // known: nothing installed
  EXPECT_FALSE(find_installed_source(host, llama_8b(), p));
}

}  // namespace
}  // namespace vantor
