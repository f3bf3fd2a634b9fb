#include "main/cli.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <array>

#include "display/console.hpp"
#include "main/commands.hpp"
#include "main/help_texts.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

struct Spelling {
  std::string_view name;
  std::vector<std::string_view> aliases;
  std::string_view help;
};

const std::array<Spelling, 7> kSortSpellings = {{
    {"score", {}, "Composite ranking score (default)"},
    {"tps", {"tokens", "toks", "throughput"}, "Estimated tokens/second"},
    {"params", {}, "Model parameter count"},
    {"mem", {"memory", "mem_pct", "utilization"}, "Memory utilization percentage"},
    {"ctx", {"context"}, "Context window length"},
    {"date", {"release", "released"}, "Release date (newest first)"},
    {"use", {"use_case", "usecase"}, "Use-case grouping"},
}};

constexpr std::array<std::string_view, 6> kFitSpellings = {"all",      "perfect", "good",
                                                           "marginal", "tight",   "runnable"};

// Text for the help of an enumerated option: names only in the short help,
// one line per value with its help in the long help.
std::string possible_values_sort(bool long_help) {
  std::string text;
  if (!long_help) {
    text = "[possible values:";
    for (const auto& s : kSortSpellings) text += fmt::format(" {}", s.name);
    return text + "]";
  }
  text = "\nPossible values:";
  for (const auto& s : kSortSpellings) text += fmt::format("\n- {}: {}", s.name, s.help);
  return text;
}

std::string possible_values_fit() {
  std::string text = "[possible values:";
  for (auto s : kFitSpellings) text += fmt::format(" {}", s);
  return text + "]";
}

CLI::Validator sort_validator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (parse_sort_column(value)) return {};
        return fmt::format(
            "invalid value '{}' [possible values: score, tps, params, mem, ctx, "
            "date, use]",
            value);
      },
      "", "SortColumn");
}

CLI::Validator fit_validator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (parse_fit_filter(value)) return {};
        return fmt::format("invalid value '{}' {}", value, possible_values_fit());
      },
      "", "FitFilter");
}

// Unsigned values: digits only, so "-1" is refused rather than wrapped around.
CLI::Validator unsigned_text() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        std::string_view v = value;
        if (!v.empty() && v.front() == '+') v.remove_prefix(1);
        bool digits = !v.empty();
        for (char ch : v) digits = digits && ch >= '0' && ch <= '9';
        if (digits) return {};
        return fmt::format("invalid value '{}': expected a non-negative integer", value);
      },
      "", "UINT");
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
  double plan_tps = 0, dl_budget = 0;
};

struct Parser {
  CLI::App app{std::string(top_short_help()), "vantor"};
  Bindings b;
  std::vector<std::pair<Command, CLI::App*>> subs;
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

  explicit Parser(bool long_help);
  CLI::App* sub(Command c, std::string_view name);
};

CLI::App* Parser::sub(Command c, std::string_view name) {
  const CommandHelp* help = command_help(name);
  CLI::App* s = app.add_subcommand(std::string(name), std::string(help->short_text));
  subs.emplace_back(c, s);
  if (c != Command::Recommend)
    s->add_flag("--json", b.cli.json, "Output results as JSON (for tool integration)");
  return s;
}

