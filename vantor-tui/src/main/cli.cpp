#include "main/cli.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "analysis/spellings.hpp"
#include "display/console.hpp"
#include "main/command_line_info.hpp"
#include "main/commands.hpp"
#include "main/completion_scripts.hpp"
#include "main/help_texts.hpp"
#include "models/entry_builder.hpp"
#include "models/quantization.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

std::vector<std::string_view> fit_names() {
  return primary_spellings(fit_filter_spellings(), Surface::Cli);
}

// The list of an enumerated option's values, as its help and its errors show it.
template <typename Names>
std::string possible_values(const Names& names) {
  std::string text = "[possible values:";
  const char* sep = " ";
  for (std::string_view name : names) {
    text += fmt::format("{}{}", sep, name);
    sep = ", ";
  }
  return text + "]";
}

std::vector<std::string_view> sort_names() {
  return primary_spellings(sort_spellings(), Surface::Cli);
}

// The help of --sort: the values in the short help, one line per value with
// its meaning in the long help.
std::string sort_help(std::string_view text, bool long_help) {
  if (!long_help) return fmt::format("{} {}", text, possible_values(sort_names()));
  std::string out = fmt::format("{}\nPossible values:", text);
  for (const auto& s : sort_spellings())
    if (!s.help.empty()) out += fmt::format("\n- {}: {}", s.text, s.help);
  return out;
}

// Checks of option texts: empty when the text is fine, else the message. A
// check may rewrite the text into the form the conversion expects.
using Check = std::function<std::string(std::string&)>;

Check sort_check() {
  return [](std::string& value) -> std::string {
    if (parse_sort_column(value)) return {};
    return fmt::format("invalid value '{}' {}", value, possible_values(sort_names()));
  };
}

Check fit_check() {
  return [](std::string& value) -> std::string {
    if (parse_fit_filter(value)) return {};
    return fmt::format("invalid value '{}' {}", value, possible_values(fit_names()));
  };
}

// Whole numbers in decimal digits only: no sign but an optional '+', no blanks,
// no hexadecimal; leading zeros do not make a number octal. The text is passed
// on in plain digits so the conversion cannot read it any other way.
Check unsigned_check(std::uint64_t max) {
  return [max](std::string& value) -> std::string {
    if (auto n = parse_unsigned(value, max)) {
      value = std::to_string(*n);
      return {};
    }
    if (max == UINT64_MAX)
      return fmt::format("invalid value '{}': expected a non-negative integer", value);
    return fmt::format("invalid value '{}': expected an integer from 0 to {}", value, max);
  };
}

// Slots of a llama.cpp server: 1 to 256 (its limit of sequences).
Check slot_count_check() {
  return [](std::string& value) -> std::string {
    auto n = parse_unsigned(value, 256);
    if (n && *n >= 1) {
      value = std::to_string(*n);
      return {};
    }
    return fmt::format("invalid value '{}': expected an integer from 1 to 256", value);
  };
}

// The connection cap of `serve`: a decimal integer from 1 (0 would refuse every client).
Check connection_cap_check() {
  return [](std::string& value) -> std::string {
    auto n = parse_unsigned(value, 1'000'000);
    if (n && *n >= 1) {
      value = std::to_string(*n);
      return {};
    }
    return fmt::format("invalid value '{}': expected an integer from 1 to 1000000", value);
  };
}

// The same for a signed 32-bit value: an optional sign, then decimal digits.
Check int32_check() {
  return [](std::string& value) -> std::string {
    std::string_view digits = value;
    bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    std::optional<std::uint64_t> n;
    if (!(negative && digits.starts_with('+')))
      n = parse_unsigned(digits, negative ? 2147483648ULL : 2147483647ULL);
    if (n) {
      value = negative ? fmt::format("-{}", *n) : std::to_string(*n);
      return {};
    }
    return fmt::format("invalid value '{}': expected an integer from -2147483648 to 2147483647",
                       value);
  };
}

// Decimal numbers only (digits, a point, a sign, an exponent): no blanks,
// hexadecimal, infinities or NaN.
Check decimal_check() {
  return [](std::string& value) -> std::string {
    if (parse_double(value)) return {};
    return fmt::format("invalid value '{}': expected a decimal number", value);
  };
}

Check positive_decimal_check() {
  return [](std::string& value) -> std::string {
    if (auto v = parse_double(value); v && std::isfinite(*v) && *v > 0) return {};
    return fmt::format("invalid value '{}': expected a decimal number above 0", value);
  };
}

constexpr std::array<std::string_view, 2> kLogFormats = {"text", "json"};
constexpr std::array<std::string_view, 2> kBenchRuntimes = {"ollama", "llamacpp"};

constexpr const char* kCalibratedHelp =
    "Scale speed estimates by this machine's measurements ('vantor bench')";
constexpr const char* kExactHelp =
    "Rank on exact memory (weights, KV cache, compute buffer) where the model's architecture is "
    "known";

Check bench_runtime_check() {
  return [](std::string& value) -> std::string {
    if (std::find(kBenchRuntimes.begin(), kBenchRuntimes.end(), value) != kBenchRuntimes.end())
      return {};
    return fmt::format("invalid value '{}' {}", value, possible_values(kBenchRuntimes));
  };
}

// A count that must be at least 1.
Check positive_check(std::uint64_t max) {
  return [max](std::string& value) -> std::string {
    auto n = parse_unsigned(value, max);
    if (n && *n >= 1) {
      value = std::to_string(*n);
      return {};
    }
    return fmt::format("invalid value '{}': expected an integer from 1 to {}", value, max);
  };
}
constexpr std::array<std::string_view, 3> kCacheTypeNames = {"f16", "q8_0", "q4_0"};

constexpr std::array<std::string_view, 3> kShells = {"bash", "zsh", "fish"};

