// The person's own catalog file and `add-model`, through the built program.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "e2e_support.hpp"
#include "fake_http_server.hpp"
#include "gguf_shapes.hpp"
#include "http_test_client.hpp"

namespace {

using vantor::testkit::FakeHttpServer;
using vantor::testkit::FakeRequest;
using vantor::testkit::FakeResponse;

// Complete entry that loads as it stands. Its layer, head and context figures feed the cache size
// checked in the `info` output, so changing one of them changes that expectation too.
const std::string kWidget =
    R"({"name":"acme/Widget-7B","provider":"Acme","parameter_count":"7.0B",)"
    R"("parameters_raw":7000000000,"min_ram_gb":3.9,"recommended_ram_gb":6.5,"min_vram_gb":3.6,)"
    R"("quantization":"Q4_K_M","context_length":32768,"use_case":"Instruction following, chat",)"
    R"("num_layers":32,"num_kv_heads":8,"head_dim":128})";
// Replaces the embedded entry of the same name (letter case aside).
const std::string kMyLlama =
    R"({"name":"meta-llama/llama-3.1-8b","provider":"My Meta","parameter_count":"8.0B",)"
    R"("parameters_raw":8030261248,"min_ram_gb":4.5,"recommended_ram_gb":7.5,"min_vram_gb":4.1,)"
    R"("quantization":"Q4_K_M","context_length":8192,"use_case":"General purpose text generation"})";

// Each test gets a fresh folder and its own three-entry catalog. `dir` is declared before `file`
// because members are initialised in declaration order and `file` is built from `dir.path`.
class UserCatalog : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  std::string file = dir.path + "/models.json";
  e2e::RunOptions machine;

  void SetUp() override {
    machine.path_prepend = {e2e::fixtures_dir() + "/hardware/workstation"};
    machine.env["VANTOR_CATALOG"] = file;
    // The temporary stream is destroyed at the end of this statement, so the catalog is flushed
    // and closed before a test starts the program. The order matters: the two good entries are 0
    // and 1, and the broken one is 2, which is the index the warning quotes.
    std::ofstream(file) << "[" << kWidget << ",\n"
                        << kMyLlama << ",\n"
                        << R"({"name":"acme/Broken","min_ram_gb":"lots"})"
                        << "]";
  }
};

TEST_F(UserCatalog, AddedModelsAppearInEveryCommand) {
  // `min_ram_gb` holds the string "lots", so the message has to name the file, the zero-based
  // index, the entry and the field.
  const std::string warning =
      "Warning: " + file + ": entry 2 (\"acme/Broken\"): field `min_ram_gb`: expected a number";
  auto list = e2e::run_vantor({"list", "--json"}, machine);
  ASSERT_EQ(list.status, 0) << list.err;
  // `rfind(warning, 0)` can match only at position 0, so this is a prefix test. More text may
  // follow the warning.
  EXPECT_EQ(list.err.rfind(warning, 0), 0u) << list.err;
  auto models = nlohmann::json::parse(list.out);
  std::map<std::string, std::string> source;
  // Looking up a name that was not listed yields an empty string, so the comparisons below fail
  // for a missing model as well as for a wrong source. The keys are case-sensitive, which lets the
  // user's lower-case llama be told from the embedded spelling.
  for (const auto& m : models) source[m["name"]] = m["source"];
  EXPECT_EQ(source["acme/Widget-7B"], "user");
  EXPECT_EQ(source["meta-llama/llama-3.1-8b"], "user");
  EXPECT_EQ(source["Qwen/Qwen2.5-7B"], "embedded");
  EXPECT_EQ(source.count("meta-llama/Llama-3.1-8B"), 0u);  // replaced, not listed twice
  // The Widget comes before the llama in the user's file yet is expected last in the listing: a
  // new model goes to the end, while a replacement is not appended after it.
  EXPECT_EQ(models.back()["name"], "acme/Widget-7B");

  auto fit = e2e::run_vantor({"fit", "--json"}, machine);
  ASSERT_EQ(fit.status, 0);
  EXPECT_NE(fit.out.find("\"acme/Widget-7B\""), std::string::npos);
  // This provider occurs only in the user's llama entry, so finding it shows that `fit` worked
  // from the replacement.
  EXPECT_NE(fit.out.find("\"My Meta\""), std::string::npos);

  // Part of the name in lower case is enough to find the model.
  auto info = e2e::run_vantor({"info", "widget-7b"}, machine);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("=== acme/Widget-7B ==="), std::string::npos);
  // 32 layers x 8 heads x 128 x 2 x 2 bytes x 32768 tokens = 4 GiB.
  EXPECT_NE(info.out.find("上下文缓存: 4.0 GB (f16, 32768 tokens"), std::string::npos) << info.out;

  // The expected text reports one model found. "acme/Broken" would match the query too, so the
  // count also shows that the rejected entry stays out of the catalog.
  auto search = e2e::run_vantor({"search", "acme"}, machine);
  EXPECT_NE(search.out.find("找到 1 个模型"), std::string::npos) << search.out;
  auto plan = e2e::run_vantor({"plan", "acme/widget-7b", "--context", "4096"}, machine);
  EXPECT_EQ(plan.status, 0) << plan.err;

  const std::uint16_t port = e2e::free_port();
  e2e::BackgroundVantor serve({"serve", "--host", "127.0.0.1", "--port", std::to_string(port)},
                              machine);
  std::optional<vantor::testkit::HttpReply> reply;
  // The server needs time to start listening. An empty reply means try again, for up to 400 rounds
  // with 25 ms pauses, about 10 seconds plus the time of the requests. Any reply ends the loop,
  // even an error, and the status is checked afterwards.
  for (int i = 0; i < 400 && !reply; ++i) {
    reply = vantor::testkit::http_get(port, "/api/v1/models/widget");
    if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(reply->body.find("\"acme/Widget-7B\""), std::string::npos) << reply->body;
  // Stopping the server must end in a normal exit with status 0 within ten seconds.
  EXPECT_EQ(serve.terminate(std::chrono::seconds(10)), 0);
}

