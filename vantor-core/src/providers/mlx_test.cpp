/*
 * Tests the MLX rules from settings to download: the server address, the cache location, the cache
 * scan, the candidate names and the hf run. Settings and program runs use an in-memory host,
 * whereas the scan reads real temporary directories through the system host. Candidate lists are
 * compared in full, because their order decides what gets downloaded. Download tests drain the
 * channel before checking which commands ran.
 */
#include "providers/mlx.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fit_fixtures.hpp"
#include "fuzz_regressions.hpp"
#include "memory_host.hpp"
#include "transfer_support.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;
namespace fs = std::filesystem;

// One warning variable serves all the calls, so the checks in between prove that an unset value
// and a valid address leave it untouched.
TEST(MlxBaseUrl, RequiresScheme) {
  std::optional<std::string> warning;
  EXPECT_EQ(mlx_base_url_from(std::nullopt, &warning), "http://localhost:8080");
  EXPECT_FALSE(warning);
  EXPECT_EQ(mlx_base_url_from(std::string("https://mac:9000"), &warning), "https://mac:9000");
  EXPECT_FALSE(warning);
  EXPECT_EQ(mlx_base_url_from(std::string("mac:9000"), &warning), "http://localhost:8080");
  EXPECT_EQ(*warning,
            "Warning: MLX_LM_HOST must start with http:// or https://, ignoring: mac:9000");
}

TEST(HubCacheDir, FollowsHfHomeThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* dir;
  };
  const Case cases[] = {
      {{{"HF_HOME", "/data/hf"}, {"HOME", "/home/u"}}, "/data/hf/hub"},
      {{{"HOME", "/home/u"}}, "/home/u/.cache/huggingface/hub"},
      {{}, "/tmp/.cache/huggingface/hub"},
  };
  for (const Case& c : cases) {
    // A fresh host for each case keeps variables of the previous one from leaking in.
    MemoryHost host;
    host.env = c.env;
    EXPECT_EQ(hub_cache_dir(host), c.dir);
  }
}

TEST(MlxCache, ScanKeepsOnlyMlxRepositories) {
  TempDir dir;
  // Only two of the five count: one through its owner, the other through a name ending in "MLX".
  // The rest fail on owner and name, on the "datasets--" prefix, or for want of a second "--".
  for (const char* d :
       {"models--mlx-community--Qwen3-8B-4bit", "models--meta-llama--Llama-3.1-8B",
        "models--someone--Phi-4-MLX", "datasets--mlx-community--x", "models--nosecondseparator"})
    fs::create_directory(fs::path(dir.path) / d);
  auto listing = list_mlx_models_in(system_host(), dir.path);
  EXPECT_FALSE(listing.available);
  EXPECT_EQ(listing.installed, (NameSet{"mlx-community/qwen3-8b-4bit", "qwen3-8b-4bit",
                                        "someone/phi-4-mlx", "phi-4-mlx"}));
  // A missing cache directory means nothing is installed; it is not an error.
  EXPECT_TRUE(list_mlx_models_in(system_host(), dir.path + "/missing").installed.empty());

  // The plain catalog name matches through its guessed candidate "qwen3-8b-4bit". The Llama
  // directory below exists too, but the scan left it out as not MLX.
  EXPECT_TRUE(is_installed_in_mlx(testkit::named_model("Qwen/Qwen3-8B"), listing.installed));
  EXPECT_FALSE(
      is_installed_in_mlx(testkit::named_model("meta-llama/Llama-3.1-8B"), listing.installed));
}

// Cache entries whose names once put bytes that are not text into the set:
// a directory name is bytes, the set holds text (invalid bytes replaced).
TEST(MlxCache, FuzzRegressionEntriesGiveText) {
  for (const auto& input : fuzz_regressions("cache_names")) {
    for (const auto& name : mlx_cache_entry_names(input.bytes)) {
      EXPECT_TRUE(is_valid_utf8(name)) << input.name;
      EXPECT_EQ(to_lower(name), name) << input.name;
    }
  }
  TempDir dir;
  // The escape ends before the 'i', so byte 0xDB stands where the 'b' was. It opens a two-byte
  // UTF-8 sequence that 'i' cannot continue, and so becomes one U+FFFD.
  fs::create_directory(fs::path(dir.path) / "models--mlx-community--Qwen3-8B-4\xdbit");
  EXPECT_EQ(list_mlx_models_in(system_host(), dir.path).installed,
            (NameSet{"mlx-community/qwen3-8b-4\uFFFDit", "qwen3-8b-4\uFFFDit"}));
}

