// download, hf-search and run against a fake model hub and fake llama.cpp programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_support.hpp"
#include "fake_http_server.hpp"

namespace {

using vantor::testkit::FakeHttpServer;
using vantor::testkit::FakeRequest;
using vantor::testkit::FakeResponse;
namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so comparing the result with non-empty
  // content also fails for a missing file.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_script(const std::string& path, const std::string& body) {
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before it gets its execute bit and is started.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// A hub with four repositories: org/model-GGUF (three files), org/empty-GGUF,
// org/tiny-GGUF (one file of 100 bytes) and org/slow-GGUF (one file of 1 MB
// sent in pieces over five seconds).
FakeResponse hub_answer(const FakeRequest& r) {
  const std::string& t = r.target;
  // rfind with position 0 can only match at the start, so this is a prefix test. The question mark
  // keeps the /tree/main routes below out of it.
  if (t.rfind("/api/models?", 0) == 0) {
    // One search word finds nothing; every other query gets the same two repositories, whatever
    // limit it asks for.
    if (t.find("search=nothing") != std::string::npos) return FakeResponse::json(200, "[]");
    return FakeResponse::json(200, R"([{"id": "org/model-GGUF", "pipeline_tag": "text-generation"},
                                       {"id": "other/model-GGUF"}])");
  }
  // The first two sizes straddle a unit boundary: 1073741824 is 2^30 and is listed as 1024 MB, one
  // byte more is listed as 1.0 GB. The last two entries must never be offered: one path climbs out
  // of its directory, the other is no GGUF file.
  if (t == "/api/models/org/model-GGUF/tree/main")
    return FakeResponse::json(200, R"([
      {"type": "file", "path": "model-Q8_0.gguf", "size": 1073741825},
      {"type": "file", "path": "model-Q4_K_M.gguf", "size": 1073741824},
      {"type": "file", "path": "model-Q2_K.gguf", "size": 1000},
      {"type": "file", "path": "../evil.gguf", "size": 10},
      {"type": "file", "path": "README.md", "size": 10}])");
  if (t == "/api/models/org/empty-GGUF/tree/main") return FakeResponse::json(200, "[]");
  if (t == "/api/models/org/tiny-GGUF/tree/main")
    return FakeResponse::json(200, R"([{"type": "file", "path": "tiny-Q2_K.gguf", "size": 100}])");
  if (t == "/org/tiny-GGUF/resolve/main/tiny-Q2_K.gguf") {
    FakeResponse res;
    res.chunks = {std::string(100, 't')};
    return res;
  }
  if (t == "/api/models/org/slow-GGUF/tree/main")
    return FakeResponse::json(200,
                              R"([{"type": "file", "path": "slow-Q2_K.gguf", "size": 1048576}])");
  if (t == "/org/slow-GGUF/resolve/main/slow-Q2_K.gguf") {
    FakeResponse res;
    // 16 pieces of 65536 bytes make the 1048576 bytes the file list announces. The delay keeps the
    // transfer running long enough for a test to close the pipe in the middle of it.
    res.chunks.assign(16, std::string(65536, 's'));
    res.chunk_delay = std::chrono::milliseconds(300);
    return res;
  }
  // A file whose name a shell would act on, and a file whose server stops sending.
  if (t == "/api/models/org/odd-GGUF/tree/main")
    return FakeResponse::json(200,
                              R"([{"type": "file", "path": "it's;$(x)-Q2_K.gguf", "size": 4}])");
  if (t == "/org/odd-GGUF/resolve/main/it's;$(x)-Q2_K.gguf") {
    FakeResponse res;
    res.chunks = {"odd!"};
    return res;
  }
  if (t == "/api/models/org/stall-GGUF/tree/main")
    return FakeResponse::json(200,
                              R"([{"type": "file", "path": "stall-Q2_K.gguf", "size": 2000}])");
  if (t == "/org/stall-GGUF/resolve/main/stall-Q2_K.gguf") {
    FakeResponse res;
    // The list promises 2000 bytes, but the server stalls after the first 1000, so the download
    // hangs half done until a signal ends it.
    res.chunks = {std::string(1000, 's'), std::string(1000, 's')};
    res.stall_after = 1;
    return res;
  }
  // Of this repository's files only Q2_K has content. Asking for Q8_0 or Q4_K_M falls through to
  // the 404 below, which DownloadFailures uses to make a transfer fail after the file was chosen.
  if (t == "/org/model-GGUF/resolve/main/model-Q2_K.gguf") {
    FakeResponse res;
    res.chunks = {std::string(1000, 'q')};
    return res;
  }
  return FakeResponse::json(404, "{}");
}

