/*
 * Exercises the GGUF hub code from pure name checks up to whole downloads, against a local fake
 * HTTP server and temporary folders. ScopedEnv points HF_ENDPOINT at that server, so it must be
 * alive while the calls under test run. Download tests start a transfer, drain its receiver until
 * the final event and only then look at the cache folder, since the worker runs on another thread.
 * Several of them check what is left on disk as well as the message, because a failed or cancelled
 * download must not leave a partial file.
 */
#include "providers/hub_gguf.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fake_http_server.hpp"
#include "fit_fixtures.hpp"
#include "fuzz_regressions.hpp"
#include "memory_host.hpp"
#include "models/catalog_checks.hpp"
#include "providers/http_client.hpp"
#include "transfer_support.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;
namespace fs = std::filesystem;

// 1024 * 1024 * 1024, the unit in which best_gguf_file counts its budget.
constexpr std::uint64_t kGiB = 1073741824ULL;

TEST(HubGguf, FileNameValidation) {
  struct Case {
    const char* name;
    const char* message;
  };
  // An empty message means the name is accepted. The exact texts also pin the order of the checks:
  // "/abs.gguf" has the right ending and must fail on its separator.
  const Case cases[] = {
      {"model-Q4_K_M.gguf", ""},
      {"", "GGUF filename must not be empty"},
      {"../evil.gguf", "Security: path separators not allowed in GGUF filename: ../evil.gguf"},
      {"dir\\model.gguf",
       "Security: path separators not allowed in GGUF filename: dir\\model.gguf"},
      {"/abs.gguf", "Security: path separators not allowed in GGUF filename: /abs.gguf"},
      {"model.bin", "GGUF filename must end in .gguf, got: model.bin"},
      {"model.GGUF", "GGUF filename must end in .gguf, got: model.GGUF"},
      {"x\x1b[2J.gguf", "Security: control characters not allowed in GGUF filename"},
      {"x\n.gguf", "Security: control characters not allowed in GGUF filename"},
      {"x\x7f.gguf", "Security: control characters not allowed in GGUF filename"},
      {"x\xc2\x9b"
       "31m.gguf",
       "Security: control characters not allowed in GGUF filename"},  // C1 CSI
      {"\xc3\xa9t\xc3\xa9-Q4_K_M.gguf", ""},  // letters outside ASCII are fine
  };
  for (const auto& c : cases) {
    auto valid = validate_gguf_filename(c.name);
    EXPECT_EQ(valid ? "" : valid.message(), c.message) << c.name;
  }
  // A NUL ends every C string: x\0.gguf would be written as x.
  auto nul = validate_gguf_filename(std::string("x\0.gguf", 7));
  // The explicit length of 7 (x, the NUL and the five characters of ".gguf") is what keeps the NUL
  // in the string; the table above holds C strings and could not carry it.
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.message(), "Security: control characters not allowed in GGUF filename");
}

// Tree listings that once got a bad name through: none of their names is listed.
TEST(HubGguf, FuzzRegressionTreesListNoUnsafeName) {
  for (const auto& input : testkit::fuzz_regressions("hub")) {
    auto files = parse_hub_tree(input.bytes);
    // The listing itself must still decode; a bad name costs its own entry, not the whole answer.
    ASSERT_TRUE(files) << input.name;
    for (const auto& f : *files) {
      EXPECT_EQ(f.path.find('\0'), std::string::npos) << input.name;
      EXPECT_TRUE(validate_gguf_filename(f.path)) << input.name;
    }
  }
  // The loop above passes for an empty listing too, so this pins one input exactly. It relies on
  // that input being the first one returned.
  auto nul = parse_hub_tree(testkit::fuzz_regressions("hub").front().bytes);
  ASSERT_TRUE(nul);
  EXPECT_TRUE(nul->empty());  // its one file is x\0.gguf
}