TEST(MlxNames, CandidatesAndDownloadTargets) {
  using V = std::vector<std::string>;
  auto candidates = [](std::string name) { return mlx_candidates(testkit::named_model(name)); };
  // The plain name comes first because it is added before its family; the family's own copy is
  // then dropped as a duplicate.
  EXPECT_EQ(candidates("Qwen/Qwen3-8B"), (V{"qwen3-8b", "qwen3-8b-4bit", "qwen3-8b-8bit"}));
  EXPECT_EQ(
      candidates("mlx-community/Some-Model-4bit"),
      (V{"mlx-community/some-model-4bit", "some-model-4bit", "some-model-8bit", "some-model"}));
  EXPECT_EQ(candidates("org/Foo-7B-Instruct"),
            (V{"foo-7b-instruct", "foo-7b-instruct-4bit", "foo-7b-instruct-8bit", "foo-7b-4bit",
               "foo-7b-8bit", "foo-7b"}));
  // Here "-8bit" and "-mlx" go first, giving the "bar-chat-hf" family; then "-hf" and "-chat" go
  // in two passes, giving "bar".
  EXPECT_EQ(candidates("org/Bar-Chat-hf-MLX-8bit"),
            (V{"org/bar-chat-hf-mlx-8bit", "bar-chat-hf-mlx-8bit", "bar-chat-hf-4bit",
               "bar-chat-hf-8bit", "bar-chat-hf", "bar-4bit", "bar-8bit", "bar"}));
  // A model whose MLX builds the catalog names: those, and no shortened guesses.
  CatalogModel named = testkit::named_model("org/Foo-7B-Instruct");
  named.mlx_name = "Foo-7B-Instruct";
  EXPECT_EQ(mlx_candidates(named),
            (V{"foo-7b-instruct", "foo-7b-instruct-4bit", "foo-7b-instruct-8bit"}));
  // Without an mlx_name in this catalog entry, dropping "-instruct" would also have added the
  // "qwen2.5-7b" family.
  EXPECT_EQ(mlx_candidates(testkit::embedded_model("mlx-community/Qwen2.5-7B-Instruct-4bit")),
            (V{"mlx-community/qwen2.5-7b-instruct-4bit", "qwen2.5-7b-instruct-4bit",
               "qwen2.5-7b-instruct-8bit", "qwen2.5-7b-instruct"}));
  EXPECT_EQ(mlx_repo_for(testkit::named_model("mlx-community/Some-Model-4bit")),
            "mlx-community/some-model-4bit");
  EXPECT_EQ(mlx_repo_for(testkit::embedded_model("meta-llama/Llama-3.1-8B-Instruct")),
            "llama-3.1-8b-instruct-4bit");
  // Blanks around either part are trimmed; a second slash or a repository that is not MLX gives
  // nothing.
  EXPECT_EQ(parse_mlx_repo_id(" mlx-community / X "), "mlx-community/x");
  EXPECT_FALSE(parse_mlx_repo_id("a/b/c"));
  EXPECT_FALSE(parse_mlx_repo_id("meta-llama/Llama"));
  EXPECT_TRUE(is_mlx_repo("someone", "model-mlx"));
  EXPECT_TRUE(is_mlx_repo("someone", "model-mlx-4bit"));
  EXPECT_FALSE(is_mlx_repo("someone", "mlxmodel"));
}

// The same host is used before and after hf appears on its PATH, so the first call must fail up
// front and the later ones must start a worker.
TEST(MlxDownload, RunsHfOrExplainsItsAbsence) {
  MemoryHost host;
  host.env["PATH"] = "/opt/bin";
  auto missing = start_mlx_download(host, "Qwen3-8B-4bit");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(),
            "hf not found in PATH. Install it with: uv tool install 'huggingface_hub[cli]'");

  host.add_file("/opt/bin/hf", "");
  auto exits = [](int status, std::string error_output) {
    ProgramResult r;
    r.started = true;
    r.exit_status = status;
    r.error_output = std::move(error_output);
    return r;
  };
  // The key is the full command line, with the path found through PATH and the owner that a bare
  // name receives.
  host.programs["/opt/bin/hf download mlx-community/Qwen3-8B-4bit"] = exits(0, "");
  ProgramResult refused = exits(4, "  repo not found  \n");
  host.programs["/opt/bin/hf download org/Bad-Model"] = refused;
  auto ok = start_mlx_download(host, "Qwen3-8B-4bit");
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(ok->label, "mlx-community/Qwen3-8B-4bit");
  auto events = drain(ok->receiver);
  expect_single_final_event(events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<TransferProgress>(events[0]).status,
            "Downloading mlx-community/Qwen3-8B-4bit...");
  EXPECT_TRUE(std::holds_alternative<TransferDone>(events[1]));

  // Starting succeeds even though hf will fail: once the worker runs, failure arrives only as an
  // event, with the program's output trimmed.
  auto bad = start_mlx_download(host, "org/Bad-Model");
  ASSERT_TRUE(bad.ok());
  events = drain(bad->receiver);
  EXPECT_EQ(error_of(events), "hf download failed (exit 4): repo not found");
  // Each worker sends its final event after its program has returned, so after both drains the two
  // commands are recorded.
  EXPECT_EQ(host.ran, (std::vector<std::string>{"/opt/bin/hf download mlx-community/Qwen3-8B-4bit",
                                                "/opt/bin/hf download org/Bad-Model"}));
}

}  // namespace
}  // namespace vantor