// Compares a run with no catalog setting against one whose setting names a file that is never
// created. A missing file must change nothing in the output and give no warning.
TEST(UserCatalogAbsent, ListingsStayAsTheyWere) {
  e2e::TempDir dir;
  e2e::RunOptions none, missing;
  missing.env["VANTOR_CATALOG"] = dir.path + "/absent.json";
  auto plain = e2e::run_vantor({"list", "--json"}, none);
  auto with_missing = e2e::run_vantor({"list", "--json"}, missing);
  EXPECT_EQ(plain.out, with_missing.out);
  EXPECT_EQ(with_missing.err, "");
  // The `source` field appears only once a user catalog has been loaded. Here even the embedded
  // models go without it.
  EXPECT_EQ(plain.out.find("\"source\""), std::string::npos);
}

// A small model of real structure, written out whole (header and data).
std::string tiny_gguf() {
  // Built on the first call and kept for later ones. Initialising a local static is thread-safe,
  // so request handlers may call this at the same time. The four heads of 64 span the embedding of
  // 256, and `tied` means there is no separate output matrix to count.
  static const std::string bytes = vantor::testkit::shape_writer({.name = "Tiny",
                                                                  .layers = 2,
                                                                  .embd = 256,
                                                                  .ff = 512,
                                                                  .heads = 4,
                                                                  .kv_heads = 2,
                                                                  .head_dim = 64,
                                                                  .vocab = 256,
                                                                  .context = 4096,
                                                                  .tied = true})
                                       .bytes();
  return bytes;
}