TEST(HubGguf, SearchHitsWithControlCharactersAreSkipped) {
  auto hits =
      parse_hub_search(R"([{"id": "a/b\u001b[2J-GGUF"}, {"id": "c/d-GGUF"}, {"id": "e/f\u0000"}])");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].id, "c/d-GGUF");
}

TEST(HubGguf, TreeListingDropsUnsafeAndNonGgufEntries) {
  // In the raw string, "dir\\model.gguf" is JSON for a single backslash. The last two entries are
  // not an object and not a text path, and must be skipped without failing the rest.
  auto files = parse_hub_tree(R"([
    {"type": "file", "path": "model-Q4_K_M.gguf", "size": 4683074240},
    {"type": "file", "path": "../evil.gguf", "size": 1},
    {"type": "file", "path": "dir\\model.gguf", "size": 1},
    {"type": "file", "path": "/abs.gguf", "size": 1},
    {"type": "file", "path": "sub/model-Q8_0.gguf", "size": 1},
    {"type": "file", "path": "README.md", "size": 10},
    {"type": "file", "path": "", "size": 1},
    {"type": "file", "path": "nosize.gguf"},
    {"type": "file", "path": "negative.gguf", "size": -5},
    "junk", {"path": 7}
  ])");
  ASSERT_TRUE(files);
  // What remains is the Q4_K_M file, nosize.gguf and negative.gguf, in the order of the listing;
  // the last two are kept with size 0.
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].path, "model-Q4_K_M.gguf");
  EXPECT_EQ((*files)[0].size, 4683074240u);
  EXPECT_EQ((*files)[1].size, 0u);
  EXPECT_EQ((*files)[2].size, 0u);
  // An object in place of the array gives nothing at all rather than an empty list, so callers can
  // report it as an error.
  EXPECT_FALSE(parse_hub_tree("{\"error\": \"x\"}"));

  auto hits = parse_hub_search(R"([{"id": "a/b-GGUF", "pipeline_tag": "text-generation"},
                                   {"id": "c/d-GGUF"}, {"noid": 1}, {"id": 5}])");
  ASSERT_TRUE(hits);
  // Two of the four entries go: one has no id and the other a number for it.
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[1].pipeline_tag, "model");
}

TEST(HubGguf, BestFileWithinBudget) {
  // The sizes are chosen so that each budget below leads to a different rule: preference, split
  // files, unknown names and unknown size.
  std::vector<HubFile> files = {{"model-Q4_K_M.gguf", 4 * kGiB},
                                {"model-Q8_0.gguf", 8 * kGiB},
                                {"model-Q8_0-00001-of-00002.gguf", 5 * kGiB},
                                {"model-unknown.gguf", 2 * kGiB},
                                {"empty.gguf", 0}};
  EXPECT_EQ(best_gguf_file(files, 100)->path, "model-Q8_0.gguf");
  // Six GiB rules out the 8 GiB file. The 5 GiB part would fit and has the better quantization in
  // its name, but "-of-" excludes it, which leaves Q4_K_M.
  EXPECT_EQ(best_gguf_file(files, 6)->path, "model-Q4_K_M.gguf");
  // Only the 2 GiB file fits, and its name holds no preferred text, so the choice falls to the
  // largest-file rule.
  EXPECT_EQ(best_gguf_file(files, 3)->path, "model-unknown.gguf");
  // empty.gguf is below any budget, but size 0 means unknown and is never eligible.
  EXPECT_FALSE(best_gguf_file(files, 1));
  EXPECT_FALSE(best_gguf_file(files, -5));
  // Far beyond what 64 bits hold, so this takes the clamp to the largest value instead of an
  // undefined conversion.
  EXPECT_EQ(best_gguf_file(files, 1e300)->path, "model-Q8_0.gguf");
  // No preferred text: the largest, the last listed among equals.
  EXPECT_EQ(best_gguf_file({{"a.gguf", 3}, {"b.gguf", 5}, {"c.gguf", 5}}, 1)->path, "c.gguf");
}