template <typename Names>
std::vector<std::string> strings_of(const Names& names) {
  return {names.begin(), names.end()};
}

// What completion offers for the recommend filters: the first command-line
// spelling of each value (the dispatcher reads more, and leniently).
template <typename Value>
std::vector<std::string> cli_values(std::span<const Spelling<Value>> table) {
  return strings_of(primary_spellings(table, Surface::Cli));
}

std::vector<std::string> capability_values() {
  return {std::string(capability_name(Capability::Vision)),
          std::string(capability_name(Capability::ToolUse))};
}

// The quantization names a plan can take (those the analysis knows), or a
// download looks for in file names.
std::vector<std::string> quant_values(bool download) {
  std::vector<std::string> names;
  for (const QuantName& q : quant_names())
    if (download ? q.hub_pick : q.analyzed) names.emplace_back(q.name);
  return names;
}

Check shell_check() {
  return [](std::string& value) -> std::string {
    if (std::find(kShells.begin(), kShells.end(), value) != kShells.end()) return {};
    return fmt::format("invalid value '{}' {}", value, possible_values(kShells));
  };
}

Check log_format_check() {
  return [](std::string& value) -> std::string {
    if (std::find(kLogFormats.begin(), kLogFormats.end(), value) != kLogFormats.end()) return {};
    return fmt::format("invalid value '{}' {}", value, possible_values(kLogFormats));
  };
}

// A parameter count: whole digits, or a decimal number with K, M, B or T.
Check parameter_count_check() {
  return [](std::string& value) -> std::string {
    if (auto n = parse_parameter_count(value); n && *n > 0) return {};
    return fmt::format("invalid value '{}': expected a parameter count such as 7615616512 or 7.6B",
                       value);
  };
}

Check cache_type_check() {
  return [](std::string& value) -> std::string {
    if (std::find(kCacheTypeNames.begin(), kCacheTypeNames.end(), value) != kCacheTypeNames.end())
      return {};
    return fmt::format("invalid value '{}' {}", value, possible_values(kCacheTypeNames));
  };
}

Check not_blank_check(std::string_view what) {
  return [what](std::string& value) -> std::string {
    if (!trim(value).empty()) return {};
    return fmt::format("invalid value '{}': {} cannot be empty", value, what);
  };
}

// Everything the parser binds to before conversion into Cli.
struct Bindings {
  Cli cli;
  std::string top_sort = "score";
  std::string fit_sort = "score";
  std::string diff_sort = "score";
  std::string diff_fit = "runnable";
  std::uint64_t top_limit = 0;
  std::uint64_t fit_limit = 0;
  std::string memory;
  std::uint32_t max_context = 0;
  std::string diff_a, diff_b, plan_quant, rec_use_case, rec_capability, dl_quant;
  // Converted by parse_double in finish(), the same reading the check made.
  std::string plan_tps, dl_budget;
  std::string labels_output;
  std::string serve_nodes, serve_metrics_models, fleet_nodes, fleet_min_tps;
  std::string fleet_rtt = "0.5", fleet_gbit = "1", fleet_endpoints;
  std::string bench_runtime;
  std::string shell;
  std::uint32_t inspect_context = 0;
  std::string inspect_quant;
  std::uint32_t inspect_slots = 0;
};

std::string usage_line(const CLI::App* app, const std::string& path);

// CLI11's help with the usage line that error messages show, so both agree.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    return usage_line(app, name) + "\n";
  }
};

struct Parser {
  CLI::App app{std::string(top_short_help()), "vantor"};
  Bindings b;
  std::vector<std::pair<Command, CLI::App*>> subs;
  CLI::App* failed_in = nullptr;  // the command whose option failed its check
  CLI::Option* top_limit = nullptr;
  CLI::Option* fit_limit = nullptr;
  CLI::Option* memory = nullptr;
  CLI::Option* max_context = nullptr;
  CLI::Option* diff_a = nullptr;
  CLI::Option* diff_b = nullptr;
  CLI::Option* plan_quant = nullptr;
  CLI::Option* plan_tps = nullptr;
  CLI::Option* rec_use_case = nullptr;
  CLI::Option* rec_capability = nullptr;
  CLI::Option* dl_quant = nullptr;
  CLI::Option* dl_budget = nullptr;
  CLI::Option* labels_output = nullptr;
  CLI::Option* serve_nodes = nullptr;
  CLI::Option* serve_metrics_models = nullptr;
  CLI::Option* fleet_nodes = nullptr;
  CLI::Option* fleet_min_tps = nullptr;
  CLI::Option* fleet_endpoints = nullptr;
  CLI::Option* inspect_context = nullptr;
  CLI::Option* inspect_quant = nullptr;
  CLI::Option* inspect_slots = nullptr;
  CLI::Option* bench_runtime = nullptr;

  explicit Parser(bool long_help);
  Parser(const Parser&) = delete;  // the checks point back at it
  CLI::App* sub(Command c, std::string_view name);
  // Adds `check` to an option of `owner`; a failure also records `owner`, so
  // the error shows the usage of the command the option belongs to.
  CLI::Option* checked(CLI::Option* opt, CLI::App* owner, Check check);
};

CLI::App* Parser::sub(Command c, std::string_view name) {
  const CommandHelp* help = command_help(name);
  CLI::App* s = app.add_subcommand(std::string(name), std::string(help->short_text));
  s->group("Commands");
  subs.emplace_back(c, s);
  if (c != Command::Recommend)
    s->add_flag("--json", b.cli.json, "Output results as JSON (for tool integration)");
  if (c == Command::Fit || c == Command::Info || c == Command::Diff || c == Command::Recommend)
    s->add_flag("--calibrated", b.cli.calibrated, kCalibratedHelp);
  if (c == Command::Fit || c == Command::Info || c == Command::Diff || c == Command::Recommend ||
      c == Command::Plan || c == Command::Serve)
    s->add_flag("--exact", b.cli.exact, kExactHelp);
  return s;
}

