/*
 * Checks how llama-bench's output is read, first from literal text, then through shell scripts run
 * in the program's place. The text cases cover a whole array, arrays cut off part way and the
 * message for each kind of broken input. The run cases go through the real system host, so exit
 * status, stderr, the time limit and the stop condition come from real processes. Both groups
 * share the same two sample rows.
 */
#include "measure/llama_bench.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace vantor {
namespace {

// The two rows differ in which token count is 0, which is what prompt() and generation() go by.
constexpr const char* kPromptRow =
    R"({"build_commit": "abc1234", "build_number": 4321, "n_prompt": 512, "n_gen": 0,
        "avg_ts": 1500.5, "stddev_ts": 12.25, "samples_ts": [1488.25, 1500.5, 1512.75]})";
// Four samples here against three in the prompt row, so a count taken from the wrong row would
// show.
constexpr const char* kGenRow =
    R"({"build_commit": "abc1234", "build_number": 4321, "n_prompt": 0, "n_gen": 64,
        "avg_ts": 55.5, "stddev_ts": 0.75, "samples_ts": [54.75, 55.5, 56.25, 55.5]})";

TEST(LlamaBenchJson, WholeAndCutShortOutput) {
  const std::string whole = fmt::format("[\n  {},\n  {}\n]\n", kPromptRow, kGenRow);
  auto report = parse_llama_bench_json(whole);
  ASSERT_TRUE(report) << report.message();
  EXPECT_TRUE(report->complete);
  EXPECT_EQ(report->version, "b4321 (abc1234)");
  ASSERT_TRUE(report->generation() && report->prompt());
  EXPECT_EQ(report->generation()->avg_ts, 55.5);
  EXPECT_EQ(report->generation()->stddev_ts, 0.75);
  EXPECT_EQ(report->generation()->samples, 4u);
  EXPECT_EQ(report->prompt()->avg_ts, 1500.5);

  // Stopped inside the second object: the first is kept, the text is not garbage.
  const std::string cut = whole.substr(0, whole.find("\"avg_ts\": 55.5"));
  // The cut falls before the generation speed, so that object never closes and object_end gives
  // npos.
  auto partial = parse_llama_bench_json(cut);
  ASSERT_TRUE(partial) << partial.message();
  EXPECT_FALSE(partial->complete);
  EXPECT_TRUE(partial->prompt());
  EXPECT_FALSE(partial->generation());

  // A brace inside a string does not end the object early.
  auto braces = parse_llama_bench_json(
      R"([{"model_filename": "we}ird{.gguf", "n_prompt": 0, "n_gen": 8, "avg_ts": 9.5,
           "stddev_ts": 0.1})");
  // The array is left open so that the text takes the object-by-object path; the JSON library
  // would read a whole document itself and object_end would not run.
  ASSERT_TRUE(braces) << braces.message();
  ASSERT_TRUE(braces->generation());
  EXPECT_EQ(braces->version, "unknown");
}

TEST(LlamaBenchJson, GarbageAndBrokenRowsFail) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Each text gets past the checks that come before the one it is meant to fail. The second opens
  // like a cut-off array and is refused at the word after its object, before the missing fields of
  // that row are looked at; each later row lacks one field, and the last has them all but a speed
  // of 0.
  const Case cases[] = {
      {"llama_model_load: error loading model",
       "llama-bench printed something other than JSON results"},
      {"[ {\"n_prompt\": 1} garbage", "llama-bench printed something other than JSON results"},
      {"{\"n_prompt\": 0}", "llama-bench's output is not a JSON array"},
      {"[1]", "llama-bench's results are not JSON objects"},
      {R"([{"n_prompt": 0, "avg_ts": 5, "stddev_ts": 1}])",
       "llama-bench's result has no n_prompt or n_gen"},
      {R"([{"n_prompt": 0, "n_gen": 8, "stddev_ts": 1}])", "llama-bench's result has no avg_ts"},
      {R"([{"n_prompt": 0, "n_gen": 8, "avg_ts": 5}])", "llama-bench's result has no stddev_ts"},
      {R"([{"n_prompt": 0, "n_gen": 8, "avg_ts": 0, "stddev_ts": 0}])",
       "llama-bench reported a speed of 0 tokens per second"},
  };
  for (const Case& c : cases) {
    auto report = parse_llama_bench_json(c.text);
    ASSERT_FALSE(report) << c.text;
    EXPECT_EQ(report.message(), c.message) << c.text;
  }
}