TEST(HubGguf, RepositoryCandidates) {
  const CatalogModel& known = testkit::embedded_model("Qwen/Qwen2.5-7B-Instruct");
  const CatalogModel custom = testkit::named_model("Org/Custom-Model");
  EXPECT_EQ(gguf_repo_candidates(known),
            std::vector<std::string>{"quantwright/Qwen2.5-7B-Instruct-GGUF"});
  EXPECT_EQ(gguf_repo_candidates(custom),
            (std::vector<std::string>{"quantwright/Custom-Model-GGUF", "ggml-org/Custom-Model-GGUF",
                                      "ModelSmithy/Custom-Model-GGUF"}));
  // Only the second of the three candidates exists, so the search has to go on after a 404 and
  // stop at the first success.
  FakeHttpServer hub([](const FakeRequest& r) {
    if (r.target == "/api/models/ggml-org/Custom-Model-GGUF") return FakeResponse::json(200, "{}");
    return FakeResponse::json(404, "{}");
  });
  // The endpoint ends in a slash on purpose: the server compares the target exactly, so a doubled
  // slash in the URL would not match.
  ScopedEnv endpoint("HF_ENDPOINT", hub.url() + "/");
  EXPECT_EQ(find_gguf_repo(system_host(), custom), "ggml-org/Custom-Model-GGUF");
  // The catalog names one repository for this model and the server answers 404 for it; the usual
  // publishers' names must not be tried instead.
  EXPECT_FALSE(find_gguf_repo(system_host(), known));
}

TEST(HubGguf, SearchEncodesQueryAndKeepsOrder) {
  FakeHttpServer hub([](const FakeRequest&) {
    return FakeResponse::json(200,
                              R"([{"id": "b/x-GGUF"}, {"id": "a/y-GGUF", "pipeline_tag": "t"}])");
  });
  ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  auto hits = search_hub_gguf(system_host(), "llama 3/ä");
  ASSERT_TRUE(hits.ok()) << hits.message();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].id, "b/x-GGUF");
  // The space becomes %20, the slash %2F and the two UTF-8 bytes of "ä" %C3%A4, so the query
  // cannot break out of its parameter.
  EXPECT_EQ(hub.requests()[0].target,
            "/api/models?library=gguf&search=llama%203%2F%C3%A4&sort=trending&limit=20");
  EXPECT_EQ(percent_encode("a-b.c_d~e f"), "a-b.c_d~e%20f");
}

// A hub that cannot be asked, or answers with an error or a body it never
// sends, is a failure that names the hub and the cause, never "nothing found";
// only a repository the hub does not have lists no files.
TEST(HubGguf, FailuresOfTheHubAreErrorsNotEmptyResults) {
  FakeHttpServer hub([](const FakeRequest& r) {
    // The body is a valid empty listing, so this case fails if the body is looked at before the
    // status.
    if (r.target.find("busy") != std::string::npos) return FakeResponse::json(503, "[]");
    if (r.target.find("garbled") != std::string::npos) return FakeResponse::json(200, "<html>");
    return FakeResponse::json(404, "{}");
  });
  struct Case {
    bool listing;  // the file list of a repository, else a search
    std::string endpoint, asked, message;
  };
  const std::string up = hub.url();
  // Port 1 on the local machine, where no server is expected to listen, so the connection itself
  // fails.
  const std::string down = "http://127.0.0.1:1";
  const Case cases[] = {
      {false, up, "busy", "the model hub at " + up + " answered HTTP 503 to the search for 'busy'"},
      {false, up, "garbled",
       "the model hub at " + up +
           " answered the search for 'garbled' with something other than its JSON listing"},
      {false, down, "qwen",
       "cannot read the search for 'qwen' from the model hub at " + down + ": "},
      {true, up, "a/busy",
       "the model hub at " + up + " answered HTTP 503 to the file list of 'a/busy'"},
      {true, up, "a/garbled",
       "the model hub at " + up +
           " answered the file list of 'a/garbled' with something other than its JSON listing"},
      {true, down, "a/b",
       "cannot read the file list of 'a/b' from the model hub at " + down + ": "},
  };
  // Generic because the two calls return Results of different types; it reduces both to the
  // message, or to nothing on success.
  auto failure = [](const auto& result) {
    return result.ok() ? std::optional<std::string>() : result.message();
  };
  for (const Case& c : cases) {
    ScopedEnv endpoint("HF_ENDPOINT", c.endpoint);
    const auto said = c.listing ? failure(list_repo_gguf_files(system_host(), c.asked))
                                : failure(search_hub_gguf(system_host(), c.asked));
    ASSERT_TRUE(said) << c.asked;
    // Compared as a prefix because the messages for the unreachable hub go on with the transport's
    // own error text.
    EXPECT_TRUE(said->starts_with(c.message)) << *said;
  }
  ScopedEnv endpoint("HF_ENDPOINT", up);
  auto missing = list_repo_gguf_files(system_host(), "a/missing");
  ASSERT_TRUE(missing.ok()) << missing.message();
  EXPECT_TRUE(missing->empty());
}