Parser::Parser(bool long_help) {
  app.set_help_flag("-h,--help", "Print help (see a summary with '-h')");
  app.set_version_flag("-V,--version", std::string("vantor ") + VANTOR_VERSION, "Print version");
  app.require_subcommand(0, 1);
  app.option_defaults()->always_capture_default(false);
  Cli& c = b.cli;

  app.add_flag("-p,--perfect", c.perfect,
               "Show only models that perfectly match recommended specs");
  top_limit = app.add_option("-n,--limit", b.top_limit, "Limit number of results")
                  ->check(unsigned_text())
                  ->type_name("LIMIT");
  app.add_option("--sort", b.top_sort,
                 "Sort column for CLI fit output " + possible_values_sort(long_help))
      ->type_name("SORT")
      ->check(sort_validator())
      ->default_str("score");
  app.add_flag("--cli", c.cli, "Use classic CLI table output instead of TUI");
  app.add_flag("--json", c.json, "Output results as JSON (for tool integration)");
  memory =
      app.add_option("--memory", b.memory,
                     "Override GPU VRAM size (e.g. \"32G\", \"32000M\", \"1.5T\"). Useful when "
                     "GPU memory autodetection fails")
          ->type_name("SIZE");
  max_context = app.add_option("--max-context", b.max_context,
                               "Cap context length used for memory estimation (tokens). Falls back "
                               "to OLLAMA_CONTEXT_LENGTH if not set")
                    ->check(unsigned_text())
                    ->type_name("TOKENS");

  sub(Command::System, "system");
  sub(Command::List, "list");

  CLI::App* fit = sub(Command::Fit, "fit");
  fit->add_flag("-p,--perfect", c.fit.perfect,
                "Show only models that perfectly match recommended specs");
  fit_limit = fit->add_option("-n,--limit", b.fit_limit, "Limit number of results")
                  ->check(unsigned_text())
                  ->type_name("LIMIT");
  fit->add_option("--sort", b.fit_sort,
                  "Sort column for fit output " + possible_values_sort(long_help))
      ->type_name("SORT")
      ->check(sort_validator())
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
  diff->add_option("--sort", b.diff_sort,
                   "Sort column before selecting candidates " + possible_values_sort(long_help))
      ->type_name("SORT")
      ->check(sort_validator())
      ->default_str("score");
  diff->add_option("--fit", b.diff_fit,
                   "Fit-level filter before candidate selection " + possible_values_fit())
      ->type_name("FIT")
      ->check(fit_validator())
      ->default_str("runnable");
  diff->add_option("-n,--limit", c.diff.limit,
                   "Number of top models to include when model names are omitted")
      ->check(unsigned_text())
      ->type_name("LIMIT")
      ->default_str("2");

  CLI::App* plan = sub(Command::Plan, "plan");
  plan->add_option("MODEL", c.plan.model, "Model selector (name or unique partial name)")
      ->required();
  plan->add_option("--context", c.plan.context, "Context length for estimation (tokens)")
      ->check(unsigned_text())
      ->type_name("TOKENS")
      ->required();
  plan_quant = plan->add_option("--quant", b.plan_quant,
                                "Quantization override (e.g. Q4_K_M, Q8_0, mlx-4bit)")
                   ->type_name("QUANT");
  plan_tps = plan->add_option("--target-tps", b.plan_tps, "Target decode speed in tokens/sec")
                 ->type_name("TOK_S");

  CLI::App* rec = sub(Command::Recommend, "recommend");
  rec->add_option("-n,--limit", c.recommend.limit, "Limit number of recommendations")
      ->check(unsigned_text())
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
  dl_budget = dl->add_option("--budget", b.dl_budget,
                             "Maximum memory budget in GB for quantization selection")
                  ->type_name("GB");
  dl->add_flag("--list", c.download.list,
               "List available GGUF files in the repo without downloading");

  CLI::App* hs = sub(Command::HfSearch, "hf-search");
  hs->add_option("QUERY", c.hf_search.query, "Search query (model name, architecture, etc.)")
      ->required();
  hs->add_option("-n,--limit", c.hf_search.limit, "Maximum number of results")
      ->check(unsigned_text())
      ->type_name("LIMIT")
      ->default_str("10");

  CLI::App* run = sub(Command::Run, "run");
  run->add_option("MODEL", c.run.model,
                  "Model file or name to run. If a name is given, searches the local cache")
      ->required();
  run->add_flag("--server", c.run.server,
                "Run as an OpenAI-compatible API server instead of interactive chat");
  run->add_option("--port", c.run.port, "Port for the API server (default: 8080)")
      ->check(unsigned_text())
      ->type_name("PORT")
      ->default_str("8080");
  run->add_option("-g,--ngl", c.run.ngl, "Number of GPU layers to offload (-1 = all)")
      ->type_name("NGL")
      ->default_str("-1");
  run->add_option("-c,--ctx-size", c.run.ctx_size, "Context size in tokens")
      ->check(unsigned_text())
      ->type_name("CTX_SIZE")
      ->default_str("4096");

  CLI::App* serve = sub(Command::Serve, "serve");
  serve->add_option("--host", c.serve.host, "Host interface to bind")
      ->type_name("HOST")
      ->default_str("0.0.0.0");
  serve->add_option("--port", c.serve.port, "Port to listen on")
      ->check(unsigned_text())
      ->type_name("PORT")
      ->default_str("8787");
  serve
      ->add_option("--max-connections", c.serve.max_connections,
                   "Connections open at once; more are answered 503 and closed")
      ->check(unsigned_text())
      ->check(CLI::Range(std::size_t{1}, std::size_t{1'000'000}))
      ->type_name("N")
      ->default_str("512");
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
  c.plan.target_tps = given(p.plan_tps, b.plan_tps);
  c.recommend.use_case = given(p.rec_use_case, b.rec_use_case);
  c.recommend.capability = given(p.rec_capability, b.rec_capability);
  c.download.quant = given(p.dl_quant, b.dl_quant);
  c.download.budget = given(p.dl_budget, b.dl_budget);
  for (auto& [cmd, app] : p.subs)
    if (app->parsed()) c.command = cmd;
  if (c.command == Command::HfSearch) c.query = c.hf_search.query;
  return c;
}

// The deepest (sub)command the parser reached, and its name path for messages.
std::pair<CLI::App*, std::string> target_of(Parser& p) {
  for (auto& [cmd, app] : p.subs)
    if (app->parsed()) return {app, "vantor " + app->get_name()};
  return {&p.app, "vantor"};
}

std::string usage_line(CLI::App* app, const std::string& path) {
  std::string usage = fmt::format("Usage: {}", path);
  if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty())
    usage += " [OPTIONS]";
  for (const CLI::Option* o :
       app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
    usage += o->get_required() ? fmt::format(" <{}>", o->get_name())
                               : fmt::format(" [{}]", o->get_name());
  if (!app->get_subcommands({}).empty()) usage += " [COMMAND]";
  return usage;
}

}  // namespace

std::optional<SortColumn> parse_sort_column(std::string_view text) {
  for (std::size_t i = 0; i < kSortSpellings.size(); ++i) {
    const auto& s = kSortSpellings[i];
    bool match = text == s.name;
    for (auto a : s.aliases) match = match || text == a;
    if (match) return static_cast<SortColumn>(i);
  }
  return std::nullopt;
}

std::optional<FitFilter> parse_fit_filter(std::string_view text) {
  for (std::size_t i = 0; i < kFitSpellings.size(); ++i)
    if (text == kFitSpellings[i]) return static_cast<FitFilter>(i);
  return std::nullopt;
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
    auto [target, path] = target_of(p);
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
    auto [target, path] = target_of(p);
    outcome.exit_code = 2;
    outcome.err = fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", e.what(),
                              usage_line(target, path));
    return outcome;
  }
  outcome.cli = finish(p);
  return outcome;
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
  }
  return 0;
}

}  // namespace vantor
