#include "providers/llamacpp.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_http_server.hpp"
#include "fit_fixtures.hpp"
#include "providers/hub_gguf.hpp"
#include "transfer_support.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;
namespace fs = std::filesystem;

TEST(LocalRuntimes, DetectsEverySourceOnce) {
  TempDir bin, hf_home, models;
  write_script(bin.path + "/which",
               "[ -x \"" + bin.path + "/$1\" ] && echo \"  " + bin.path + "/$1  \"\n");
  write_script(bin.path + "/llama-server", "exit 0\n");
  write_script(bin.path + "/ollama", "exit 0\n");
  fs::create_directories(hf_home.path + "/hub/models--mlx-community--Qwen3-8B-4bit");
  std::ofstream(models.path + "/phi-4-Q4_K_M.gguf") << "x";
  FakeHttpServer ollama([](const FakeRequest&) {
    return FakeResponse::json(200,
                              R"({"models": [{"name": "phi4:latest"}, {"name": "qwen3:8b"}]})");
  });

  ScopedEnv path("PATH", bin.path);
  ScopedEnv host("OLLAMA_HOST", ollama.url());
  ScopedEnv hf("HF_HOME", hf_home.path);
  ScopedEnv dir("VANTOR_MODELS_DIR", models.path);
  ScopedEnv mlx("MLX_LM_HOST", std::nullopt);
  RuntimeStatus s = detect_local_runtimes();

  EXPECT_EQ(s.ollama.base_url, ollama.url());
  EXPECT_TRUE(s.ollama_answered);
  EXPECT_EQ(s.ollama_model_count, 2u);
  EXPECT_TRUE(s.ollama_program);
  EXPECT_TRUE(
      is_installed_in_ollama(testkit::embedded_model("microsoft/phi-4"), s.ollama_installed));
  EXPECT_EQ(s.mlx.base_url, "http://localhost:8080");
  EXPECT_TRUE(is_installed_in_mlx(testkit::named_model("Qwen/Qwen3-8B"), s.mlx_installed));
  EXPECT_FALSE(s.mlx_available);
  EXPECT_EQ(s.llamacpp.models_dir, models.path);
  EXPECT_FALSE(s.llamacpp.llama_cli);
  EXPECT_EQ(s.llamacpp.llama_server, bin.path + "/llama-server");  // trimmed output of which
  EXPECT_TRUE(s.llamacpp_available);
  EXPECT_EQ(s.gguf_count, 1u);
  EXPECT_TRUE(is_downloaded_gguf(testkit::named_model("microsoft/phi-4"), s.gguf_installed));
  EXPECT_EQ(find_cached_gguf(s.llamacpp, "PHI"), models.path + "/phi-4-Q4_K_M.gguf");
  EXPECT_FALSE(find_cached_gguf(s.llamacpp, "llama"));
}

TEST(LocalRuntimes, NothingAvailable) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path);  // not even `which`
  ScopedEnv host("OLLAMA_HOST", "127.0.0.1:1");
  ScopedEnv hf("HF_HOME", empty.path);
  ScopedEnv dir("VANTOR_MODELS_DIR", empty.path + "/missing");
  RuntimeStatus s = detect_local_runtimes();
  EXPECT_FALSE(s.ollama_answered);
  EXPECT_FALSE(s.ollama_program);
  EXPECT_FALSE(s.llamacpp_available);
  EXPECT_TRUE(s.mlx_installed.empty());
  EXPECT_EQ(s.gguf_count, 0u);
  EXPECT_FALSE(which_program("sh"));
}

}  // namespace
}  // namespace vantor
