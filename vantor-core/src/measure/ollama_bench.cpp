/*
 * Measures a model's speed through Ollama's HTTP API. A benchmark asks for the version, sends a
 * one-token warm-up that loads the model, then sends the measured calls one after another and
 * turns the token counts and durations of each answer into speeds. Answers pass through parsers
 * that refuse unusable data, and text from the server has its control characters replaced before
 * it is shown. A stop request is told apart from a real failure by asking keep_going again after a
 * call fails.
 */
#include "measure/ollama_bench.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/http_client.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Sent with temperature 0, so that repeated runs generate under the same sampling settings.
constexpr std::uint32_t kSeed = 42;
constexpr std::string_view kPrompt =
    "Write a detailed essay on the history of astronomy, from the first recorded observations "
    "of the night sky to today's space telescopes. Describe the main discoveries, the "
    "instruments that made them possible and the people behind them, and explain how each "
    "step changed what we knew about our place in the universe.";

std::string endpoint(const OllamaProvider& p, std::string_view name) {
  std::string base = p.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes were dropped above, so a base address written with or without them gives the
  // same single slash before "api".
  return fmt::format("{}/api/{}", base, name);
}

// A field of an answer as an unsigned count, if it is one.
std::optional<std::uint64_t> count_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // A negative, fractional or textual value counts as absent, so callers handle one kind of
  // missing figure.
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// The server's own error text from an answer body, made safe to show.
std::optional<std::string> server_error(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("error");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return replace_control_chars(it->get<std::string>());
}

std::string seconds_text(std::chrono::milliseconds d) {
  // 1500 ms is passed on as 1.5.
  return plain_number(static_cast<double>(d.count()) / 1000.0);
}

// One measured call.
Result<GenerateStats> generate(const OllamaProvider& provider, const std::string& body,
                               const BenchOptions& options) {
  HttpRequest req;
  req.method = "POST";
  req.url = endpoint(provider, "generate");
  req.json_body = body;
  req.timeout = options.timeout;
  // A generate call sends nothing until it has finished: only --timeout bounds it. A stall
  // limit equal to it would race the timeout and report the same wait as something else.
  req.stall_timeout = std::chrono::milliseconds(0);
  req.keep_going = options.keep_going;
  // Keeps the body of a failed answer, which server_error below needs to find Ollama's own
  // message.
  req.read_error_body = true;
  HttpResult res = http_fetch(req, 1u << 20);
  if (res.ok) return parse_generate_response(res.body);
  // The order goes from most to least specific: the server's own words, then our timeout, then a
  // bare HTTP status, and last the transport error.
  if (auto said = server_error(res.body)) return make_error("Ollama: " + *said);
  if (res.error.starts_with("operation timed out"))
    return make_error(fmt::format("Ollama did not answer within {} s (--timeout)",
                                  seconds_text(options.timeout)));
  if (res.status >= 400)
    return make_error(fmt::format("Ollama answered with HTTP status {}", res.status));
  return make_error(fmt::format("the request to Ollama at {} failed: {}", provider.base_url,
                                replace_control_chars(res.error)));
}

// Without a keep_going callback a run can never be stopped.
bool stopped(const BenchOptions& options) { return options.keep_going && !options.keep_going(); }

}  // namespace

double GenerateStats::generation_tps() const {
  // Durations are in nanoseconds: 128 tokens in 2,000,000,000 ns give 64 tokens per second. The
  // duration must not be zero, which parse_generate_response ensures for the stats it returns.
  return static_cast<double>(eval_count) / (static_cast<double>(eval_duration_ns) / 1e9);
}

std::optional<double> GenerateStats::prompt_tps() const {
  // Prompt figures are optional in an answer, so a missing or zero one gives no speed instead of
  // failing the run.
  if (!prompt_eval_count || !prompt_eval_duration_ns || *prompt_eval_count == 0 ||
      *prompt_eval_duration_ns == 0)
    return std::nullopt;
  return static_cast<double>(*prompt_eval_count) /
         (static_cast<double>(*prompt_eval_duration_ns) / 1e9);
}

std::optional<std::vector<OllamaModelInfo>> parse_ollama_inventory(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto models = j.find("models");
  if (models == j.end() || !models->is_array()) return std::nullopt;
  std::vector<OllamaModelInfo> out;
  for (const auto& m : *models) {
    // One entry without a name rejects the whole list, so a caller never takes a partial inventory
    // for a full one.
    if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) return std::nullopt;
    OllamaModelInfo info{m["name"].get<std::string>(), {}};
    auto details = m.find("details");
    // Unlike the name, the quantization may be missing; it then stays unset and the model is still
    // listed.
    if (details != m.end() && details->is_object()) {
      auto level = details->find("quantization_level");
      if (level != details->end() && level->is_string())
        info.quantization = replace_control_chars(level->get<std::string>());
    }
    out.push_back(std::move(info));
  }
  return out;
}