// The program's output as bench_with_llama_cpp reads it, from fake scripts.
TEST(LlamaBenchRun, FiguresFailuresAndTimeLimit) {
  testkit::TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    testkit::write_script(dir.path + "/" + name, body);
    return dir.path + "/" + name;
  };
  BenchOptions options;
  options.tokens = 64;
  options.runs = 4;

  // The quoted 'EOF' keeps the shell from expanding anything inside the JSON.
  const std::string valid =
      script("valid", fmt::format("echo \"$@\" > {}/args\ncat <<'EOF'\n[{},{}]\nEOF\n", dir.path,
                                  kPromptRow, kGenRow));
  // The model file need not exist, as the script only prints.
  auto ok = bench_with_llama_cpp(system_host(), valid, "/models/m.gguf", options);
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_EQ(ok->generation.mean, 55.5);
  EXPECT_EQ(ok->generation.deviation, 0.75);
  EXPECT_EQ(ok->generation.runs, 4u);
  ASSERT_TRUE(ok->prompt);
  EXPECT_EQ(ok->prompt->mean, 1500.5);
  EXPECT_EQ(ok->runtime_version, "b4321 (abc1234)");
  EXPECT_FALSE(ok->interrupted);

  struct Case {
    std::string body;
    std::string message;
  };
  // The first two cover the exit status message with and without a stderr line. The other two exit
  // with 0 and fail on their output: '[]' is a complete array that lacks a generation row, and
  // 'not json' is refused by the parser.
  const Case failures[] = {
      {"echo 'error: model is corrupt' >&2\nexit 2\n",
       "llama-bench failed (exit status 2): error: model is corrupt"},
      {"exit 1\n", "llama-bench failed (exit status 1)"},
      {"echo '[]'\n", "llama-bench reported no generation speed"},
      {"echo 'not json'\n", "llama-bench printed something other than JSON results"},
  };
  int n = 0;
  // The counter gives each script a file name of its own: f0, f1 and so on.
  for (const Case& c : failures) {
    auto r = bench_with_llama_cpp(system_host(), script(fmt::format("f{}", n++), c.body), "/m.gguf",
                                  options);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.message(), c.message);
  }

  // Changed only now, so the runs above are not held to 300 ms.
  options.timeout = std::chrono::milliseconds(300);
  // With exec, sleep replaces the shell, so ending the process leaves no child behind.
  auto hang =
      bench_with_llama_cpp(system_host(), script("hang", "exec sleep 100\n"), "/m.gguf", options);
  ASSERT_FALSE(hang);
  EXPECT_EQ(hang.message(), "llama-bench did not finish within 0.3 s (--timeout)");
}

// Stopped after the prompt test: the prompt figure is kept and no generation
// run counts.
TEST(LlamaBenchRun, StoppedKeepsFinishedTests) {
  testkit::TempDir dir;
  const std::string program = dir.path + "/llama-bench";
  // Prints an array that is never closed, as when the program is still busy with its second test.
  testkit::write_script(program, fmt::format("echo '[{}'\nexec sleep 100\n", kPromptRow));
  BenchOptions options;
  // Half a second lets the script print its row before keep_going turns false, and the sleep is
  // long enough that the stop comes first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  options.keep_going = [until] { return std::chrono::steady_clock::now() < until; };
  auto r = bench_with_llama_cpp(system_host(), program, "/m.gguf", options);
  ASSERT_TRUE(r) << r.message();
  EXPECT_TRUE(r->interrupted);
  // No runs is what tells "not measured" from a measured speed.
  EXPECT_EQ(r->generation.runs, 0u);
  ASSERT_TRUE(r->prompt);
  EXPECT_EQ(r->prompt->mean, 1500.5);
}

}  // namespace
}  // namespace vantor
