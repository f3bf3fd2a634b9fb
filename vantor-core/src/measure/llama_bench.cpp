/*
 * Runs llama-bench on one model file and turns its JSON output into a bench result. The arguments
 * are built first, the host runs the program under a time limit and a stop condition, and the
 * output is parsed into one row per test, from which the prompt and generation figures are picked
 * by token counts. Parsing tries the text as a whole document, then falls back to collecting
 * finished objects one by one, so a stopped run still yields its completed tests. Failures come
 * back as errors worded for the user.
 */
#include "measure/llama_bench.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using Json = nlohmann::json;

// Returns t.size() when only whitespace is left, so callers check the bound before they read a
// character.
std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  return i;
}

// The end (one past the '}') of the object starting at `i`, or npos when the
// text ends inside it.
std::size_t object_end(std::string_view t, std::size_t i) {
  // Braces and brackets share one counter, so a mismatched pair goes unnoticed here and is caught
  // when the caller parses the slice. For {"a": [1]} the depth runs 1, 2, 1, 0, and the 0 marks
  // the end.
  int depth = 0;
  bool in_string = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

Result<LlamaBenchRow> read_row(const Json& j) {
  if (!j.is_object()) return make_error("llama-bench's results are not JSON objects");
  // Absent, negative, fractional and larger than 32 bits all give no value, so a bad count is
  // reported instead of wrapping.
  auto count = [&](const char* key) -> std::optional<std::uint32_t> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
      return std::nullopt;
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  };
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
    return it->get<double>();
  };
  LlamaBenchRow row;
  auto n_prompt = count("n_prompt"), n_gen = count("n_gen");
  auto avg = number("avg_ts"), dev = number("stddev_ts");
  if (!n_prompt || !n_gen) return make_error("llama-bench's result has no n_prompt or n_gen");
  if (!avg) return make_error("llama-bench's result has no avg_ts");
  if (!dev) return make_error("llama-bench's result has no stddev_ts");
  if (*avg <= 0) return make_error("llama-bench reported a speed of 0 tokens per second");
  row.n_prompt = *n_prompt;
  row.n_gen = *n_gen;
  row.avg_ts = *avg;
  row.stddev_ts = std::max(0.0, *dev);
  // Only the length of the list is used. Without it `samples` stays empty and the run count that
  // was asked for takes its place.
  if (auto samples = j.find("samples_ts"); samples != j.end() && samples->is_array())
    row.samples = static_cast<std::uint32_t>(samples->size());
  return row;
}

// Gives "b4321 (abc1234)" with both fields, either one alone, or "unknown". The commit is free
// text from another program, so its control characters are replaced.
std::string version_of(const Json& row) {
  std::string number, commit;
  if (auto it = row.find("build_number"); it != row.end() && it->is_number_integer())
    number = fmt::format("b{}", it->get<std::int64_t>());
  if (auto it = row.find("build_commit"); it != row.end() && it->is_string())
    commit = replace_control_chars(it->get<std::string>());
  if (!number.empty() && !commit.empty()) return fmt::format("{} ({})", number, commit);
  if (!number.empty()) return number;
  return commit.empty() ? "unknown" : commit;
}

// One bad row fails the whole report, the good rows before it included. The version is read from
// the first object alone and stays "unknown" when there are none.
Result<LlamaBenchReport> report_of(const std::vector<Json>& objects, bool complete) {
  LlamaBenchReport report;
  report.complete = complete;
  for (const Json& j : objects) {
    auto row = read_row(j);
    if (!row) return row.error();
    report.rows.push_back(*row);
  }
  if (!objects.empty()) report.version = version_of(objects.front());
  return report;
}

// The last line a failing program wrote on stderr, made safe to show.
std::string last_line(std::string_view text) {
  // Blank lines are passed over, so trailing ones do not hide the message.
  std::string_view last;
  for (std::string_view line : split_lines(text))
    if (!trim(line).empty()) last = trim(line);
  return replace_control_chars(last);
}