// A stand-in hub with a handful of repositories of the usual shapes.
class FakeHub {
 public:
  // The handler first records the authorization header, then picks an answer by the exact target,
  // or by prefix for the Copy models. It records requests that end in 401 or 404 as well.
  FakeHub()
      : server_([this](const FakeRequest& r) {
          {
            // The lock covers only the push, so answers are built without holding it.
            std::lock_guard lock(mutex_);
            authorization_.push_back(r.header("authorization"));
          }
          // Builds the repository page: the parameter total, the task tag and the file list. With
          // `config` false the list has no config.json, so the page gives no hint of a context
          // length.
          auto page = [](std::uint64_t total, const char* tag, bool config) {
            nlohmann::json p = {{"safetensors", {{"total", total}}}, {"pipeline_tag", tag}};
            p["siblings"] = nlohmann::json::array({{{"rfilename", "model.safetensors"}}});
            if (config) p["siblings"].push_back({{"rfilename", "config.json"}});
            return FakeResponse::json(200, p.dump());
          };
          const std::string& t = r.target;
          // This config has no `head_dim`. It has to be worked out from the hidden size and the
          // number of attention heads.
          if (t == "/api/models/Qwen/Dense-7B") return page(7615616512, "text-generation", true);
          if (t == "/Qwen/Dense-7B/resolve/main/config.json")
            return FakeResponse::json(200,
                                      R"({"max_position_embeddings":32768,"num_hidden_layers":28,
                         "num_attention_heads":28,"num_key_value_heads":4,"hidden_size":3584})");
          if (t == "/api/models/Qwen/Sparse-30B-A3B")
            return page(30532122624, "text-generation", true);
          // The expert counts are here, but nothing says how many parameters are active per token,
          // so `add-model` has to ask for that figure.
          if (t == "/Qwen/Sparse-30B-A3B/resolve/main/config.json")
            return FakeResponse::json(200,
                                      R"({"max_position_embeddings":40960,"num_hidden_layers":48,
                         "num_attention_heads":32,"num_key_value_heads":4,"head_dim":128,
                         "num_experts":128,"num_experts_per_tok":8})");
          if (t == "/api/models/acme/Seeing-12B")
            return page(12200000000, "image-text-to-text", true);
          // The language model's figures sit one level down, under `text_config`, and have to be
          // read from there.
          if (t == "/acme/Seeing-12B/resolve/main/config.json")
            return FakeResponse::json(200, R"({"vision_config":{"hidden_size":1152},
                         "text_config":{"max_position_embeddings":131072,"num_hidden_layers":48,
                           "num_attention_heads":16,"num_key_value_heads":8,"head_dim":256}})");
          if (t == "/api/models/acme/Bare-3B") return page(3000000000, "text-generation", false);
          // Any number of copies of one dense model, for writers that run at once.
          if (t.starts_with("/api/models/acme/Copy-"))
            return page(7000000000, "text-generation", true);
          if (t.starts_with("/acme/Copy-") && t.ends_with("/resolve/main/config.json"))
            return FakeResponse::json(200, R"({"max_position_embeddings":8192,"num_hidden_layers":2,
                         "num_attention_heads":4,"num_key_value_heads":4,"hidden_size":256})");
          if (t == "/api/models/acme/Private-7B") return FakeResponse::json(401, "{}");
          // There is no safetensors total and no config.json here, only two GGUF files. Of these
          // only the Q4_K_M file is served; a request for the Q8_0 one would fall through to the
          // 404.
          if (t == "/api/models/acme/Tiny-GGUF")
            return FakeResponse::json(
                200,
                R"({"siblings":[{"rfilename":"Tiny-Q8_0.gguf"},{"rfilename":"Tiny-Q4_K_M.gguf"}]})");
          if (t == "/acme/Tiny-GGUF/resolve/main/Tiny-Q4_K_M.gguf")
            return FakeResponse::file(tiny_gguf(), r);
          return FakeResponse::json(404, R"({"error":"Repository not found"})");
        }) {}
  std::string url() const { return server_.url(); }
  // Returns a copy made under the lock, so the caller can inspect it while the server goes on
  // recording.
  std::vector<std::string> authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> authorization_;  // the header of each request, in order
  // Declared last so that it is built after the mutex and the list its handler uses, and destroyed
  // before them. Moving it up would let a request touch members that are not alive.
  FakeHttpServer server_;
};

