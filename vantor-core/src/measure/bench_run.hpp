#pragma once
// What one `vantor bench` run asks of a runtime and gets back, whichever
// runtime measures: Ollama (measure/ollama_bench) or llama.cpp's
// llama-bench (measure/llama_bench).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "measure/measurement.hpp"

namespace vantor {

struct BenchOptions {
  std::uint32_t tokens = 128;  // generated per run
  std::uint32_t runs = 3;
  std::uint32_t threads = 0;  // llama-bench's -t; 0 leaves it to the program
  // The longest one call to the runtime may take: each Ollama request, or
  // the whole llama-bench run.
  std::chrono::milliseconds timeout{std::chrono::seconds(600)};
  // Asked while waiting on the runtime; false stops the bench (Ctrl-C). What
  // was measured before it is kept.
  std::function<bool()> keep_going;
};

// The model is loaded (Ollama's warm-up call).
struct BenchLoaded {
  std::optional<double> load_seconds;
};
// One run finished (Ollama; llama-bench reports only when it is done).
struct BenchRunDone {
  std::uint32_t run = 0;  // from 1
  double generation_tps = 0.0;
  std::optional<double> prompt_tps;
};
using BenchEvent = std::variant<BenchLoaded, BenchRunDone>;
using BenchEvents = std::function<void(const BenchEvent&)>;

struct BenchResult {
  SpeedStats generation;  // runs == 0 when stopped before one finished
  std::optional<SpeedStats> prompt;
  std::optional<double> load_seconds;
  std::string runtime_version = "unknown";
  std::uint32_t context = 0;                   // the most tokens a test held in its context
  std::optional<std::uint32_t> prompt_tokens;  // llama-bench's prompt test
  bool interrupted = false;                    // keep_going said no before the end
  std::uint32_t requests = 0;  // calls made to the runtime (HTTP requests or programs run)
};

}  // namespace vantor