// Divides as a double to keep the fraction: 300 ms reads 0.3, not 0.
std::string seconds_text(std::chrono::milliseconds d) {
  return plain_number(static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

std::vector<std::string> llama_bench_args(const std::string& model_path, std::uint32_t tokens,
                                          std::uint32_t runs, std::uint32_t threads) {
  std::vector<std::string> args = {"-m", model_path,
                                   "-p", std::to_string(kLlamaBenchPromptTokens),
                                   "-n", std::to_string(tokens),
                                   "-r", std::to_string(runs)};
  if (threads > 0) args.insert(args.end(), {"-t", std::to_string(threads)});
  // The parser reads no other output format.
  args.insert(args.end(), {"-o", "json"});
  return args;
}

// The other count must be 0: a row with both set times prompt and generation together, and its
// speed is neither figure. The pointer leads into `rows`, so it holds only while the report lives
// and its rows are unchanged.
const LlamaBenchRow* LlamaBenchReport::generation() const {
  for (const auto& r : rows)
    if (r.n_gen > 0 && r.n_prompt == 0) return &r;
  return nullptr;
}

const LlamaBenchRow* LlamaBenchReport::prompt() const {
  for (const auto& r : rows)
    if (r.n_prompt > 0 && r.n_gen == 0) return &r;
  return nullptr;
}

Result<LlamaBenchReport> parse_llama_bench_json(std::string_view text) {
  // The last argument turns exceptions off; text that does not parse gives a discarded value
  // instead.
  Json whole = Json::parse(text, nullptr, false);
  if (!whole.is_discarded()) {
    if (!whole.is_array()) return make_error("llama-bench's output is not a JSON array");
    // An empty array passes here as a complete report without rows; the missing generation speed
    // is noticed by bench_with_llama_cpp.
    return report_of(std::vector<Json>(whole.begin(), whole.end()), true);
  }
  // Not a whole document: the program may have been stopped part way. Keep
  // the objects it finished, in order; anything else means garbage.
  const auto garbage = make_error("llama-bench printed something other than JSON results");
  std::size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '[') return garbage;
  std::vector<Json> objects;
  // Each turn takes a comma, if there is one, and one object. Text that ends between objects or
  // inside one ends the loop, while any other character where an object should start is garbage.
  // From `[{A},{B` the first object is kept and the second dropped.
  for (++i;;) {
    i = skip_space(text, i);
    if (i < text.size() && text[i] == ',') i = skip_space(text, i + 1);
    if (i >= text.size()) break;
    if (text[i] != '{') return garbage;
    std::size_t end = object_end(text, i);
    if (end == std::string_view::npos) break;
    // Balanced braces do not make valid JSON, so each slice is parsed by itself.
    Json object = Json::parse(text.substr(i, end - i), nullptr, false);
    if (object.is_discarded()) return garbage;
    objects.push_back(std::move(object));
    i = end;
  }
  // Never complete on this path: a properly closed array would have parsed as a whole above.
  return report_of(objects, false);
}

Result<BenchResult> bench_with_llama_cpp(Host& host, const std::string& program,
                                         const std::string& model_path,
                                         const BenchOptions& options) {
  ProgramLimits limits{options.timeout, options.keep_going, true};
  ProgramResult run = host.run_limited(
      program, llama_bench_args(model_path, options.tokens, options.runs, options.threads), limits);
  if (!run.started) return make_error(fmt::format("cannot run {}: {}", program, run.start_error));
  // Running out of time is an error even when some tests had finished, unlike a stop through
  // keep_going, which keeps them.
  if (run.timed_out)
    return make_error(fmt::format("llama-bench did not finish within {} s (--timeout)",
                                  seconds_text(options.timeout)));
  // After a stop the exit status tells of the stop, not of a failure, so it is ignored.
  if (!run.stopped && run.exit_status != 0) {
    std::string why = last_line(run.error_output);
    std::string status = run.exit_status < 0 ? std::string("it was killed")
                                             : fmt::format("exit status {}", run.exit_status);
    return make_error(why.empty() ? fmt::format("llama-bench failed ({})", status)
                                  : fmt::format("llama-bench failed ({}): {}", status, why));
  }
  BenchResult result;
  result.requests = 1;
  result.interrupted = run.stopped;
  // The prompt test fills its context with 512 tokens, the generation test
  // with its own; the record keeps the larger and the prompt's size.
  result.context = std::max(kLlamaBenchPromptTokens, options.tokens);
  result.prompt_tokens = kLlamaBenchPromptTokens;
  // Stopped before it printed anything: nothing was measured.
  if (run.stopped && trim(run.output).empty()) return result;
  auto report = parse_llama_bench_json(run.output);
  if (!report) return report.error();
  result.runtime_version = report->version;
  // A stop that came after the array was closed lost nothing, so the result does not count as
  // interrupted.
  result.interrupted = run.stopped && !report->complete;
  const LlamaBenchRow* gen = report->generation();
  // After a stop a missing generation row is expected, and result.generation is left as it was
  // made, with no runs.
  if (!gen && !run.stopped) return make_error("llama-bench reported no generation speed");
  auto stats = [&](const LlamaBenchRow& row) {
    return SpeedStats{row.avg_ts, row.stddev_ts, row.samples.value_or(options.runs)};
  };
  if (gen) result.generation = stats(*gen);
  if (const LlamaBenchRow* p = report->prompt()) result.prompt = stats(*p);
  return result;
}

}  // namespace vantor