CLI::Option* Parser::checked(CLI::Option* opt, CLI::App* owner, Check check) {
  auto recorded = [this, owner, check](std::string& value) {
    std::string message = check(value);
    if (!message.empty()) failed_in = owner;
    return message;
  };
  // A transform, unlike a plain check, may rewrite the text it is given.
  return opt->transform(CLI::Validator(recorded, ""));
}

Parser::Parser(bool long_help) {
  // Subcommands take the formatter and the help flag from here when they are added.
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", long_help ? "Print help (see a summary with '-h')"
                                           : "Print help (see more with '--help')");
  app.set_version_flag("-V,--version", std::string("vantor ") + VANTOR_VERSION, "Print version");
  app.require_subcommand(0, 1);
  app.option_defaults()->always_capture_default(false);
  Cli& c = b.cli;
  CLI::App* top = &app;

  app.add_flag("-p,--perfect", c.perfect,
               "Show only models that perfectly match recommended specs");
  top_limit = checked(app.add_option("-n,--limit", b.top_limit, "Limit number of results"), top,
                      unsigned_check(UINT64_MAX))
                  ->type_name("LIMIT");
  checked(
      app.add_option("--sort", b.top_sort, sort_help("Sort column for CLI fit output", long_help)),
      top, sort_check())
      ->type_name("SORT")
      ->default_str("score");
  app.add_flag("--cli", c.cli, "Use classic CLI table output instead of TUI");
  app.add_flag("--json", c.json, "Output results as JSON (for tool integration)");
  app.add_flag("--calibrated", c.calibrated, kCalibratedHelp);
  app.add_flag("--exact", c.exact, kExactHelp);
  memory =
      app.add_option("--memory", b.memory,
                     "Override GPU VRAM size (e.g. \"32G\", \"32000M\", \"1.5T\"). Useful when "
                     "GPU memory autodetection fails")
          ->type_name("SIZE");
  max_context =
      checked(app.add_option("--max-context", b.max_context,
                             "Cap context length used for memory estimation (tokens). Falls back "
                             "to OLLAMA_CONTEXT_LENGTH if not set"),
              top, unsigned_check(UINT32_MAX))
          ->type_name("TOKENS");

  sub(Command::System, "system");
  sub(Command::List, "list");

  CLI::App* fit = sub(Command::Fit, "fit");
  fit->add_flag("-p,--perfect", c.fit.perfect,
                "Show only models that perfectly match recommended specs");
  fit_limit = checked(fit->add_option("-n,--limit", b.fit_limit, "Limit number of results"), fit,
                      unsigned_check(UINT64_MAX))
                  ->type_name("LIMIT");
  checked(fit->add_option("--sort", b.fit_sort, sort_help("Sort column for fit output", long_help)),
          fit, sort_check())
      ->type_name("SORT")
      ->default_str("score");

  CLI::App* search = sub(Command::Search, "search");
  search->add_option("QUERY", c.query, "Search query (model name, provider, or size)")->required();

  CLI::App* info = sub(Command::Info, "info");
  info->add_option("MODEL", c.model, "Model name or partial name to look up")->required();

  CLI::App* diff = sub(Command::Diff, "diff");
  diff_a =
      diff->add_option("MODEL_A", b.diff_a, "First model selector (name or unique partial name)");
  diff_b =
      diff->add_option("MODEL_B", b.diff_b, "Second model selector (name or unique partial name)");
  checked(diff->add_option("--sort", b.diff_sort,
                           sort_help("Sort column before selecting candidates", long_help)),
          diff, sort_check())
      ->type_name("SORT")
      ->default_str("score");
  checked(diff->add_option(
              "--fit", b.diff_fit,
              "Fit-level filter before candidate selection " + possible_values(fit_names())),
          diff, fit_check())
      ->type_name("FIT")
      ->default_str("runnable");
  checked(diff->add_option("-n,--limit", c.diff.limit,
                           "Number of top models to include when model names are omitted"),
          diff, unsigned_check(UINT64_MAX))
      ->type_name("LIMIT")
      ->default_str("2");

  CLI::App* plan = sub(Command::Plan, "plan");
  plan->add_option("MODEL", c.plan.model, "Model selector (name or unique partial name)")
      ->required();
  checked(plan->add_option("--context", c.plan.context, "Context length for estimation (tokens)"),
          plan, unsigned_check(UINT32_MAX))
      ->type_name("TOKENS")
      ->required();
  plan_quant = plan->add_option("--quant", b.plan_quant,
                                "Quantization override (e.g. Q4_K_M, Q8_0, mlx-4bit)")
                   ->type_name("QUANT");
  plan_tps =
      checked(plan->add_option("--target-tps", b.plan_tps, "Target decode speed in tokens/sec"),
              plan, decimal_check())
          ->type_name("TOK_S");

  CLI::App* rec = sub(Command::Recommend, "recommend");
  checked(rec->add_option("-n,--limit", c.recommend.limit, "Limit number of recommendations"), rec,
          unsigned_check(UINT64_MAX))
      ->type_name("LIMIT")
      ->default_str("5");
  rec_use_case =
      rec->add_option("--use-case", b.rec_use_case,
                      "Filter by use case: general, coding, reasoning, chat, multimodal, embedding")
          ->type_name("CATEGORY");
  rec->add_option("--min-fit", c.recommend.min_fit,
                  "Filter by minimum fit level: perfect, good, marginal")
      ->type_name("MIN_FIT")
      ->default_str("marginal");
  rec->add_option("--runtime", c.recommend.runtime,
                  "Filter by inference runtime: mlx, llamacpp, any")
      ->type_name("RUNTIME")
      ->default_str("any");
  rec_capability =
      rec->add_option("--capability", b.rec_capability,
                      "Filter by capability: vision, tool_use (comma-separated for multiple)")
          ->type_name("CAPS");
  rec->add_flag("--json", c.recommend.json, "Output as JSON (default for recommend)");

  CLI::App* dl = sub(Command::Download, "download");
  dl->add_option("MODEL", c.download.model,
                 "Model to download. Can be: - HuggingFace repo (e.g. "
                 "\"quantwright/Llama-3.1-8B-Instruct-GGUF\") - Search query (e.g. \"llama 8b\") - "
                 "Known model name (e.g. \"llama-3.1-8b-instruct\")")
      ->required();
  dl_quant =
      dl->add_option("-q,--quant", b.dl_quant,
                     "Specific GGUF quantization to download (e.g. \"Q4_K_M\", \"Q8_0\"). If "
                     "omitted, selects the best quantization that fits your hardware")
          ->type_name("QUANT");
  dl_budget = checked(dl->add_option("--budget", b.dl_budget,
                                     "Maximum memory budget in GB for quantization selection"),
                      dl, decimal_check())
                  ->type_name("GB");
  dl->add_flag("--list", c.download.list,
               "List available GGUF files in the repo without downloading");

  CLI::App* hs = sub(Command::HfSearch, "hf-search");
  hs->add_option("QUERY", c.hf_search.query, "Search query (model name, architecture, etc.)")
      ->required();
  checked(hs->add_option("-n,--limit", c.hf_search.limit, "Maximum number of results"), hs,
          unsigned_check(UINT64_MAX))
      ->type_name("LIMIT")
      ->default_str("10");

  CLI::App* run = sub(Command::Run, "run");
  checked(
      run->add_option("MODEL", c.run.model,
                      "Model file or name to run. If a name is given, searches the local cache"),
      run, not_blank_check("the model name"))
      ->required();
  run->add_flag("--server", c.run.server,
                "Run as an OpenAI-compatible API server instead of interactive chat");
  checked(run->add_option("--port", c.run.port, "Port for the API server (default: 8080)"), run,
          unsigned_check(UINT16_MAX))
      ->type_name("PORT")
      ->default_str("8080");
  checked(run->add_option("-g,--ngl", c.run.ngl, "Number of GPU layers to offload (-1 = all)"), run,
          int32_check())
      ->type_name("NGL")
      ->default_str("-1");
  checked(run->add_option("-c,--ctx-size", c.run.ctx_size, "Context size in tokens"), run,
          unsigned_check(UINT32_MAX))
      ->type_name("CTX_SIZE")
      ->default_str("4096");

  CLI::App* serve = sub(Command::Serve, "serve");
  serve->add_option("--host", c.serve.host, "Host interface to bind")
      ->type_name("HOST")
      ->default_str("0.0.0.0");
  checked(serve->add_option("--port", c.serve.port, "Port to listen on"), serve,
          unsigned_check(UINT16_MAX))
      ->type_name("PORT")
      ->default_str("8787");
  checked(serve->add_option("--max-connections", c.serve.max_connections,
                            "Connections open at once; more are answered 503 and closed"),
          serve, connection_cap_check())
      ->type_name("N")
      ->default_str("512");
  CLI::Option* access_log = serve->add_flag(
      "--access-log", c.serve.access_log,
      "Write one line per request to stderr: time, peer, method, target, status, bytes, "
      "duration");
  checked(serve->add_option("--log-format", c.serve.log_format,
                            "Access log line format " + possible_values(kLogFormats)),
          serve, log_format_check())
      ->type_name("FORMAT")
      ->default_str("text")
      ->needs(access_log);
  CLI::Option* extender = serve->add_flag(
      "--scheduler-extender", c.serve.scheduler_extender,
      "Serve POST /scheduler/filter and /scheduler/prioritize for the Kubernetes scheduler");
  serve_nodes = serve
                    ->add_option("--nodes", b.serve_nodes,
                                 "With --scheduler-extender: nodes' vantor servers, as a fleet "
                                 "source (URL,...)")
                    ->type_name("URLS")
                    ->needs(extender);
  serve
      ->add_option("--prometheus", c.serve.prometheus,
                   "With --scheduler-extender: a Prometheus server scraping the nodes, as a "
                   "fleet source")
      ->type_name("URL")
      ->needs(extender);
  serve_metrics_models =
      serve
          ->add_option("--metrics-models", b.serve_metrics_models,
                       "Models with gauges of their own in /metrics (comma-separated; default: "
                       "the node's 20 best, and every model measured here either way)")
          ->type_name("LIST");

  CLI::App* fleet = sub(Command::Fleet, "fleet");
  fleet->add_option("MODEL", c.fleet.model, "Model selector (name or unique partial name)")
      ->required();
  fleet_nodes = fleet
                    ->add_option("--nodes", b.fleet_nodes,
                                 "Nodes' vantor servers, asked for their answer (URL,...)")
                    ->type_name("URLS");
  fleet
      ->add_option("--prometheus", c.fleet.prometheus,
                   "A Prometheus server scraping the nodes' /metrics")
      ->type_name("URL");
  fleet
      ->add_option("--kube", c.fleet.kube,
                   "The output of 'kubectl get nodes -o json' (a file, or - for stdin)")
      ->type_name("FILE");
  fleet->add_flag("--manifest", c.fleet.manifest,
                  "Print a Deployment running llama-server for the model on the nodes that fit");
  fleet
      ->add_option("--quant", c.fleet.quant,
                   "Only nodes that run this quantization or one of higher fidelity")
      ->type_name("QUANT");
  fleet
      ->add_option("--min-fit", c.fleet.min_fit,
                   "Least fit level a node needs: perfect, good, marginal")
      ->type_name("MIN_FIT")
      ->default_str("marginal");
  fleet_min_tps = checked(fleet->add_option("--min-tps", b.fleet_min_tps,
                                            "Least tokens per second a node needs (measured "
                                            "where known)"),
                          fleet, decimal_check())
                      ->type_name("TOK_S");
  fleet->add_flag("--split", c.fleet.split,
                  "Plan the model split over several nodes with llama.cpp's RPC backend even when "
                  "one node holds it (shown by itself when none does)");
  fleet
      ->add_option("--gguf", c.fleet.gguf,
                   "The model's GGUF file (path, ollama:NAME or OWNER/REPO/FILE.gguf) for the "
                   "split's per-layer figures (default: the installed copy, else the catalog's "
                   "estimate)")
      ->type_name("SOURCE");
  checked(fleet->add_option("--link-rtt", b.fleet_rtt,
                            "Round trip between two nodes, in milliseconds, for the split's "
                            "speed estimate"),
          fleet, positive_decimal_check())
      ->type_name("MS")
      ->default_str("0.5");
  checked(fleet->add_option("--link-bandwidth", b.fleet_gbit,
                            "Bandwidth between two nodes, in Gbit/s, for the split's speed "
                            "estimate"),
          fleet, positive_decimal_check())
      ->type_name("GBIT_S")
      ->default_str("1");
  fleet_endpoints = fleet
                        ->add_option("--rpc-endpoints", b.fleet_endpoints,
                                     "Where nodes' rpc-servers listen (NODE=HOST:PORT,...; "
                                     "default: each node's address, port 50052)")
                        ->type_name("LIST");

  CLI::App* labels = sub(Command::Labels, "labels");
  labels_output = checked(labels->add_option("--output", b.labels_output,
                                             "Replace FILE with the labels (atomically: a "
                                             "temporary file renamed over it) instead of "
                                             "printing them"),
                          labels, not_blank_check("the output path"))
                      ->type_name("FILE");
  labels->add_flag("--bare-names", c.labels.bare_names,
                   "Names without the vantor.io/ namespace (vantor-NAME), for NFD setups that do "
                   "not allow it; NFD publishes them as feature.node.kubernetes.io/vantor-NAME");

  CLI::App* bench = sub(Command::Bench, "bench");
  bench->add_option("MODEL", c.bench.model,
                    "Model to measure: an installed Ollama model, a catalog model, or a GGUF file");
  bench_runtime = checked(bench->add_option("--runtime", b.bench_runtime,
                                            "Runtime to measure with (default: whichever has the "
                                            "model, Ollama first) " +
                                                possible_values(kBenchRuntimes)),
                          bench, bench_runtime_check())
                      ->type_name("RUNTIME");
  checked(bench->add_option("--tokens", c.bench.tokens, "Tokens to generate per run"), bench,
          positive_check(100000))
      ->type_name("N")
      ->default_str("128");
  checked(bench->add_option("--runs", c.bench.runs, "Measured runs (after one warm-up call)"),
          bench, positive_check(1000))
      ->type_name("N")
      ->default_str("3");
  checked(bench->add_option("--threads", c.bench.threads,
                            "Threads for llama-bench (default: the cores this process may use)"),
          bench, positive_check(1024))
      ->type_name("N");
  checked(bench->add_option("--timeout", c.bench.timeout,
                            "Seconds one call to the runtime may take (each Ollama request, or "
                            "the whole llama-bench run)"),
          bench, positive_check(86400))
      ->type_name("SECONDS")
      ->default_str("600");
  bench->add_flag("--list", c.bench.list, "Show the measurements of this machine instead");
  bench->callback([this] {
    if (b.cli.bench.model.empty() && !b.cli.bench.list) throw CLI::RequiredError("MODEL");
  });
  CLI::App* completions = sub(Command::Completions, "completions");
  checked(completions->add_option("SHELL", b.shell,
                                  "Shell to complete for " + possible_values(kShells)),
          completions, shell_check())
      ->required();

  CLI::App* add = sub(Command::AddModel, "add-model");
  checked(
      add->add_option("REPO", c.add_model.repo, "Model-hub repository of the model (owner/name)"),
      add, not_blank_check("the repository"))
      ->required();
  add->add_flag("--dry-run", c.add_model.dry_run, "Print the entry without writing it");
  checked(add->add_option("--provider", c.add_model.provider,
                          "Maker's name as listings show it, when the catalog does not know the "
                          "owner"),
          add, not_blank_check("the provider"))
      ->type_name("NAME");
  checked(add->add_option("--use-case", c.add_model.use_case,
                          "gen, chat, code, reason, vision, embed, or a text of your own"),
          add, not_blank_check("the use case"))
      ->type_name("TEXT");
  add->add_option("--release-date", c.add_model.release_date,
                  "Day the maker published the weights (YYYY-MM-DD)")
      ->type_name("DATE");
  add->add_option("--quant", c.add_model.quant, "Default quantization (default: Q4_K_M)")
      ->type_name("QUANT");
  checked(add->add_option("--params", c.add_model.params,
                          "Total parameters (7615616512 or 7.6B), when the hub gives none"),
          add, parameter_count_check())
      ->type_name("COUNT");
  checked(add->add_option("--active-params", c.add_model.active_params,
                          "Parameters active per token of a mixture-of-experts model"),
          add, parameter_count_check())
      ->type_name("COUNT");
  checked(add->add_option("--context", c.add_model.context,
                          "Context length in tokens, when the configuration gives none"),
          add, unsigned_check(UINT32_MAX))
      ->type_name("TOKENS");

  CLI::App* inspect = sub(Command::Inspect, "inspect");
  checked(inspect->add_option("SOURCE", c.inspect.source,
                              "GGUF file, ollama:NAME[:TAG], or hub OWNER/REPO/FILE.gguf (or "
                              "OWNER/REPO with --quant)"),
          inspect, not_blank_check("the source"))
      ->required();
  inspect_context =
      checked(inspect->add_option("--context", b.inspect_context,
                                  "Context length for the memory figures (tokens; default: the "
                                  "model's trained context, capped by --max-context)"),
              inspect, unsigned_check(UINT32_MAX))
          ->type_name("TOKENS");
  checked(inspect->add_option("--cache-type", c.inspect.cache_type,
                              "Key-value cache type " + possible_values(kCacheTypeNames)),
          inspect, cache_type_check())
      ->type_name("TYPE")
      ->default_str("f16");
  inspect_quant = inspect
                      ->add_option("--quant", b.inspect_quant,
                                   "For OWNER/REPO: the file whose name contains this "
                                   "quantization (default: the best that fits, as download "
                                   "chooses)")
                      ->type_name("QUANT");
  inspect_slots = checked(inspect->add_option("--slots", b.inspect_slots,
                                              "Slots llama.cpp serves at once (llama-server -np; "
                                              "default: its own 4, sharing one cache)"),
                          inspect, slot_count_check())
                      ->type_name("N");
  inspect->add_flag("--kv-unified", c.inspect.kv_unified,
                    "With --slots: the slots share one cache (llama-server --kv-unified)");
  inspect->add_flag("--swa-full", c.inspect.swa_full,
                    "Sliding-window layers keep the whole context (llama.cpp --swa-full)");
  inspect->add_flag("--no-flash-attn", c.inspect.no_flash_attn,
                    "Figures for llama.cpp without flash attention (-fa off; f16 cache only)");
}