TEST(HubGguf, DownloadedNames) {
  TempDir dir;
  // One file for each kind of ending, two names that must not be counted (a text file and a
  // partial download), and one whose stem is nothing but a suffix.
  for (const char* f : {"qwen2.5-7b-instruct-q4_k_m.gguf", "Phi-4.Q8_0.gguf", "notes.txt",
                        "partial.gguf.part", "-q4_k_m.gguf"})
    std::ofstream(fs::path(dir.path) / f) << "x";
  auto listing = downloaded_gguf_names(system_host(), dir.path);
  // "-q4_k_m.gguf" is counted as a file although it yields no base name; notes.txt and the .part
  // file are not.
  EXPECT_EQ(listing.count, 3u);
  using testkit::named_model;
  // The file's stem without "-q4_k_m" equals the lower-cased last segment of the model's name.
  EXPECT_TRUE(is_downloaded_gguf(named_model("Qwen/Qwen2.5-7B-Instruct"), listing.names));
  EXPECT_TRUE(is_downloaded_gguf(named_model("microsoft/phi-4"), listing.names));
  // A file whose name is only a quantization suffix names no model.
  EXPECT_FALSE(is_downloaded_gguf(named_model("meta-llama/Llama-3.1-8B"), listing.names));
  EXPECT_FALSE(is_downloaded_gguf(named_model("x/anything"), {}));
  // A folder that does not exist reads as an empty cache, not as a failure.
  EXPECT_TRUE(list_downloaded_gguf(system_host(), dir.path + "/missing").empty());
}

// Returns an empty string when the file cannot be opened, so comparing with expected content also
// catches a missing file.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Writes past `bytes` fail (EFBIG) while it lives, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process; with it ignored, the write returns an error that the
    // worker can report.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit holds for the whole process, so it must be lifted before later code writes larger
  // files.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// GoogleTest makes a new fixture object for each test, so every test starts with its own empty
// cache folder.
struct DownloadFixture : ::testing::Test {
  TempDir cache;
  std::vector<std::string> files_in_cache() { return testkit::entries_of(cache.path); }
};

// `cut` goes to declared_extra: the announced length exceeds the body by that much, so the client
// sees the transfer end too soon.
FakeResponse body_response(std::string body, bool with_length = true, std::size_t cut = 0) {
  FakeResponse r;
  r.chunks = {std::move(body)};
  r.content_length = with_length;
  r.declared_extra = cut;
  return r;
}