// GoogleTest builds a new fixture for each test, so the request log, the model cache and the
// program directory all start empty. Runs within one test share them.
struct ProviderCommands : ::testing::Test {
  FakeHttpServer hub{hub_answer};
  e2e::TempDir cache;
  e2e::TempDir bin;
  // Returns fresh options on each call, so a variable one run adds, such as FAKE_EXIT, does not
  // reach the next. Scripts written to bin are found through the prepended path.
  e2e::RunOptions opts() {
    e2e::RunOptions o;
    o.env["HF_ENDPOINT"] = hub.url();
    o.env["VANTOR_MODELS_DIR"] = cache.path;
    o.path_prepend = {bin.path};
    return o;
  }
  // Looks through the hub's request log for the search route; listing the files of a repository
  // does not count as a search.
  bool searched() {
    for (const auto& r : hub.requests())
      if (r.target.rfind("/api/models?", 0) == 0) return true;
    return false;
  }
};

TEST_F(ProviderCommands, ListFilesOfARepositoryWithoutSearching) {
  auto r = e2e::run_vantor({"download", "org/model-GGUF", "--list"}, opts());
  EXPECT_EQ(r.status, 0) << r.err;
  // An owner/name argument goes straight to the file list.
  EXPECT_FALSE(searched());
  std::string rule(72, '-');
  EXPECT_NE(r.out.find("\norg/model-GGUF 中的可用 GGUF 文件:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(rule + "\n"), std::string::npos);
  // Names are padded to 60 columns, then come a space and the size right-aligned in 10. Here 15
  // characters and 45 spaces fill the name column, one space separates, and "1.0 GB" takes 4 of
  // padding, which the literal spells out.
  EXPECT_NE(r.out.find("model-Q8_0.gguf" + std::string(46, ' ') + "    1.0 GB\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("model-Q4_K_M.gguf" + std::string(44, ' ') + "   1024 MB\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("evil"), std::string::npos);
  EXPECT_EQ(r.out.find("README"), std::string::npos);
}

TEST_F(ProviderCommands, SearchHitsListedOnlyWithoutListFlag) {
  auto listed = e2e::run_vantor({"download", "some model", "--list"}, opts());
  EXPECT_EQ(listed.status, 0) << listed.err;
  // With --list the search is announced, but its numbered hits are left out.
  EXPECT_EQ(listed.out.find("个仓库"), std::string::npos);
  EXPECT_NE(listed.out.find("正在 HuggingFace 搜索匹配 'some model' 的 GGUF 模型...\n"),
            std::string::npos);

  auto r = e2e::run_vantor({"download", "some model", "--budget", "0.5"}, opts());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find(
          "\n找到 2 个仓库:\n  1. org/model-GGUF (text-generation)\n  2. other/model-GGUF (model)\n"
          "\n使用首个匹配结果: org/model-GGUF\n"),
      std::string::npos)
      << r.out;
  // 0.5 GB holds the 1000-byte Q2_K file.
  EXPECT_NE(r.out.find("在 0.5 GB 内存预算下，已选择 model-Q2_K.gguf (0.0 GB)\n"),
            std::string::npos)
      << r.out;
  std::string saved = cache.path + "/model-Q2_K.gguf";
  EXPECT_EQ(read_all(saved), std::string(1000, 'q'));
  // The unfinished file carries the .part suffix, and a completed download must not leave one
  // beside the final name.
  EXPECT_FALSE(fs::exists(saved + ".part"));
  // Progress is redrawn in place: the carriage return goes back to the start of the line and the
  // escape sequence erases the rest of it.
  EXPECT_NE(r.out.find("\r\x1b[K  100.0% - Download complete!"), std::string::npos);
  EXPECT_NE(r.out.find("\n\n✓ 下载完成!\n  已保存至: " + saved + "\n"), std::string::npos);
  // No llama-cli on the path: installation hints.
  EXPECT_NE(r.out.find("\n  Then run: llama-cli -m " + saved + " -cnv\n"), std::string::npos);

  // The script's presence alone changes the closing hint from installation advice to commands that
  // can be run. The lower-case q2_k below also shows that the quantization is matched without
  // regard to case.
  write_script(bin.path + "/llama-cli", "exit 0\n");
  auto again = e2e::run_vantor({"download", "org/model-GGUF", "--quant", "q2_k"}, opts());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(
      again.out.find("\n  使用以下命令运行: vantor run model-Q2_K\n  或直接运行: llama-cli -m " +
                     saved + " -cnv\n"),
      std::string::npos)
      << again.out;
}

TEST_F(ProviderCommands, DownloadFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case stops one step later: no search hit, a repository without files, then files but none
  // of the wanted quantization. The last message lists only the usable files, with 1000 bytes
  // rounded to 0.0 GB.
  const Case cases[] = {
      {{"download", "nothing"},
       "未找到与 'nothing' 匹配的 GGUF 模型。请尝试其他搜索词。\n提示: 使用 'vantor hf-search "
       "<query>' 浏览可用模型。\n"},
      {{"download", "org/empty-GGUF"},
       "仓库 'org/empty-GGUF' 中未找到 GGUF 文件。\n请确保这是一个 HuggingFace 上的有效 GGUF "
       "仓库。\n"},
      {{"download", "org/model-GGUF", "--quant", "IQ4_XS"},
       "在 org/model-GGUF 中未找到匹配量化级别 'IQ4_XS' 的 GGUF 文件。\n\n可用文件:\n"
       "  model-Q8_0.gguf (1.0 GB)\n  model-Q4_K_M.gguf (1.0 GB)\n  model-Q2_K.gguf (0.0 GB)\n"},
  };
  for (const auto& c : cases) {
    auto r = e2e::run_vantor(c.args, opts());
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  // The chosen file is missing on the hub: the transfer fails and nothing is left behind.
  auto r = e2e::run_vantor({"download", "org/model-GGUF", "--quant", "Q8_0"}, opts());
  EXPECT_EQ(r.status, 1);
  // Said once, not twice.
  EXPECT_EQ(r.err.rfind("\n\n✗ Download failed: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Download failed: Download failed"), std::string::npos) << r.err;
  // Covers the final name and the .part file alike, for this transfer and for the cases above,
  // which share the cache.
  EXPECT_TRUE(fs::is_empty(cache.path));
}

// A hub that cannot be reached fails the command with what failed, never
// with "nothing found".
TEST_F(ProviderCommands, AnUnreachableHubIsAnErrorThatSaysSo) {
  // Nothing is expected to listen on port 1 of the loopback address, so the connection is refused
  // without leaving the machine.
  const std::string down = "http://127.0.0.1:1";
  struct Case {
    std::vector<std::string> args;
    std::string what;
  };
  // The text names the first request each command makes. The third name has no owner, yet it leads
  // to a repository's file list without a search.
  const Case cases[] = {
      {{"hf-search", "qwen", "-n", "5"}, "the search for 'qwen'"},
      {{"download", "qwen"}, "the search for 'qwen'"},
      {{"download", "llama-3.1-8b-instruct", "--quant", "Q4_K_M"},
       "the file list of 'quantwright/Llama-3.1-8B-Instruct-GGUF'"},
      {{"inspect", "org/model-GGUF", "--quant", "Q4_K_M"}, "the file list of 'org/model-GGUF'"},
  };
  for (const Case& c : cases) {
    e2e::RunOptions o = opts();
    // Replaces the address of the working hub that opts() has just set.
    o.env["HF_ENDPOINT"] = down;
    auto r = e2e::run_vantor(c.args, o);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    // Only the beginning is compared; what follows the colon is the cause of the failed
    // connection.
    const std::string said =
        "Error: cannot read " + c.what + " from the model hub at " + down + ": ";
    EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
    // The first newline must also be the last character. An empty text would satisfy this too, as
    // both sides become npos, so the prefix check above is needed with it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.out.find("未找到"), std::string::npos) << r.out;
  }
}

TEST_F(ProviderCommands, BudgetBelowEveryFileTakesTheSmallest) {
  // A budget of zero is accepted: the command warns, takes the 1000-byte file and still succeeds.
  auto r = e2e::run_vantor({"download", "org/model-GGUF", "--budget", "0"}, opts());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find(
          "警告: 没有任何量化级别符合 0 GB 容量要求。将下载最小的文件: model-Q2_K.gguf (0.0 GB)\n"),
      std::string::npos)
      << r.out;
}

// Sizes and budgets in plain decimals, however small or large, never with an exponent.
TEST_F(ProviderCommands, NumbersWithoutExponents) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // 100 bytes divided by 1048576 is exactly 0.000095367431640625 MB, wider than its column and not
  // cut. The budget 0.0000025 GB is a few thousand bytes and holds the file, while 1e-9 GB is
  // about one byte and does not. 1e20 exceeds even the range of a 64-bit integer.
  for (const auto& c : std::vector<Case>{
           {{"download", "org/tiny-GGUF", "--list"},
            "tiny-Q2_K.gguf" + std::string(46, ' ') + " 0.000095367431640625 MB\n"},
           {{"download", "org/tiny-GGUF", "--budget", "0.0000025"},
            "在 0.0000025 GB 内存预算下，已选择 tiny-Q2_K.gguf (0.0 GB)\n"},
           {{"download", "org/tiny-GGUF", "--budget", "1e20"},
            "在 100000000000000000000 GB 内存预算下，已选择 tiny-Q2_K.gguf (0.0 GB)\n"},
           {{"download", "org/tiny-GGUF", "--budget", "1e-9"},
            "警告: 没有任何量化级别符合 0.000000001 GB 容量要求。将下载最小的文件: tiny-Q2_K.gguf "
            "(0.0 GB)\n"},
       }) {
    auto r = e2e::run_vantor(c.args, opts());
    EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

// A reader that goes away during a download ends it with status 1, and the
// half-written file goes with it.
TEST_F(ProviderCommands, ReaderGoneDuringDownloadStopsIt) {
  // Python ignores SIGPIPE, and restore_signals=False lets the child inherit that, so its write to
  // the closed pipe fails with an error instead of killing it. The first percent sign shows that
  // progress output has begun. The child's exit status is passed on as the script's own.
  const std::string stop_reading =
      "import os, subprocess, sys\n"
      "p = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, restore_signals=False)\n"
      "while b'%' not in p.stdout.read(1):\n"
      "    pass\n"
      "p.stdout.close()\n"
      "sys.exit(p.wait())\n";
  auto r = e2e::run_program(
      "python3", {"-c", stop_reading, VANTOR_BINARY, "download", "org/slow-GGUF", "--budget", "1"},
      opts());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: failed to write to standard output\n");
  EXPECT_TRUE(fs::is_empty(cache.path));
}

// The commands printed for pasting quote a name a shell would act on; the
// file itself keeps its name.
TEST_F(ProviderCommands, PastedCommandsQuoteWhatAShellWouldRun) {
  const std::string saved = cache.path + "/it's;$(x)-Q2_K.gguf";
  // Inside single quotes a shell expands nothing, but a single quote cannot appear there. Each one
  // is written by closing the quotes, adding an escaped quote and opening them again, so it's
  // becomes 'it'\''s'.
  const std::string quoted = "'" + cache.path + "/it'\\''s;$(x)-Q2_K.gguf'";
  auto r = e2e::run_vantor({"download", "org/odd-GGUF", "--budget", "1"}, opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_all(saved), "odd!");
  // This line is for reading, not for pasting, so the path stands unquoted.
  EXPECT_NE(r.out.find("  已保存至: " + saved + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  Then run: llama-cli -m " + quoted + " -cnv\n"), std::string::npos)
      << r.out;

  write_script(bin.path + "/llama-cli", "exit 0\n");
  auto again = e2e::run_vantor({"download", "org/odd-GGUF", "--budget", "1"}, opts());
  EXPECT_NE(again.out.find("\n  使用以下命令运行: vantor run 'it'\\''s;$(x)-Q2_K'\n  或直接运行: "
                           "llama-cli -m " +
                           quoted + " -cnv\n"),
            std::string::npos)
      << again.out;
  EXPECT_FALSE(fs::exists(cache.path + "/x"));
}

// A repository id goes into request paths as it is: one that is not
// owner/name never reaches the hub.
TEST_F(ProviderCommands, ARepositoryIdThatLeavesItsPathIsRefused) {
  // Too many segments, a name that is a parent directory, and a space. The second would turn the
  // list request into /api/models/acme/../tree/main.
  for (const char* repo : {"acme/Evil-GGUF/../../x.gguf", "acme/..", "acme/a b"}) {
    auto r = e2e::run_vantor({"download", repo}, opts());
    EXPECT_EQ(r.status, 1) << repo;
    EXPECT_EQ(r.err,
              "Error: '" + std::string(repo) + "' is not a model-hub repository id (owner/name)\n");
  }
  // The refusal comes before any request, not as the hub's answer to one.
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(fs::is_empty(cache.path));
}

// SIGTERM (or Ctrl-C) during a download stops it, removes the partial file
// and ends the command as the signal would.
TEST_F(ProviderCommands, ASignalDuringADownloadLeavesNoPartialFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::string part = cache.path + "/stall-Q2_K.gguf.part";
    // Runs in the background, since the test has to send the signal while the transfer is stalled.
    e2e::BackgroundVantor download({"download", "org/stall-GGUF", "--budget", "1"}, opts());
    // Waits up to ten seconds for the partial file. A signal sent earlier could end the command
    // before there was anything to clean up, and the check for an empty cache would prove nothing.
    for (int i = 0; i < 1000 && !fs::exists(part); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(part)) << download.stderr_text();
    // 128 plus the signal number is how a shell reports death by a signal: 143 for SIGTERM, 130
    // for SIGINT.
    EXPECT_EQ(download.stop_with(sig, std::chrono::seconds(20)), 128 + sig);
    // The next signal's round needs this as well: a leftover .part would end its wait before the
    // new download had written anything.
    EXPECT_TRUE(fs::is_empty(cache.path));
    EXPECT_NE(download.stderr_text().find("✗ Download interrupted\n"), std::string::npos)
        << download.stderr_text();
  }
}

TEST_F(ProviderCommands, HfSearchTable) {
  auto r = e2e::run_vantor({"hf-search", "some model"}, opts());
  EXPECT_EQ(r.status, 0);
  // The first column is 50 terminal columns wide. The two Chinese characters take two columns
  // each, so 46 spaces follow them, while the 14 letters of org/model-GGUF get 36. Padding by
  // bytes or characters would shift the heading.
  std::string header = "仓库" + std::string(46, ' ') + " 类型\n" + std::string(65, '-') + "\n";
  EXPECT_NE(r.out.find(header + "org/model-GGUF" + std::string(36, ' ') + " text-generation\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n下载命令: vantor download <repository>\n列出文件: vantor download "
                       "<repository> --list\n"),
            std::string::npos);

  // The hub would still offer both repositories, so the limit of 0 has to hold in the command
  // itself; the table heading is printed all the same.
  auto none = e2e::run_vantor({"hf-search", "some model", "-n", "0"}, opts());
  EXPECT_EQ(none.out.find("org/model-GGUF"), std::string::npos);
  EXPECT_NE(none.out.find(header), std::string::npos);

  auto empty = e2e::run_vantor({"hf-search", "nothing"}, opts());
  // A search without hits is a success here, whereas download exits with 1 for the same query.
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out,
            "正在 HuggingFace 搜索匹配 'nothing' 的 GGUF 模型...\n\n未找到 GGUF "
            "模型。请尝试其他搜索词。\n");
}

TEST_F(ProviderCommands, RunLaunchesLlamaCppAndPassesItsStatus) {
  std::string args_file = bin.path + "/args";
  // Each fake program overwrites the args file with its own path and arguments, which shows which
  // program was started and how. It exits with FAKE_EXIT, or 0 when that is unset.
  for (const char* prog : {"llama-cli", "llama-server"})
    write_script(bin.path + "/" + prog,
                 "echo \"$0 $*\" > " + args_file + "\nexit ${FAKE_EXIT:-0}\n");
  std::ofstream(cache.path + "/Qwen2.5-7B-Instruct-Q4_K_M.gguf") << "x";
  // Lies outside the cache and lacks the .gguf suffix, so it can only be found as a path.
  std::string outside = bin.path + "/weights.bin";
  std::ofstream(outside) << "x";

  auto o = opts();
  // A status the command does not use for its own errors in these tests, so a 3 must come from the
  // launched program.
  o.env["FAKE_EXIT"] = "3";
  auto direct = e2e::run_vantor({"run", outside}, o);
  EXPECT_EQ(direct.status, 3);
  EXPECT_EQ(direct.out, "Running " + outside + " with llama-cli...\n\n");
  EXPECT_EQ(read_all(args_file), bin.path + "/llama-cli -m " + outside + " -ngl -1 -c 4096 -cnv\n");

  // QWEN matches part of the cached file name regardless of case. The given port, layer count and
  // context replace the defaults seen above, and the server is started without -cnv.
  auto cached = e2e::run_vantor(
      {"run", "QWEN", "--server", "--port", "9000", "-g", "20", "-c", "8192"}, opts());
  EXPECT_EQ(cached.status, 0);
  std::string path = cache.path + "/Qwen2.5-7B-Instruct-Q4_K_M.gguf";
  EXPECT_EQ(cached.out, "Starting llama-server on port 9000 with " + path + "...\n");
  EXPECT_EQ(read_all(args_file),
            bin.path + "/llama-server -m " + path + " --port 9000 -ngl 20 -c 8192\n");

  auto missing = e2e::run_vantor({"run", "mistral"}, opts());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "找不到模型 'mistral'。\n\n" + cache.path +
                             " 中的可用模型:\n  Qwen2.5-7B-Instruct-Q4_K_M.gguf\n\n请先使用 "
                             "'vantor download <model>' 下载模型。\n");
}

// An empty or blank name is refused before anything is looked up, where it
// would otherwise be contained in every cached file name.
TEST_F(ProviderCommands, RunRefusesAnEmptyName) {
  std::ofstream(cache.path + "/m.gguf") << "x";
  const std::string launched = bin.path + "/launched";
  // Leaves a file behind when started, so its absence at the end proves that neither name launched
  // anything.
  write_script(bin.path + "/llama-cli", "touch " + launched + "\nexit 0\n");
  for (const std::string name : {"", "   "}) {
    auto r = e2e::run_vantor({"run", name}, opts());
    // Status 2 marks a rejected argument, unlike the 1 given for a model that cannot be found.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: MODEL: invalid value '" + name +
                         "': the model name cannot be empty\n\nUsage: vantor run [OPTIONS] "
                         "<MODEL>\n\nFor more information, try '--help'.\n");
  }
  EXPECT_FALSE(fs::exists(launched));
}

TEST_F(ProviderCommands, RunWithoutTheNeededProgram) {
  std::ofstream(cache.path + "/m.gguf") << "x";
  // Only the other program is installed, so the command must report the one it needs and not fall
  // back. The second half swaps the two.
  write_script(bin.path + "/llama-cli", "exit 0\n");
  auto r = e2e::run_vantor({"run", "m", "--server"}, opts());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "llama-server not found in PATH.\nInstall llama.cpp: brew install llama.cpp\n"
            "Or build from source: https://github.com/ggml-org/llama.cpp\n");
  fs::remove(bin.path + "/llama-cli");
  write_script(bin.path + "/llama-server", "exit 0\n");
  r = e2e::run_vantor({"run", "m"}, opts());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("llama-cli not found in PATH.\n", 0), 0u);
}

}  // namespace