template <typename T>
std::optional<T> given(CLI::Option* opt, const T& value) {
  if (opt->count() == 0) return std::nullopt;
  return value;
}

Cli finish(Parser& p) {
  Bindings& b = p.b;
  Cli c = b.cli;
  c.sort = *parse_sort_column(b.top_sort);
  c.limit = given(p.top_limit, b.top_limit);
  c.memory = given(p.memory, b.memory);
  c.max_context = given(p.max_context, b.max_context);
  c.fit.sort = *parse_sort_column(b.fit_sort);
  c.fit.limit = given(p.fit_limit, b.fit_limit);
  c.diff.model_a = given(p.diff_a, b.diff_a);
  c.diff.model_b = given(p.diff_b, b.diff_b);
  c.diff.sort = *parse_sort_column(b.diff_sort);
  c.diff.fit = *parse_fit_filter(b.diff_fit);
  c.plan.quant = given(p.plan_quant, b.plan_quant);
  if (p.plan_tps->count() > 0) c.plan.target_tps = parse_double(b.plan_tps);
  c.recommend.use_case = given(p.rec_use_case, b.rec_use_case);
  c.recommend.capability = given(p.rec_capability, b.rec_capability);
  c.download.quant = given(p.dl_quant, b.dl_quant);
  if (p.dl_budget->count() > 0) c.download.budget = parse_double(b.dl_budget);
  c.labels.output = given(p.labels_output, b.labels_output);
  auto comma_list = [](const std::string& text) {
    std::vector<std::string> items;
    for (std::string_view piece : split(text, ','))
      if (!trim(piece).empty()) items.emplace_back(trim(piece));
    return items;
  };
  if (p.serve_nodes->count() > 0) c.serve.nodes = comma_list(b.serve_nodes);
  if (p.serve_metrics_models->count() > 0)
    c.serve.metrics_models = comma_list(b.serve_metrics_models);
  if (p.fleet_nodes->count() > 0) c.fleet.nodes = comma_list(b.fleet_nodes);
  if (p.fleet_min_tps->count() > 0) c.fleet.min_tps = parse_double(b.fleet_min_tps);
  c.fleet.link_rtt_ms = parse_double(b.fleet_rtt).value_or(c.fleet.link_rtt_ms);
  c.fleet.link_gbit = parse_double(b.fleet_gbit).value_or(c.fleet.link_gbit);
  if (p.fleet_endpoints->count() > 0) c.fleet.rpc_endpoints = comma_list(b.fleet_endpoints);
  c.bench.runtime = given(p.bench_runtime, b.bench_runtime);
  c.completions.shell = b.shell;
  c.inspect.context = given(p.inspect_context, b.inspect_context);
  c.inspect.quant = given(p.inspect_quant, b.inspect_quant);
  c.inspect.slots = given(p.inspect_slots, b.inspect_slots);
  for (auto& [cmd, app] : p.subs)
    if (app->parsed()) c.command = cmd;
  if (c.command == Command::HfSearch) c.query = c.hf_search.query;
  return c;
}