// The steps share one hub and one catalog path, and their order counts: the dry run and the
// refusals assert that no file exists, so they must come before the first successful add.
TEST(AddModel, WritesWhatTheHubSaysAndAsksForTheRest) {
  FakeHub hub;
  e2e::TempDir dir;
  e2e::RunOptions o;
  o.env["HF_ENDPOINT"] = hub.url();
  // The config folder does not exist yet, so the first real add has to create the folders as well
  // as the file.
  o.env["XDG_CONFIG_HOME"] = dir.path + "/config";
  const std::string file = dir.path + "/config/vantor/models.json";
  // `o` is captured by reference, so setting or erasing `HF_TOKEN` later affects the calls that
  // follow. `args` is taken by value, so inserting the command name leaves the caller's list
  // alone.
  auto add = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "add-model");
    return e2e::run_vantor(args, o);
  };

  auto dry = add({"Qwen/Dense-7B", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(std::filesystem::exists(file));
  auto dense = nlohmann::json::parse(dry.out);
  EXPECT_EQ(dense["provider"], "Alibaba");  // the catalog's other Qwen entries name the maker
  EXPECT_EQ(dense["parameters_raw"], 7615616512);
  EXPECT_EQ(dense["parameter_count"], "7.6B");
  EXPECT_EQ(dense["min_vram_gb"], 3.9);
  EXPECT_EQ(dense["context_length"], 32768);
  EXPECT_EQ(dense["num_kv_heads"], 4);
  // Derived from the config as 3584 / 28 = 128.
  EXPECT_EQ(dense["head_dim"], 128);

  struct Refusal {
    std::vector<std::string> args;
    std::string says;
  };
  // Each row fails for a different reason. Bare-3B is given a provider so that the missing context
  // is what gets reported, and the last id has no slash, so it is not in owner/name form.
  const Refusal refusals[] = {
      {{"Qwen/Sparse-30B-A3B"}, "give them with --active-params"},
      {{"acme/Seeing-12B"}, "name it with --provider"},
      {{"acme/Bare-3B", "--provider", "Acme"}, "give it with --context"},
      {{"acme/Private-7B"}, "private or gated; set HF_TOKEN"},
      {{"acme/Missing"}, "no repository 'acme/Missing' on the hub"},
      {{"not-a-repo"}, "not a model-hub repository id"},
  };
  for (const auto& r : refusals) {
    auto out = add(r.args);
    EXPECT_EQ(out.status, 1) << r.args[0];
    EXPECT_NE(out.err.find(r.says), std::string::npos) << out.err;
    // Checked after every refusal, so that a failed add cannot leave even an empty catalog behind.
    EXPECT_FALSE(std::filesystem::exists(file)) << r.args[0];
  }

  // The order of these runs fixes the indexes 0 to 3 used on the written file below. The first
  // item spells out its type so that the element type can be deduced; the others can then be plain
  // braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"Qwen/Dense-7B"},
        {"Qwen/Sparse-30B-A3B", "--active-params", "3.3B"},
        {"acme/Seeing-12B", "--provider", "Acme", "--release-date", "2025-03-12"},
        {"acme/Bare-3B", "--provider", "Acme", "--context", "8192", "--use-case", "code"}}) {
    auto out = add(args);
    ASSERT_EQ(out.status, 0) << args[0] << ": " << out.err;
    EXPECT_NE(out.out.find("Added " + args[0] + " to " + file), std::string::npos) << out.out;
  }
  // Re-adding replaces in place: the order of the file stays.
  ASSERT_EQ(add({"Qwen/Dense-7B", "--context", "16384"}).status, 0);

  auto written = nlohmann::json::parse(std::ifstream(file));
  // Five adds succeeded but one repeated a name, so four entries remain.
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0]["name"], "Qwen/Dense-7B");
  // The value from `--context` wins over the 32768 in the repository's config.
  EXPECT_EQ(written[0]["context_length"], 16384);
  EXPECT_EQ(written[1]["is_moe"], true);
  EXPECT_EQ(written[1]["num_experts"], 128);
  EXPECT_EQ(written[1]["active_experts"], 8);
  // "3.3B" from the command line is stored as a plain number, 3.3 x 10^9.
  EXPECT_EQ(written[1]["active_parameters"], 3300000000);
  EXPECT_EQ(written[2]["capabilities"], nlohmann::json::array({"vision"}));
  EXPECT_EQ(written[2]["context_length"], 131072);
  EXPECT_EQ(written[2]["use_case"], "Multimodal, vision and text");
  // The short word `code` given to `--use-case` is stored as this longer description.
  EXPECT_EQ(written[3]["use_case"], "Code generation and completion");

  // Every command finds them.
  auto info = e2e::run_vantor({"info", "sparse-30b-a3b"}, o);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("=== Qwen/Sparse-30B-A3B ==="), std::string::npos);

  // A repository of GGUF files only: the header of its Q4_K_M file says what
  // a config.json would, read with the hub token.
  o.env["HF_TOKEN"] = "hf_secret";
  // Another dry run, so the four entries already written stay as they are.
  auto gguf = add({"acme/Tiny-GGUF", "--provider", "Acme", "--dry-run"});
  ASSERT_EQ(gguf.status, 0) << gguf.err;
  auto tiny = nlohmann::json::parse(gguf.out);
  EXPECT_EQ(tiny["context_length"], 4096);
  EXPECT_EQ(tiny["num_layers"], 2);
  EXPECT_EQ(tiny["num_kv_heads"], 2);
  EXPECT_EQ(tiny["head_dim"], 64);
  // Embedding 256x256, per layer q/o 256x256, k/v 256x128, three 256x512
  // feed-forward matrices and two norms of 256, and the output norm.
  const std::uint64_t per_layer = 2 * 65536 + 2 * 32768 + 3 * 131072 + 2 * 256;
  // With q and o at 65536 each and k and v at 32768 each, a layer holds 131072 + 65536 + 393216 +
  // 512 = 590336 parameters. The total is 65536 + 2 x 590336 + 256 = 1246464, with the embedding
  // counted once because the output is tied to it.
  EXPECT_EQ(tiny["parameters_raw"], 65536 + 2 * per_layer + 256);
  const auto seen = hub.authorization();
  // Two requests are needed before `size() - 2` is a valid index; the subtraction is unsigned and
  // would wrap around on a shorter list.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], "Bearer hf_secret");  // the page
  EXPECT_EQ(seen.back(), "Bearer hf_secret");            // the header
  o.env.erase("HF_TOKEN");

  // A file that is not a catalog is never overwritten.
  std::ofstream(file) << "not json";
  auto refused = add({"Qwen/Dense-7B"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("it is not a JSON array of entries"), std::string::npos);
  std::ifstream in(file);
  // Compares the whole content, so a partial write or an appended entry would show up too.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not json");
}

