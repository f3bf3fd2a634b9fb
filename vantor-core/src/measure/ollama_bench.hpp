#pragma once
// Measuring a model's speed through a local Ollama server. One warm-up call
// loads the model (its load time reported apart), then each run is one
// non-streamed POST /api/generate with a fixed prompt, temperature 0, a fixed
// seed and num_predict tokens; Ollama's own counters give the speeds:
// eval_count ÷ eval_duration for generation and prompt_eval_count ÷
// prompt_eval_duration for the prompt (durations in nanoseconds), so the
// HTTP round trip and our own work never count.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/bench_run.hpp"
#include "providers/ollama.hpp"
#include "util/result.hpp"

namespace vantor {

// The context window every measured call asks for, so each run uses the same
// loaded model and the measurement can say what it ran with.
inline constexpr std::uint32_t kOllamaBenchContext = 4096;

// An installed model as the tags listing describes it.
struct OllamaModelInfo {
  std::string name;          // as listed ("llama3.1:8b")
  std::string quantization;  // details.quantization_level; empty when not given
};

struct OllamaInventory {
  bool answered = false;
  std::string error;  // why the server did not answer
  std::vector<OllamaModelInfo> models;
};

// The installed models with their quantization levels (5 s limit).
OllamaInventory list_ollama_inventory(const OllamaProvider& provider);
// The same from a tags body; nothing when it does not decode.
std::optional<std::vector<OllamaModelInfo>> parse_ollama_inventory(std::string_view body);

// The server's version from GET /api/version; "unknown" when it does not say.
std::string ollama_version(const OllamaProvider& provider);

// Ollama's counters from one generate answer.
struct GenerateStats {
  std::uint64_t eval_count = 0;
  std::uint64_t eval_duration_ns = 0;
  std::optional<std::uint64_t> prompt_eval_count;
  std::optional<std::uint64_t> prompt_eval_duration_ns;
  std::optional<std::uint64_t> load_duration_ns;

  double generation_tps() const;
  // Absent when the answer has no prompt counters or a zero duration.
  std::optional<double> prompt_tps() const;
};

// Reads a non-streamed generate answer. Fails with the server's own error, or
// with what is wrong: not JSON, or a generation count or duration that is
// missing or zero.
Result<GenerateStats> parse_generate_response(std::string_view body);

// The body of measured call `run` (0 for the warm-up). The prompt begins with
// the run's number: Ollama reuses a cached prompt prefix, and a prompt it has
// already seen would be measured as nearly free.
std::string generate_request_body(std::string_view model, std::uint32_t tokens, std::uint32_t run);

// Loads `model` and measures it `options.runs` times, reporting each step to
// `on_event`. Stopped by options.keep_going, it returns what the finished
// runs measured, marked interrupted.
Result<BenchResult> bench_with_ollama(const OllamaProvider& provider, const std::string& model,
                                      const BenchOptions& options, const BenchEvents& on_event);

}  // namespace vantor