TEST_F(DownloadFixture, CompletesAtomicallyAndReplacesOnlyWhenDone) {
  // The handler captures these two by reference, and the test changes them between downloads. Each
  // change comes after drain() has returned, when the earlier transfer is over.
  std::string next_body = std::string(300000, 'A');
  std::size_t cut = 0;
  FakeHttpServer hub([&](const FakeRequest& r) {
    EXPECT_EQ(r.target, "/org/repo-GGUF/resolve/main/m-Q4_K_M.gguf");
    return body_response(next_body, true, cut);
  });
  ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  // The "nested" folder does not exist yet, so this also covers its creation.
  auto started =
      start_gguf_download(system_host(), cache.path + "/nested", "org/repo-GGUF", "m-Q4_K_M.gguf");
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(started->label, "org/repo-GGUF/m-Q4_K_M.gguf");
  auto events = drain(started->receiver);
  expect_single_final_event(events);
  ASSERT_TRUE(std::holds_alternative<TransferDone>(events.back()));
  // The final event is TransferDone, so the last progress report is the one before it.
  auto& last_progress = std::get<TransferProgress>(events[events.size() - 2]);
  EXPECT_EQ(last_progress.status, "Download complete!");
  EXPECT_EQ(last_progress.percent, 100.0);
  EXPECT_EQ(std::get<TransferProgress>(events[0]).status,
            "Connecting to " + hub.url() + "/org/repo-GGUF/resolve/main/m-Q4_K_M.gguf...");
  for (const auto& e : events) {
    if (auto* p = std::get_if<TransferProgress>(&e)) {
      EXPECT_TRUE(p->percent.has_value());
    }
  }
  std::string dest = cache.path + "/nested/m-Q4_K_M.gguf";
  EXPECT_EQ(read_all(dest), next_body);
  EXPECT_FALSE(fs::exists(dest + ".part"));

  // A second download cut short leaves the first file alone.
  next_body = std::string(1000, 'B');
  // 1000 bytes arrive while 6000 are announced, so the download must fail although every byte sent
  // was written.
  cut = 5000;
  started =
      start_gguf_download(system_host(), cache.path + "/nested", "org/repo-GGUF", "m-Q4_K_M.gguf");
  events = drain(started->receiver);
  expect_single_final_event(events);
  // rfind with position 0 tests for a prefix; the text after it comes from the HTTP client.
  EXPECT_EQ(error_of(events).rfind("Download error: ", 0), 0u) << error_of(events);
  // The first body is still whole because the second one went to the .part file and was never
  // renamed.
  EXPECT_EQ(read_all(dest), std::string(300000, 'A'));
  EXPECT_FALSE(fs::exists(dest + ".part"));

  // A complete one replaces it.
  cut = 0;
  started =
      start_gguf_download(system_host(), cache.path + "/nested", "org/repo-GGUF", "m-Q4_K_M.gguf");
  events = drain(started->receiver);
  ASSERT_TRUE(std::holds_alternative<TransferDone>(events.back())) << error_of(events);
  EXPECT_EQ(read_all(dest), std::string(1000, 'B'));
}