OllamaInventory list_ollama_inventory(const OllamaProvider& provider) {
  HttpRequest req;
  req.url = endpoint(provider, "tags");
  req.timeout = std::chrono::seconds(5);
  HttpResult res = http_fetch(req);
  OllamaInventory inv;
  if (!res.ok) {
    inv.error = replace_control_chars(res.error);
    return inv;
  }
  // Set before parsing: a server that replied with an unreadable list still counts as having
  // answered, with the models left at their default.
  inv.answered = true;
  if (auto models = parse_ollama_inventory(res.body)) inv.models = std::move(*models);
  return inv;
}

std::string ollama_version(const OllamaProvider& provider) {
  HttpRequest req;
  req.url = endpoint(provider, "version");
  req.timeout = std::chrono::seconds(5);
  HttpResult res = http_fetch(req, 64u << 10);
  // The version is only a label on the result, so any failure here becomes "unknown" and does not
  // stop the benchmark.
  if (!res.ok) return "unknown";
  nlohmann::json j = nlohmann::json::parse(res.body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("version") || !j["version"].is_string())
    return "unknown";
  std::string version = replace_control_chars(j["version"].get<std::string>());
  return trim(version).empty() ? "unknown" : version;
}

Result<GenerateStats> parse_generate_response(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return make_error("Ollama's answer is not JSON");
  // An error can also arrive in the body of a successful reply, so it is looked for before the
  // counts.
  if (auto it = j.find("error"); it != j.end() && it->is_string())
    return make_error("Ollama: " + replace_control_chars(it->get<std::string>()));
  GenerateStats s;
  auto count = count_of(j, "eval_count");
  auto duration = count_of(j, "eval_duration");
  if (!count) return make_error("Ollama's answer has no eval_count");
  if (!duration) return make_error("Ollama's answer has no eval_duration");
  // Zero tokens or zero time would give a speed of zero or a division by zero, so both are refused
  // here.
  if (*count == 0) return make_error("Ollama generated no tokens (eval_count 0)");
  if (*duration == 0) return make_error("Ollama reported an eval_duration of 0");
  s.eval_count = *count;
  s.eval_duration_ns = *duration;
  s.prompt_eval_count = count_of(j, "prompt_eval_count");
  s.prompt_eval_duration_ns = count_of(j, "prompt_eval_duration");
  s.load_duration_ns = count_of(j, "load_duration");
  return s;
}

std::string generate_request_body(std::string_view model, std::uint32_t tokens, std::uint32_t run) {
  nlohmann::ordered_json body;
  body["model"] = model;
  // The run number comes first, so the prompts differ from their opening words and a server that
  // caches prompt prefixes has little to reuse. Otherwise later runs would report too high a
  // prompt speed.
  body["prompt"] = run == 0 ? std::string(kPrompt) : fmt::format("Run {}. {}", run, kPrompt);
  body["stream"] = false;
  body["options"] = {{"num_predict", tokens},
                     {"temperature", 0},
                     {"seed", kSeed},
                     {"num_ctx", kOllamaBenchContext}};
  // Invalid UTF-8 in the model name is replaced, where the default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<BenchResult> bench_with_ollama(const OllamaProvider& provider, const std::string& model,
                                      const BenchOptions& options, const BenchEvents& on_event) {
  BenchResult result;
  result.runtime_version = ollama_version(provider);
  result.context = kOllamaBenchContext;
  // Counts the version query above. With the warm-up and three full runs the total is 5.
  result.requests = 1;

  // The warm-up loads the model; one token is enough for that. A call cut
  // short by Ctrl-C fails, so a stop is looked at before its error.
  ++result.requests;
  auto warm = generate(provider, generate_request_body(model, 1, 0), options);
  if (!warm && stopped(options)) {
    // Stopped before any run was measured: the result goes back as a success with the flag set and
    // no speeds.
    result.interrupted = true;
    return result;
  }
  if (!warm) return warm.error();
  if (warm->load_duration_ns)
    result.load_seconds = static_cast<double>(*warm->load_duration_ns) / 1e9;
  on_event(BenchLoaded{result.load_seconds});

  std::vector<double> generation, prompt;
  for (std::uint32_t run = 1; run <= options.runs; ++run) {
    // Checked before each call so that a stop between runs sends nothing more, and again after a
    // failed call. A run that finished is kept even if the stop came meanwhile.
    if (stopped(options)) {
      result.interrupted = true;
      break;
    }
    ++result.requests;
    auto stats = generate(provider, generate_request_body(model, options.tokens, run), options);
    if (!stats && stopped(options)) {
      result.interrupted = true;
      break;
    }
    // A real failure ends the benchmark with its error and drops the runs measured so far, unlike
    // a stop, which keeps them.
    if (!stats) return stats.error();
    generation.push_back(stats->generation_tps());
    auto prompt_tps = stats->prompt_tps();
    // Runs without prompt figures are skipped, so the prompt statistics may cover fewer runs than
    // the generation ones.
    if (prompt_tps) prompt.push_back(*prompt_tps);
    on_event(BenchRunDone{run, generation.back(), prompt_tps});
  }
  // If the stop came before the first run, the list is empty and the statistics are all zero with
  // zero runs.
  result.generation = speed_stats(generation);
  if (!prompt.empty()) result.prompt = speed_stats(prompt);
  return result;
}

}  // namespace vantor
