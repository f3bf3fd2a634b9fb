#pragma once
// Measuring a GGUF file's speed with llama.cpp's own benchmark program:
// `llama-bench -m FILE -p 512 -n N -r RUNS [-t THREADS] -o json` runs a prompt test (512
// tokens) and a generation test (N tokens), each RUNS times, and prints one
// JSON object per finished test with its average and deviation in tokens per
// second. The program is found by the same lookup `run` uses for llama-cli
// and llama-server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/bench_run.hpp"
#include "util/host.hpp"
#include "util/result.hpp"

namespace vantor {

inline constexpr std::uint32_t kLlamaBenchPromptTokens = 512;

// Adds `-t THREADS` when threads > 0: left to itself llama-bench takes every
// core the machine has, busy or barred to the process, and crawls.
std::vector<std::string> llama_bench_args(const std::string& model_path, std::uint32_t tokens,
                                          std::uint32_t runs, std::uint32_t threads = 0);

// One finished test.
struct LlamaBenchRow {
  std::uint32_t n_prompt = 0;
  std::uint32_t n_gen = 0;
  double avg_ts = 0.0;
  double stddev_ts = 0.0;
  std::optional<std::uint32_t> samples;  // the length of samples_ts, when given
};

struct LlamaBenchReport {
  std::vector<LlamaBenchRow> rows;
  bool complete = false;  // the array was closed: the program got to its end
  std::string version = "unknown";

  const LlamaBenchRow* generation() const;  // the row with n_gen > 0 and no prompt
  const LlamaBenchRow* prompt() const;      // the row with n_prompt > 0 and no generation
};

// Reads llama-bench's JSON output. Output cut off mid-way (the program was
// stopped) gives the tests finished before it, with `complete` false.
// Anything else that is not such an array fails with what is wrong.
Result<LlamaBenchReport> parse_llama_bench_json(std::string_view text);

// Runs `program` on the file and reads its report. Stopped by
// options.keep_going, it returns the tests that had finished, marked
// interrupted; a generation test that had not finished leaves no runs.
Result<BenchResult> bench_with_llama_cpp(Host& host, const std::string& program,
                                         const std::string& model_path,
                                         const BenchOptions& options);

}  // namespace vantor