// Leaving mid-download (quitting the interface) must not leave a half file:
// the worker stops even while the server is silent, and removes it.
TEST_F(DownloadFixture, CancelStopsTheWorkerAndRemovesThePartialFile) {
  FakeHttpServer hub([](const FakeRequest&) {
    FakeResponse r;
    r.chunks = {std::string(1000, 'A'), std::string(1000, 'B')};
    // Longer than the three seconds allowed for the cancel, so a worker that noticed it only when
    // the next chunk came would fail the test.
    r.chunk_delay = std::chrono::seconds(4);
    return r;
  });
  ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  auto started = start_gguf_download(system_host(), cache.path, "org/repo", "m.gguf");
  ASSERT_TRUE(started.ok());
  const std::string part = cache.path + "/m.gguf.part";
  // Waits up to 5 seconds (500 times 10 ms) for the partial file, so the cancel is certain to hit
  // a transfer that has something to remove.
  for (int i = 0; i < 500 && !fs::exists(part); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(part));
  const auto before = std::chrono::steady_clock::now();
  // A true result has to mean that the worker has finished, since the folder is checked right
  // afterwards without further waiting.
  EXPECT_TRUE(started->receiver.cancel(std::chrono::seconds(3)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_TRUE(files_in_cache().empty());
}

TEST_F(DownloadFixture, FailuresLeaveNoFiles) {
  FakeHttpServer hub([](const FakeRequest& r) {
    if (r.target.find("missing") != std::string::npos) return FakeResponse::json(500, "oops");
    return body_response(std::string(200000, 'x'));
  });
  ScopedEnv endpoint("HF_ENDPOINT", hub.url());

  auto server_error = start_gguf_download(system_host(), cache.path, "org/missing", "m.gguf");
  auto events = drain(server_error->receiver);
  expect_single_final_event(events);
  // "Download failed" rather than "Download error": the request was turned down before a file was
  // created.
  EXPECT_EQ(error_of(events).rfind("Download failed: ", 0), 0u) << error_of(events);
  EXPECT_TRUE(files_in_cache().empty());

  // A file size limit below the body: a write fails part way.
  {
    // Half of the 200000-byte body, so some writes succeed first and a real partial file has to be
    // removed.
    FileSizeLimit limit(100000);
    auto write_failure = start_gguf_download(system_host(), cache.path, "org/repo", "full.gguf");
    // Drained inside the block, because the worker writes on its own thread and the limit must
    // last until it has finished.
    events = drain(write_failure->receiver);
  }
  expect_single_final_event(events);
  EXPECT_EQ(error_of(events).rfind("Write error: ", 0), 0u) << error_of(events);
  EXPECT_TRUE(files_in_cache().empty());

  // The temporary file's place is taken by a directory: it cannot be created.
  fs::create_directory(cache.path + "/blocked.gguf.part");
  auto create_failure = start_gguf_download(system_host(), cache.path, "org/repo", "blocked.gguf");
  events = drain(create_failure->receiver);
  // The open fails because the name exists, and since a directory is no plain file it is neither
  // removed nor replaced.
  EXPECT_EQ(error_of(events).rfind("Failed to create file: ", 0), 0u) << error_of(events);
  EXPECT_FALSE(fs::exists(cache.path + "/blocked.gguf"));

  // These are refused by the call itself, with the validator's own message, so there is no
  // receiver to drain.
  for (const char* bad : {"../evil.gguf", "dir\\model.gguf", "/abs.gguf", "model.bin", ""}) {
    auto refused = start_gguf_download(system_host(), cache.path, "org/repo", bad);
    EXPECT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.message(), validate_gguf_filename(bad).message());
  }
}

// A link planted at the partial file's name or the file's own name is never
// written through or replaced: the download is refused and what the link
// points to stays as it was. A plain leftover of an interrupted download is
// replaced.
TEST_F(DownloadFixture, LinksAtEitherNameAreRefusedAndTheirTargetsUntouched) {
  FakeHttpServer hub([](const FakeRequest&) { return body_response(std::string(5000, 'd')); });
  ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  TempDir elsewhere;
  const std::string victim = elsewhere.path + "/victim";
  std::ofstream(victim) << "precious";

  fs::create_symlink(victim, cache.path + "/planted.gguf.part");
  auto started = start_gguf_download(system_host(), cache.path, "org/repo", "planted.gguf");
  // The start succeeds because only the final name is checked there; the worker meets the link at
  // the .part name and reports it through the channel.
  ASSERT_TRUE(started.ok());
  auto events = drain(started->receiver);
  expect_single_final_event(events);
  EXPECT_EQ(
      error_of(events).rfind("Failed to create file: " + cache.path + "/planted.gguf.part", 0), 0u)
      << error_of(events);
  EXPECT_EQ(read_all(victim), "precious");
  // The link itself must survive as well: the failure path for a file that could not be created
  // removes nothing.
  EXPECT_TRUE(fs::is_symlink(cache.path + "/planted.gguf.part"));
  // symlink_status does not follow links, so a dangling link at the final name would be noticed
  // too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache.path + "/planted.gguf")));

  fs::create_symlink(victim, cache.path + "/aimed.gguf");
  auto refused = start_gguf_download(system_host(), cache.path, "org/repo", "aimed.gguf");
  // Here the link is at the final name, which is checked before the thread starts, so the error
  // comes straight from the call.
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("aimed.gguf is a link"), std::string::npos) << refused.message();
  EXPECT_EQ(read_all(victim), "precious");

  std::ofstream(cache.path + "/left.gguf.part") << "half of an earlier download";
  auto resumed = start_gguf_download(system_host(), cache.path, "org/repo", "left.gguf");
  ASSERT_TRUE(resumed.ok());
  events = drain(resumed->receiver);
  ASSERT_TRUE(std::holds_alternative<TransferDone>(events.back())) << error_of(events);
  // Exactly the new body: the leftover was thrown away, not continued, or its text would stand at
  // the front.
  EXPECT_EQ(read_all(cache.path + "/left.gguf"), std::string(5000, 'd'));
  EXPECT_FALSE(fs::exists(cache.path + "/left.gguf.part"));
}