// Two add-model runs at once, 50 times over: the catalog keeps all 100
// entries (without the lock, runs read the same file and one's rename lost
// the other's entry).
TEST(AddModel, WritersAtOnceLoseNothing) {
  FakeHub hub;
  e2e::TempDir dir;
  e2e::RunOptions o;
  o.env["HF_ENDPOINT"] = hub.url();
  // Both writers are pointed at the same file, which is what makes them compete.
  o.env["VANTOR_CATALOG"] = dir.path + "/models.json";
  o.time_limit = std::chrono::seconds(60);
  constexpr int kRounds = 50;
  // `who` keeps the names apart, from acme/Copy-a0 to acme/Copy-b49. No run replaces another's
  // entry, so a missing name can only be a lost write.
  auto writer = [&](char who) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string repo = fmt::format("acme/Copy-{}{}", who, i);
      auto r = e2e::run_vantor({"add-model", repo, "--provider", "Acme"}, o);
      // `EXPECT` lets the loop carry on after a failure, so both writers keep competing for all
      // their rounds.
      EXPECT_EQ(r.status, 0) << repo << ": " << r.err;
    }
  };
  // Both threads are joined before the file is read, so the parse sees the final state. They also
  // use locals of this test by reference and must not outlive it.
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::set<std::string> names;
  for (const auto& e : nlohmann::json::parse(std::ifstream(dir.path + "/models.json")))
    names.insert(e["name"].get<std::string>());
  // A set drops duplicates, so reaching 100 means 100 different names and not merely 100 entries.
  EXPECT_EQ(names.size(), 2u * kRounds);
  auto list = e2e::run_vantor({"list", "--json"}, o);
  // An empty error stream shows that the program reads back everything it wrote without a warning.
  EXPECT_EQ(list.err, "");
}

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t pid = ::fork();
  // `_exit` ends the child at once, without running the exit handlers or flushing the output
  // buffers it inherited from the test program.
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has been reaped by now. Without the wait it would stay a zombie, and its id would
  // still belong to an existing process.
  return pid;
}