std::string path_of(const CLI::App* app) {
  return app->get_parent() ? "vantor " + app->get_name() : "vantor";
}

// The deepest (sub)command the parser reached.
CLI::App* target_of(Parser& p) {
  for (auto& [cmd, app] : p.subs)
    if (app->parsed()) return app;
  return &p.app;
}

std::string usage_line(const CLI::App* app, const std::string& path) {
  std::string usage = fmt::format("Usage: {}", path);
  if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty())
    usage += " [OPTIONS]";
  for (const CLI::Option* o :
       app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
    usage += o->get_required() ? fmt::format(" <{}>", o->get_name())
                               : fmt::format(" [{}]", o->get_name());
  if (!app->get_subcommands([](const CLI::App*) { return true; }).empty()) usage += " [COMMAND]";
  return usage;
}

// A value option given more than once, and the command it belongs to.
std::optional<std::pair<const CLI::Option*, CLI::App*>> repeated_option(Parser& p) {
  std::vector<CLI::App*> apps = {&p.app};
  for (auto& [cmd, app] : p.subs) apps.push_back(app);
  for (CLI::App* app : apps)
    for (const CLI::Option* o : app->get_options())
      if (o->nonpositional() && o->get_type_size() != 0 && o->count() > 1)
        return std::make_pair(o, app);
  return std::nullopt;
}