// A server that stops sending fails the download after the stall time, not
// at the two-hour limit, and the partial file goes.
TEST_F(DownloadFixture, AServerThatStopsSendingFailsAfterTheStallTime) {
  FakeHttpServer hub([](const FakeRequest&) {
    FakeResponse r;
    r.chunks = {std::string(1000, 'A'), std::string(1000, 'B')};
    // The server falls silent after the first chunk, so the partial file already exists when the
    // stall time runs out.
    r.stall_after = 1;
    return r;
  });
  ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  auto started = start_gguf_download(system_host(), cache.path, "org/repo", "m.gguf",
                                     std::chrono::milliseconds(300));
  ASSERT_TRUE(started.ok());
  // Longer than the 300 ms stall but far below the two-hour limit, so waiting for the wrong
  // timeout fails the test.
  auto events = drain(started->receiver, std::chrono::seconds(60));
  expect_single_final_event(events);
  EXPECT_EQ(error_of(events), "Download error: nothing received for 300 ms");
  EXPECT_TRUE(files_in_cache().empty());
}

// Repository ids go into request paths: only owner/name of the hub's characters.
TEST_F(DownloadFixture, RepositoryIdsThatLeaveTheirPathAreRefused) {
  FakeHttpServer hub([](const FakeRequest&) { return body_response("data"); });
  ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  // Covers dot segments, too few and too many parts, an empty owner, and characters that would
  // start a query or are not allowed in an id.
  for (const char* bad : {"acme/Evil-GGUF/../../x", "acme/..", "../acme", "acme/a..b", "acme",
                          "acme/x/y", "/acme/x", "acme/x?y", "acme/x y", "acme/x\\y", ""}) {
    auto refused = start_gguf_download(system_host(), cache.path, bad, "m.gguf");
    ASSERT_FALSE(refused.ok()) << bad;
    // Comparing with the validator's message shows that the refusal comes from the id check and
    // not from a later failure.
    EXPECT_EQ(refused.message(), validate_repo_id(bad).message());
    EXPECT_NE(refused.message().find("is not a model-hub repository id"), std::string::npos)
        << refused.message();
    EXPECT_EQ(list_repo_gguf_files(system_host(), bad).message(), validate_repo_id(bad).message())
        << bad;
  }
  auto query = download_gguf_for(system_host(), cache.path, "acme/Evil-GGUF/../../x.gguf");
  EXPECT_FALSE(query.ok());
  // Nothing reached the server: the checks ran before any URL was requested.
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(files_in_cache().empty());
}