// A catalog kept elsewhere through a link stays linked when add-model writes
// it, and what a killed writer left beside it is cleaned up.
TEST(AddModel, KeepsALinkedCatalogLinkedAndCleansUpAfterAKilledWriter) {
  FakeHub hub;
  e2e::TempDir dir;
  const std::string real = dir.path + "/dotfiles/models.json";
  const std::string link = dir.path + "/config/vantor/models.json";
  std::filesystem::create_directories(dir.path + "/dotfiles");
  std::filesystem::create_directories(dir.path + "/config/vantor");
  std::ofstream(real) << "[" << kWidget << "]";
  std::filesystem::create_symlink(real, link);
  // The name carries the id of a finished process, which marks the file as abandoned. It lies
  // beside the real file, not beside the link, so the cleanup has to look in the folder the link
  // leads to.
  const std::string leftover =
      dir.path + "/dotfiles/.models.json.tmp-" + std::to_string(ended_process()) + "-Xy12Zw";
  std::ofstream(leftover) << "[half a catal";

  e2e::RunOptions o;
  o.env["HF_ENDPOINT"] = hub.url();
  o.env["XDG_CONFIG_HOME"] = dir.path + "/config";
  auto r = e2e::run_vantor({"add-model", "Qwen/Dense-7B"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  // Renaming a new file onto the link's own path would have replaced the link with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  auto written = nlohmann::json::parse(std::ifstream(real));
  // Read through the real path: the Widget is still first and the new model follows it, so the
  // write reached the linked file and kept its content.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1]["name"], "Qwen/Dense-7B");
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// What sits at the catalog's or the measurements' place and is no regular
// file, or is far too large: each command that reads it says so in one
// warning and goes on; none waits on a FIFO, and the server still listens.
TEST(UserFiles, FifosFoldersAndHugeFilesGiveOneWarningAndNeverHang) {
  struct Kind {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. They return void, as
    // `ASSERT_EQ` requires; a failure there leaves only the lambda, and the test continues.
    void (*make)(const std::string& path);
  };
  // The kinds fail in different ways. Opening a FIFO for reading normally blocks until a writer
  // appears, and none does here; /dev/zero never reaches an end; the last one is a regular file
  // that is simply too big.
  const Kind kinds[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"link to an endless device",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"huge file",
       [](const std::string& p) {
         // The temporary stream closes here, so the bracket is on disk before the file is grown.
         // Resizing to 16 x 2^20 = 16777216 bytes fills the rest with zeros.
         std::ofstream(p) << "[";
         std::filesystem::resize_file(p, std::uintmax_t{16} << 20);
       }},
  };
  struct Place {
    const char* name;
    std::vector<std::vector<std::string>> commands;
  };
  // Each place is paired with commands that read its file, since every one of them is expected to
  // print the warning.
  const Place places[] = {
      {"catalog", {{"list"}, {"search", "qwen"}, {"fit", "-n", "1"}, {"info", "llama-3.1-8b"}}},
      {"measurements", {{"fit", "-n", "1"}, {"info", "llama-3.1-8b"}, {"bench", "--list"}}},
  };
  for (const Place& place : places) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(place.name) + ", " + kind.name);
      // A new folder for each combination, so that what one round creates cannot collide with the
      // next.
      e2e::TempDir dir;
      e2e::RunOptions o;
      o.path_prepend = {e2e::fixtures_dir() + "/hardware/workstation"};
      // Turns a hang into a `timed_out` result that the test can report.
      o.time_limit = std::chrono::seconds(60);
      std::string path = dir.path + "/models.json";
      if (std::string(place.name) == "catalog") {
        o.env["VANTOR_CATALOG"] = path;
      } else {
        o.env["XDG_STATE_HOME"] = dir.path;
        // `make` creates only the last part of the path, so the parent folder has to exist first.
        std::filesystem::create_directories(dir.path + "/vantor");
        path = dir.path + "/vantor/measurements.json";
      }
      kind.make(path);
      for (const auto& command : place.commands) {
        auto r = e2e::run_vantor(command, o);
        EXPECT_FALSE(r.timed_out) << command[0];
        EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
        // Counts line ends, so one warning means exactly one line. The next checks tie that line
        // to the prefix and to the path at fault.
        const auto warnings = std::count(r.err.begin(), r.err.end(), '\n');
        EXPECT_EQ(warnings, 1) << command[0] << ": " << r.err;
        EXPECT_EQ(r.err.rfind("Warning: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
      }
      // The server is started for the FIFO alone, the kind on which merely opening the file could
      // keep it from ever listening.
      if (std::string(kind.name) != "fifo") continue;
      const std::uint16_t port = e2e::free_port();
      e2e::BackgroundVantor serve({"serve", "--host", "127.0.0.1", "--port", std::to_string(port)},
                                  o);
      std::optional<vantor::testkit::HttpReply> reply;
      // Waits for startup as the catalog test does. If no reply ever comes, the assertion after
      // the loop prints the server's error output.
      for (int i = 0; i < 400 && !reply; ++i) {
        reply = vantor::testkit::http_get(port, "/health");
        if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      ASSERT_TRUE(reply) << serve.stderr_text();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(serve.terminate(std::chrono::seconds(10)), 0);
    }
  }
}

}  // namespace