// The message of a parse error and the command whose usage goes with it.
std::pair<std::string, const CLI::App*> describe_error(Parser& p, const CLI::ParseError& e) {
  if (auto repeated = repeated_option(p)) {
    const CLI::Option* o = repeated->first;
    std::string name = o->get_lnames().empty() ? o->get_name() : "--" + o->get_lnames().front();
    return {fmt::format("the argument '{} <{}>' cannot be used multiple times", name,
                        o->get_type_name()),
            repeated->second};
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    // CLI11 lists the arguments last first; name them in the order given.
    const CLI::App* owner = p.app.remaining().empty() ? target_of(p) : &p.app;
    std::vector<std::string> extras = owner->remaining();
    return {fmt::format(
                "{} not expected: {}",
                extras.size() > 1 ? "The following arguments were" : "The following argument was",
                fmt::join(extras, " ")),
            owner};
  }
  if (dynamic_cast<const CLI::ValidationError*>(&e) && p.failed_in) return {e.what(), p.failed_in};
  return {e.what(), target_of(p)};
}

}  // namespace

std::optional<SortColumn> parse_sort_column(std::string_view text) {
  return parse_spelling(sort_spellings(), text, Surface::Cli);
}

std::optional<FitFilter> parse_fit_filter(std::string_view text) {
  return parse_spelling(fit_filter_spellings(), text, Surface::Cli);
}