TEST_F(DownloadFixture, UnknownLengthReportsZeroUntilDone) {
  FakeHttpServer hub([](const FakeRequest&) {
    FakeResponse r;
    r.content_length = false;
    // Six chunks 60 ms apart take about 300 ms or more, which is past the 200 ms between reports,
    // so at least one report in mid-transfer is due.
    r.chunks = std::vector<std::string>(6, std::string(100000, 'z'));
    r.chunk_delay = std::chrono::milliseconds(60);
    return r;
  });
  ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  auto started = start_gguf_download(system_host(), cache.path, "org/repo", "m.gguf");
  auto events = drain(started->receiver);
  ASSERT_TRUE(std::holds_alternative<TransferDone>(events.back())) << error_of(events);
  // The first event is the "Connecting" one. With no length announced the total is 0, which prints
  // as 0.0 GB.
  EXPECT_EQ(std::get<TransferProgress>(events[1]).status, "Downloading m.gguf (0.0 GB)...");
  bool saw_throttled_report = false;
  // Stops before the last two events, the 100 percent report and TransferDone, which carries no
  // percentage.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    auto& p = std::get<TransferProgress>(events[i]);
    EXPECT_EQ(p.percent, 0.0) << p.status;
    // Tells the periodic "Downloading 0.0/0.0 GB" apart from the opening "Downloading m.gguf":
    // 600000 bytes round to 0.0 GB.
    saw_throttled_report = saw_throttled_report || p.status.starts_with("Downloading 0.");
  }
  EXPECT_TRUE(saw_throttled_report);
  EXPECT_EQ(fs::file_size(cache.path + "/m.gguf"), 600000u);
}

TEST_F(DownloadFixture, QueryDrivenDownload) {
  // Searches, the two known listings and file bodies are told apart by target; whatever matches
  // none of the first three is served as a file.
  FakeHttpServer hub([](const FakeRequest& r) {
    if (r.target.starts_with("/api/models?")) {
      if (r.target.find("search=nothing") != std::string::npos)
        return FakeResponse::json(200, "[]");
      return FakeResponse::json(200, R"([{"id": "org/found-GGUF"}])");
    }
    if (r.target == "/api/models/org/found-GGUF/tree/main")
      return FakeResponse::json(200, R"([{"path": "first.gguf", "size": 4000000000000},
                                          {"path": "big-Q8_0.gguf", "size": 5000000000000}])");
    if (r.target == "/api/models/org/empty/tree/main") return FakeResponse::json(200, "[]");
    return body_response("data");
  });
  ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  auto none = download_gguf_for(system_host(), cache.path, "nothing");
  EXPECT_EQ(none.message(), "No GGUF models found on HuggingFace for 'nothing'");
  auto empty = download_gguf_for(system_host(), cache.path, "org/empty");
  EXPECT_EQ(empty.message(), "No GGUF files found in repository 'org/empty'");
  // Every file is over the 999 GB budget: the first listed is taken.
  auto found = download_gguf_for(system_host(), cache.path, "found");
  ASSERT_TRUE(found.ok());
  // The sizes are about 3725 and 4657 GiB, so neither file is eligible. The Q8_0 name does not
  // help the second one, and list order decides.
  EXPECT_EQ(found->label, "org/found-GGUF/first.gguf");
  drain(found->receiver);
  // The query names owner, repository and file, so it goes straight to the download without a
  // search or a listing.
  auto direct = download_gguf_for(system_host(), cache.path, "org/repo/direct.gguf");
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->label, "org/repo/direct.gguf");
  drain(direct->receiver);
}

TEST(GgufCacheDir, FromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* dir;
  };
  // The first case shows that a variable set to an empty string still wins over HOME; the last has
  // neither variable and falls back to the shared folder.
  const Case cases[] = {
      {{{"VANTOR_MODELS_DIR", ""}, {"HOME", "/home/u"}}, ""},
      {{{"HOME", "/home/u"}}, "/home/u/.cache/vantor/models"},
      {{}, "/tmp/.cache/vantor/models"},
  };
  for (const Case& c : cases) {
    // A host held in memory supplies the variables, so the result does not depend on the
    // environment the tests run in.
    testkit::MemoryHost host;
    host.env = c.env;
    EXPECT_EQ(gguf_cache_dir(host), c.dir);
  }
}

}  // namespace
}  // namespace vantor
