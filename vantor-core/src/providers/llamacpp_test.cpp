/*
 * Runs the whole runtime detection against an in-memory host, once with something to find for each
 * runtime and once with nothing. Files, directories and environment variables come from the
 * MemoryHost, while Ollama's answer comes from a fake HTTP server whose address is passed in
 * through OLLAMA_HOST.
 */
#include "providers/llamacpp.hpp"

#include <gtest/gtest.h>

#include "fake_http_server.hpp"
#include "fit_fixtures.hpp"
#include "memory_host.hpp"
#include "providers/hub_gguf.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

TEST(LocalRuntimes, DetectsEverySourceOnce) {
  const std::string models = "/home/u/models";
  MemoryHost host;
  // Only the server program exists, so the test shows that one of the two is enough for
  // llamacpp_available.
  host.add_file("/opt/bin/llama-server", "");
  host.add_file("/opt/bin/ollama", "");
  // The MLX model is recognised from the directory name alone; nothing is put inside it.
  host.add_dir("/home/u/hf/hub/models--mlx-community--Qwen3-8B-4bit");
  host.add_file(models + "/phi-4-Q4_K_M.gguf", "x");
  // The same two-model answer goes out whatever path is requested.
  FakeHttpServer ollama([](const FakeRequest&) {
    return FakeResponse::json(200,
                              R"({"models": [{"name": "phi4:latest"}, {"name": "qwen3:8b"}]})");
  });
  host.env = {{"PATH", "/usr/bin:/opt/bin"},
              {"OLLAMA_HOST", ollama.url()},
              {"HF_HOME", "/home/u/hf"},
              {"VANTOR_MODELS_DIR", models}};
  RuntimeStatus s = detect_local_runtimes(host);

  EXPECT_EQ(s.ollama.base_url, ollama.url());
  EXPECT_TRUE(s.ollama_answered);
  EXPECT_EQ(s.ollama_model_count, 2u);
  EXPECT_TRUE(s.ollama_program);
  EXPECT_TRUE(
      is_installed_in_ollama(testkit::embedded_model("microsoft/phi-4"), s.ollama_installed));
  // MLX_LM_HOST is not set, so this is the default address.
  EXPECT_EQ(s.mlx.base_url, "http://localhost:8080");
  EXPECT_TRUE(is_installed_in_mlx(testkit::named_model("Qwen/Qwen3-8B"), s.mlx_installed));
  // Installed models alone do not make MLX available.
  EXPECT_FALSE(s.mlx_available);
  EXPECT_EQ(s.llamacpp.models_dir, models);
  EXPECT_FALSE(s.llamacpp.llama_cli);
  EXPECT_EQ(s.llamacpp.llama_server, "/opt/bin/llama-server");
  EXPECT_TRUE(s.llamacpp_available);
  EXPECT_EQ(s.gguf_count, 1u);
  EXPECT_TRUE(is_downloaded_gguf(testkit::named_model("microsoft/phi-4"), s.gguf_installed));
  // Upper-case "PHI" finds the lower-case file, since both sides are lower-cased.
  EXPECT_EQ(find_cached_gguf(host, s.llamacpp, "PHI"), models + "/phi-4-Q4_K_M.gguf");
  EXPECT_FALSE(find_cached_gguf(host, s.llamacpp, "llama"));
}

TEST(LocalRuntimes, NothingAvailable) {
  MemoryHost host;
  host.add_dir("/empty");
  // Port 1 is expected to have no listener, and the models directory does not exist, which must
  // count as zero files.
  host.env = {{"PATH", "/empty"},
              {"OLLAMA_HOST", "127.0.0.1:1"},
              {"HF_HOME", "/empty"},
              {"VANTOR_MODELS_DIR", "/empty/missing"}};
  RuntimeStatus s = detect_local_runtimes(host);
  EXPECT_FALSE(s.ollama_answered);
  EXPECT_FALSE(s.ollama_program);
  EXPECT_FALSE(s.llamacpp_available);
  EXPECT_TRUE(s.mlx_installed.empty());
  EXPECT_EQ(s.gguf_count, 0u);
  // The lookup must use the host's PATH, not that of the machine running the test, where "sh"
  // usually exists.
  EXPECT_FALSE(which_program(host, "sh"));
}

}  // namespace
}  // namespace vantor