ParseOutcome parse_cli(const std::vector<std::string>& args) {
  bool long_help = false;
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "--help") long_help = true;
  }
  Parser p(long_help);
  ParseOutcome outcome;
  // CLI11 takes the arguments in reverse order, without the program name.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    p.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CLI::App* target = target_of(p);
    // A blank line between the description and the usage line.
    if (target == &p.app) {
      target->description(long_help ? top_long_help() + "\n"
                                    : std::string(top_short_help()) + "\n");
      if (long_help) target->footer(std::string(top_long_footer()));
    } else {
      const CommandHelp* help = command_help(target->get_name());
      target->description(long_help ? help->long_text + "\n"
                                    : std::string(help->short_text) + "\n");
    }
    outcome.out = p.app.help();
    return outcome;
  } catch (const CLI::CallForVersion& e) {
    outcome.out = std::string(e.what()) + "\n";
    return outcome;
  } catch (const CLI::ParseError& e) {
    auto [message, owner] = describe_error(p, e);
    outcome.exit_code = 2;
    outcome.err = fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                              usage_line(owner, path_of(owner)));
    return outcome;
  }
  outcome.cli = finish(p);
  return outcome;
}

namespace {

struct ValueRule {
  std::string_view command;  // empty: the top level
  std::string_view option;   // as CLI11 names it: "--sort", or a positional's name
  ValueKind kind;
  std::vector<std::string> choices;
};

// What the values of the options are, where completion can do better than
// "any text". Every named option must exist: a renamed one fails the lookup.
std::vector<ValueRule> value_rules() {
  auto sorts = strings_of(sort_names());
  return {
      {"", "--sort", ValueKind::Choice, sorts},
      {"fit", "--sort", ValueKind::Choice, sorts},
      {"info", "MODEL", ValueKind::Model, {}},
      {"diff", "MODEL_A", ValueKind::Model, {}},
      {"diff", "MODEL_B", ValueKind::Model, {}},
      {"diff", "--sort", ValueKind::Choice, sorts},
      {"diff", "--fit", ValueKind::Choice, strings_of(fit_names())},
      {"plan", "MODEL", ValueKind::Model, {}},
      {"plan", "--quant", ValueKind::Choice, quant_values(false)},
      {"recommend", "--use-case", ValueKind::Choice, cli_values(use_case_spellings())},
      {"recommend", "--min-fit", ValueKind::Choice, cli_values(fit_level_spellings())},
      {"recommend", "--runtime", ValueKind::Choice, cli_values(runtime_spellings())},
      {"recommend", "--capability", ValueKind::Choice, capability_values()},
      {"download", "MODEL", ValueKind::Model, {}},
      {"download", "--quant", ValueKind::Choice, quant_values(true)},
      {"run", "MODEL", ValueKind::Model, {}},
      {"serve", "--log-format", ValueKind::Choice, strings_of(kLogFormats)},
      {"labels", "--output", ValueKind::File, {}},
      {"fleet", "MODEL", ValueKind::Model, {}},
      {"fleet", "--kube", ValueKind::File, {}},
      {"fleet", "--quant", ValueKind::Choice, quant_values(false)},
      {"fleet", "--min-fit", ValueKind::Choice, cli_values(fit_level_spellings())},
      {"fleet", "--gguf", ValueKind::File, {}},
      {"completions", "SHELL", ValueKind::Choice, strings_of(kShells)},
      {"inspect", "SOURCE", ValueKind::File, {}},
      {"inspect", "--cache-type", ValueKind::Choice, strings_of(kCacheTypeNames)},
      {"inspect", "--quant", ValueKind::Choice, quant_values(true)},
      {"bench", "MODEL", ValueKind::Model, {}},
      {"bench", "--runtime", ValueKind::Choice, strings_of(kBenchRuntimes)},
      {"add-model", "--quant", ValueKind::Choice, quant_values(false)},
  };
}

std::string dashed(const std::string& name, std::string_view dashes) {
  return std::string(dashes) + name;
}

CommandInfo describe(const CLI::App* app, std::string name, std::string short_help,
                     std::string long_help) {
  CommandInfo info{std::move(name), std::move(short_help), std::move(long_help), {}};
  for (const CLI::Option* o : app->get_options()) {
    OptionInfo opt;
    for (const auto& n : o->get_snames()) opt.short_names.push_back(dashed(n, "-"));
    for (const auto& n : o->get_lnames()) opt.long_names.push_back(dashed(n, "--"));
    opt.positional = o->get_positional() && !o->nonpositional();
    opt.value_name = opt.positional ? o->get_name() : o->get_type_name();
    opt.help = o->get_description();
    opt.default_value = o->get_default_str();
    opt.required = o->get_required();
    bool takes_value = opt.positional || o->get_expected_max() != 0;
    if (!takes_value) opt.value_name.clear();
    opt.kind = takes_value ? ValueKind::Free : ValueKind::None;
    info.options.push_back(std::move(opt));
  }
  return info;
}

}  // namespace

CommandLineInfo describe_command_line() {
  Parser p(false);
  CommandLineInfo info;
  info.top = describe(&p.app, "", std::string(top_short_help()), top_long_help());
  for (auto& [cmd, app] : p.subs) {
    const CommandHelp* help = command_help(app->get_name());
    info.commands.push_back(
        describe(app, app->get_name(), std::string(help->short_text), help->long_text));
  }
  for (ValueRule& rule : value_rules()) {
    CLI::App* app = rule.command.empty() ? &p.app : p.app.get_subcommand(std::string(rule.command));
    const CLI::Option* target = app->get_option(std::string(rule.option));
    CommandInfo& command =
        rule.command.empty()
            ? info.top
            : *std::find_if(info.commands.begin(), info.commands.end(),
                            [&](const CommandInfo& c) { return c.name == rule.command; });
    auto options = app->get_options();
    auto at = std::find(options.begin(), options.end(), target) - options.begin();
    command.options[at].kind = rule.kind;
    command.options[at].choices = std::move(rule.choices);
  }
  return info;
}

std::vector<const OptionInfo*> flags_of(const CommandInfo& command) {
  std::vector<const OptionInfo*> out;
  for (const auto& o : command.options)
    if (!o.positional && o.kind == ValueKind::None) out.push_back(&o);
  return out;
}

std::vector<const OptionInfo*> valued_options_of(const CommandInfo& command) {
  std::vector<const OptionInfo*> out;
  for (const auto& o : command.options)
    if (!o.positional && o.kind != ValueKind::None) out.push_back(&o);
  return out;
}

std::vector<const OptionInfo*> positionals_of(const CommandInfo& command) {
  std::vector<const OptionInfo*> out;
  for (const auto& o : command.options)
    if (o.positional) out.push_back(&o);
  return out;
}

std::vector<std::string> spellings_of(const OptionInfo& option) {
  std::vector<std::string> out = option.short_names;
  out.insert(out.end(), option.long_names.begin(), option.long_names.end());
  return out;
}

Warned<ContextCap> resolve_context_cap(std::optional<std::uint32_t> max_context,
                                       const std::optional<std::string>& env_value) {
  if (max_context) return {max_context, {}};
  if (!env_value || !is_valid_utf8(*env_value)) return {};
  auto parsed = parse_unsigned(trim(*env_value), UINT32_MAX);
  if (parsed && *parsed > 0) return {static_cast<std::uint32_t>(*parsed), {}};
  return {std::nullopt,
          {fmt::format("Warning: could not parse OLLAMA_CONTEXT_LENGTH='{}'. Expected a positive "
                       "integer.",
                       *env_value)}};
}

int run_cli(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Before the parser: it is not a command people type, and it must be quick.
  if (args.size() == 2 && args[0] == kCompleteModelsArg) return run_model_completion(args[1]);
  ParseOutcome parsed = parse_cli(args);
  if (!parsed.out.empty()) write_stdout(parsed.out);
  if (!parsed.err.empty()) write_stderr(parsed.err);
  if (!parsed.cli) return parsed.exit_code;
  const Cli& cli = *parsed.cli;

  Warned<ContextCap> cap = resolve_context_cap(cli.max_context, get_env("OLLAMA_CONTEXT_LENGTH"));
  print_warnings(cap.warnings);

  if (!cli.command) {
    if (cli.cli || cli.json) return run_classic_command(cli, cap.value);
    return run_interface_command(cli, cap.value);
  }
  switch (*cli.command) {
    case Command::System:
      return run_system_command(cli);
    case Command::List:
      return run_list_command(cli);
    case Command::Fit:
      return run_fit_command(cli, cap.value);
    case Command::Search:
      return run_search_command(cli);
    case Command::Info:
      return run_info_command(cli, cap.value);
    case Command::Diff:
      return run_diff_command(cli, cap.value);
    case Command::Plan:
      return run_plan_command(cli, cap.value);
    case Command::Recommend:
      return run_recommend_command(cli, cap.value);
    case Command::Download:
      return run_download_command(cli);
    case Command::HfSearch:
      return run_hf_search_command(cli);
    case Command::Run:
      return run_run_command(cli);
    case Command::Serve:
      return run_serve_command(cli, cap.value);
    case Command::Labels:
      return run_labels_command(cli, cap.value);
    case Command::Fleet:
      return run_fleet_command(cli, cap.value);
    case Command::Bench:
      return run_bench_command(cli, cap.value);
    case Command::Completions:
      return run_completions_command(cli);
    case Command::AddModel:
      return run_add_model_command(cli);
    case Command::Inspect:
      return run_inspect_command(cli, cap.value);
  }
  return 0;
}

}  // namespace vantor
