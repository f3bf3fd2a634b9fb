/*
 * Turns the program's arguments into a Cli value and hands it to the function that runs the chosen
 * command. A Parser builds the CLI11 command tree, whose options write straight into the Cli it
 * holds; checks see an option's text first and may rewrite it. parse_cli returns help, version
 * text, an error or a finished Cli without printing, and run_cli prints or dispatches on the
 * result. The same tree, built but not parsed, also gives describe_command_line its account of
 * commands and options, so both views come from one definition.
 */
#include "main/cli.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "analysis/spellings.hpp"
#include "display/console.hpp"
#include "gguf/memory_figures.hpp"
#include "main/command_line_info.hpp"
#include "main/commands.hpp"
#include "main/completion_scripts.hpp"
#include "main/help_texts.hpp"
#include "measure/measurement.hpp"
#include "models/entry_builder.hpp"
#include "models/quantization.hpp"
#include "serve_api/access_log.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// The list of an enumerated option's values, as its help and its errors show it.
template <typename Names>
std::string possible_values(const Names& names) {
  // The separator starts as a blank and turns into a comma after the first name, so "a" and "b"
  // give "[possible values: a, b]".
  std::string text = "[possible values:";
  const char* sep = " ";
  for (std::string_view name : names) {
    text += fmt::format("{}{}", sep, name);
    sep = ", ";
  }
  return text + "]";
}

// The most --max-connections takes: far beyond what one machine's sockets hold.
constexpr std::uint64_t kMaxConnectionsLimit = 1'000'000;
// The most slots --slots takes: llama.cpp's limit of sequences.
constexpr std::uint64_t kMaxSlots = 256;

// Checks of option texts: empty when the text is fine, else the message. A
// check may rewrite the text into the form the conversion expects.
using Check = std::function<std::string(std::string&)>;

// One of the values an enumerated option takes, as its table spells them.
Check choice_check(std::vector<std::string_view> names) {
  // The list is copied into the check, which outlives this call, but its elements are views: the
  // text they point to must last as long as the parser. The comparison is exact, so case matters.
  return [names](std::string& value) -> std::string {
    if (std::find(names.begin(), names.end(), value) != names.end()) return {};
    return fmt::format("invalid value '{}' {}", value, possible_values(names));
  };
}

// A spelling the table accepts on the command line (aliases too); the error
// lists the first spelling of each value.
template <typename Value>
Check spelling_check(std::span<const Spelling<Value>> table) {
  // Just the span is captured, so the table's storage must outlive the parser. The text is left as
  // typed, and Options::spelled parses it a second time to get the value.
  return [table](std::string& value) -> std::string {
    if (parse_spelling(table, value, Surface::Cli)) return {};
    return fmt::format("invalid value '{}' {}", value,
                       possible_values(primary_spellings(table, Surface::Cli)));
  };
}

// Whole numbers in decimal digits only: no sign but an optional '+', no blanks,
// no hexadecimal; leading zeros do not make a number octal. The text is passed
// on in plain digits so the conversion cannot read it any other way.
Check unsigned_check(std::uint64_t max) {
  // With a maximum of 65535, "+0080" is rewritten to "80", while "70000" fails and the message
  // names the range 0 to 65535.
  return [max](std::string& value) -> std::string {
    if (auto n = parse_unsigned(value, max)) {
      value = std::to_string(*n);
      return {};
    }
    // At the full 64-bit range an upper bound would tell the user little, so the message asks for
    // a non-negative integer instead.
    if (max == UINT64_MAX)
      return fmt::format("invalid value '{}': expected a non-negative integer", value);
    return fmt::format("invalid value '{}': expected an integer from 0 to {}", value, max);
  };
}

// A count that must be at least 1 (0 slots or connections would serve nobody).
Check positive_check(std::uint64_t max) {
  // Zero parses as a number but misses the second condition, so it ends in the same message as
  // text that is no number at all.
  return [max](std::string& value) -> std::string {
    auto n = parse_unsigned(value, max);
    if (n && *n >= 1) {
      value = std::to_string(*n);
      return {};
    }
    return fmt::format("invalid value '{}': expected an integer from 1 to {}", value, max);
  };
}

// The same for a signed 32-bit value: an optional sign, then decimal digits.
Check int32_check() {
  // The sign is taken off first and the rest is read as a magnitude, whose limit depends on the
  // sign: 2147483648 passes after a minus and fails without one.
  return [](std::string& value) -> std::string {
    std::string_view digits = value;
    bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    std::optional<std::uint64_t> n;
    // parse_unsigned takes a leading '+' itself, so without this test "-+5" would be read as -5.
    // Here n stays empty and the text is refused.
    if (!(negative && digits.starts_with('+')))
      n = parse_unsigned(digits, negative ? 2147483648ULL : 2147483647ULL);
    if (n) {
      // The sign goes back in front of the plain digits: "-007" becomes "-7" and "+5" becomes "5".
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
  // The text is not rewritten. Options::decimal calls parse_double on it again for the value, so
  // check and value follow the same rules.
  return [](std::string& value) -> std::string {
    if (parse_double(value)) return {};
    return fmt::format("invalid value '{}': expected a decimal number", value);
  };
}

// Zero and negative numbers are refused along with text that is no number.
// Options::positive_decimal dereferences the second parse untested, which relies on this check
// having passed.
Check positive_decimal_check() {
  return [](std::string& value) -> std::string {
    if (auto v = parse_double(value); v && *v > 0) return {};
    return fmt::format("invalid value '{}': expected a decimal number above 0", value);
  };
}

// A parameter count: whole digits, or a decimal number with K, M, B or T.
Check parameter_count_check() {
  // Zero is refused too. The text passes on as typed, suffix included, so whoever uses it has to
  // parse it again.
  return [](std::string& value) -> std::string {
    if (auto n = parse_parameter_count(value); n && *n > 0) return {};
    return fmt::format("invalid value '{}': expected a parameter count such as 7615616512 or 7.6B",
                       value);
  };
}

// The words in `what` are held as a view; the callers pass string literals, which last for the
// whole run. Only a trimmed copy is tested, so blanks around a name that is not empty stay in the
// value.
Check not_blank_check(std::string_view what) {
  return [what](std::string& value) -> std::string {
    if (!trim(value).empty()) return {};
    return fmt::format("invalid value '{}': {} cannot be empty", value, what);
  };
}

// The names of the values an enumerated option takes, from their home.
template <typename Value, std::size_t N, typename Name>
std::vector<std::string_view> names_of(const std::array<Value, N>& values, Name name) {
  // The result holds views, so `name` must return text that lasts, such as a literal. A function
  // returning a temporary std::string would leave them dangling.
  std::vector<std::string_view> names;
  for (Value v : values) names.push_back(name(v));
  return names;
}

// This list and the three below each feed an option's help, its check and its completion choices,
// so the three agree when a value is added.
std::vector<std::string_view> log_format_names() {
  return names_of(kAccessLogFormats, access_log_format_name);
}
std::vector<std::string_view> bench_runtime_names() {
  return names_of(kBenchRuntimes, bench_runtime_name);
}
std::vector<std::string_view> cache_type_names() { return names_of(kCacheTypes, cache_type_name); }
std::vector<std::string_view> shell_names() { return names_of(kShells, shell_name); }

// Shared text, because the flag exists at the top level and on four commands, all setting the same
// field of Cli.
constexpr const char* kCalibratedHelp =
    "Scale speed estimates by this machine's measurements ('vantor bench')";
// As above, for the top level and the six commands that sub() gives the flag to.
constexpr const char* kExactHelp =
    "Rank on exact memory (weights, KV cache, compute buffer) where the model's architecture is "
    "known";

// Makes owned copies out of views, since completion choices are kept as strings and handed out of
// this module.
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

// Listed by hand: another Capability value is offered by completion only once it is added here.
std::vector<std::string> capability_values() {
  return {std::string(capability_name(Capability::Vision)),
          std::string(capability_name(Capability::ToolUse))};
}

// The quantization names a plan can take (those the analysis knows), or a
// download looks for in file names.
std::vector<std::string> quant_values(bool download) {
  // The two uses filter one table by different marks: hub_pick for download and inspect, analyzed
  // for plan, fleet and add-model. A name with both marks appears in both lists.
  std::vector<std::string> names;
  for (const QuantName& q : quant_names())
    if (download ? q.hub_pick : q.analyzed) names.emplace_back(q.name);
  return names;
}

// Comma-separated items, blanks trimmed and empty ones dropped.
std::vector<std::string> comma_list(const std::string& text) {
  // The text " a, ,b" gives "a" and "b"; a text of nothing but commas and blanks gives an empty
  // list.
  std::vector<std::string> items;
  for (std::string_view piece : split(text, ','))
    if (!trim(piece).empty()) items.emplace_back(trim(piece));
  return items;
}

// Declared early because the help formatter calls it; the error path of parse_cli uses the same
// function.
std::string usage_line(const CLI::App* app, const std::string& path);

// CLI11's help with the usage line that error messages show, so both agree.
class HelpFormatter : public CLI::Formatter {
 public:
  // CLI11 passes the whole path here, such as "vantor plan", which is what path_of builds for
  // error messages.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    return usage_line(app, name) + "\n";
  }
};

// Options keeps a reference to the Parser, and Parser's members take Options, so one has to be
// declared first. For the same reason Options::checked is defined after both types are complete.
struct Parser;

// The options of one command, each added in one call: its names, where its
// value goes, its help and its check. A std::optional target stays empty
// unless the option is given; CLI11 reads the text into the target's type,
// or `read` does where CLI11 would read it otherwise (decimals, lists,
// spellings).
class Options {
 public:
  // A light handle that owns neither object: the App belongs to its parent App, and the Parser
  // outlives every Options made for it. Copying it is cheap, and the add_ methods take it by
  // value.
  Options(Parser& parser, CLI::App* app) : parser_(parser), app_(app) {}

  // The target is bound by reference and written during parsing, so it must live as long as the
  // parser; the callers pass fields of Parser::cli.
  CLI::Option* flag(std::string names, bool& target, std::string help) {
    return app_->add_flag(std::move(names), target, std::move(help));
  }
  template <typename T>
  CLI::Option* value(std::string names, T& target, std::string help, Check check = {}) {
    // An empty check adds no validator, so CLI11's own conversion to T is then the only test of
    // the text.
    return checked(app_->add_option(std::move(names), target, std::move(help)), std::move(check));
  }
  // A value that has a default: the target's initial value, shown in the help.
  template <typename T>
  CLI::Option* with_default(std::string names, T& target, std::string help, Check check = {}) {
    // capture_default_str prints the target as it is at this moment, so the default shown comes
    // from the initializer in the argument struct and has to be set before this call.
    return value(std::move(names), target, std::move(help), std::move(check))
        ->capture_default_str();
  }
  template <typename T, typename Read>
  CLI::Option* read(std::string names, T& target, std::string help, Check check, Read read) {
    // The target is captured by reference and the reader by copy, because the lambda runs later,
    // during parsing. CLI11 runs the validators before this callback, so `read` sees text that has
    // passed its check, in the form the check left it.
    auto set = [&target, read](const std::string& text) { target = read(text); };
    return checked(app_->add_option_function<std::string>(std::move(names), set, std::move(help)),
                   std::move(check));
  }
  // A decimal number, read as its check read it.
  CLI::Option* decimal(std::string names, std::optional<double>& target, std::string help) {
    return read(std::move(names), target, std::move(help), decimal_check(),
                [](const std::string& text) { return parse_double(text); });
  }
  // A decimal number above 0 with a default: the target's initial value, shown in the help.
  CLI::Option* positive_decimal(std::string names, double& target, std::string help) {
    // An option fed through a function has no target that CLI11 could print, so the default's text
    // is made here and attached by default_str. That changes what help shows, not the value.
    const std::string shown = fmt::format("{}", target);
    // The parse result is dereferenced without a test: positive_decimal_check has already parsed
    // the same text successfully.
    return read(std::move(names), target, std::move(help), positive_decimal_check(),
                [](const std::string& text) { return *parse_double(text); })
        ->default_str(shown);
  }
  // A comma-separated list (URL,...): its items.
  template <typename List>
  CLI::Option* list(std::string names, List& target, std::string help) {
    // The empty braces mean no check: whatever the user types is split, and the form of the single
    // items is left to the code that uses them.
    return read(std::move(names), target, std::move(help), {}, comma_list);
  }
  // One of a spelling table's values; the help shows the default's first spelling.
  template <typename Value>
  CLI::Option* spelled(std::string names, Value& target, std::string help,
                       std::span<const Spelling<Value>> table) {
    // Dereferencing is sound only because spelling_check, with the same table and surface, runs
    // first. Changing one of the two without the other could dereference an empty optional.
    auto parse = [table](const std::string& text) {
      return *parse_spelling(table, text, Surface::Cli);
    };
    // Taken from the target before parsing, while it still holds the default.
    std::string shown(primary_spelling(table, target, Surface::Cli));
    return read(std::move(names), target, std::move(help), spelling_check(table), parse)
        ->default_str(shown);
  }

  // For settings the helpers do not cover, such as the callback add_bench installs.
  CLI::App* app() const { return app_; }

 private:
  CLI::Option* checked(CLI::Option* opt, Check check);
  Parser& parser_;
  CLI::App* app_;
};

// One command tree together with everything a parse leaves behind. The options hold references
// into `cli` and the checks point at the whole object, so it stays in one place and serves a
// single parse; parse_cli and describe_command_line each build their own.
struct Parser {
  CLI::App app{std::string(top_short_help()), "vantor"};
  // Top level and commands share some targets: `vantor --json list` and `vantor list --json` both
  // set the same flag here.
  Cli cli;
  // In the order of registration, which describe_command_line passes on. The App pointers are
  // owned by `app`.
  std::vector<std::pair<Command, CLI::App*>> subs;
  CLI::App* failed_in = nullptr;  // the command whose option failed its check
  // Set before the options are added, because sort_help and the help flag's text depend on it.
  bool long_help = false;

  explicit Parser(bool long_help);
  Parser(const Parser&) = delete;  // the checks point back at it
  // A subcommand with the flags every command (or some) shares.
  Options sub(Command c, std::string_view name);

  // Each command's method gets the handle that sub() returned for it. The top level has no such
  // call and makes its own handle.
  void add_top_level();
  void add_fit(Options o);
  void add_diff(Options o);
  void add_plan(Options o);
  void add_recommend(Options o);
  void add_download(Options o);
  void add_run(Options o);
  void add_serve(Options o);
  void add_fleet(Options o);
  void add_labels(Options o);
  void add_bench(Options o);
  void add_add_model(Options o);
  void add_inspect(Options o);

  // The help of --sort: the values in the short help, one line per value with
  // its meaning in the long help.
  std::string sort_help(std::string_view text) const;
};

// Wraps the check and attaches it to the option. The lambda binds to the Parser itself, not to
// this short-lived Options, and copies the check. The validator's empty description matters: CLI11
// appends a description to the option's type name, which would then show up in help, error
// messages and completion data.
CLI::Option* Options::checked(CLI::Option* opt, Check check) {
  if (!check) return opt;
  // A failure also records the command, so the error shows its usage.
  auto recorded = [&parser = parser_, owner = app_, check](std::string& value) {
    std::string message = check(value);
    // CLI11's exception carries a message but not the App the option belongs to, so the command is
    // noted here, before the throw; describe_error reads it back.
    if (!message.empty()) parser.failed_in = owner;
    return message;
  };
  // A transform, unlike a plain check, may rewrite the text it is given.
  return opt->transform(CLI::Validator(recorded, ""));
}

std::string Parser::sort_help(std::string_view text) const {
  // The short form shows the first spelling of each column on one line; for the long form the
  // table itself is walked below.
  auto names = primary_spellings(sort_spellings(), Surface::Cli);
  if (!long_help) return fmt::format("{} {}", text, possible_values(names));
  // Entries without a help text are left out of the long list, so a spelling can be accepted
  // without being shown there.
  std::string out = fmt::format("{}\nPossible values:", text);
  for (const auto& s : sort_spellings())
    if (!s.help.empty()) out += fmt::format("\n- {}: {}", s.text, s.help);
  return out;
}

// Creates the command, records it for finish() and target_of(), and adds the shared flags before
// the caller adds the command's own options. The name must have an entry in the help table, since
// the result of the lookup is used at once.
Options Parser::sub(Command c, std::string_view name) {
  const CommandHelp* help = command_help(name);
  CLI::App* s = app.add_subcommand(std::string(name), std::string(help->short_text));
  s->group("Commands");
  subs.emplace_back(c, s);
  // recommend defines a --json of its own, with a different help text and target. Adding it twice
  // to one command would make CLI11 throw while the tree is built.
  if (c != Command::Recommend)
    s->add_flag("--json", cli.json, "Output results as JSON (for tool integration)");
  // These commands write to the same fields as the top-level flags, so the flags work before or
  // after the command's name.
  if (c == Command::Fit || c == Command::Info || c == Command::Diff || c == Command::Recommend)
    s->add_flag("--calibrated", cli.calibrated, kCalibratedHelp);
  if (c == Command::Fit || c == Command::Info || c == Command::Diff || c == Command::Recommend ||
      c == Command::Plan || c == Command::Serve)
    s->add_flag("--exact", cli.exact, kExactHelp);
  return Options(*this, s);
}

// Builds the whole tree, so a constructed Parser is ready to parse or to be described. The
// settings of the top App come first, then its options, then the commands.
Parser::Parser(bool long_help) : long_help(long_help) {
  // Subcommands take the formatter and the help flag from here when they are added.
  app.formatter(std::make_shared<HelpFormatter>());
  // Each help form points to the other one. CLI11 treats both spellings alike; parse_cli finds out
  // beforehand which of them was typed.
  app.set_help_flag("-h,--help", long_help ? "Print help (see a summary with '-h')"
                                           : "Print help (see more with '--help')");
  // This text comes back as the message of the CallForVersion exception, and parse_cli prints it
  // from there.
  app.set_version_flag("-V,--version", std::string("vantor ") + VANTOR_VERSION, "Print version");
  // No command is valid, since plain `vantor` opens the interface or the classic table. At most
  // one may be given, which finish() and target_of() count on.
  app.require_subcommand(0, 1);
  // Options added with value() show no default in the help; with_default asks for it option by
  // option.
  app.option_defaults()->always_capture_default(false);
  add_top_level();
  // Help and completion data list the commands in the order of these calls. Commands without
  // arguments need nothing beyond sub(), and those with one or two add them in place.
  sub(Command::System, "system");
  sub(Command::List, "list");
  add_fit(sub(Command::Fit, "fit"));
  sub(Command::Search, "search")
      .value("QUERY", cli.query, "Search query (model name, provider, or size)")
      ->required();
  sub(Command::Info, "info")
      .value("MODEL", cli.model, "Model name or partial name to look up")
      ->required();
  add_diff(sub(Command::Diff, "diff"));
  add_plan(sub(Command::Plan, "plan"));
  add_recommend(sub(Command::Recommend, "recommend"));
  add_download(sub(Command::Download, "download"));
  // The query lands in the hf_search arguments, not in cli.query as for search; finish() copies it
  // over.
  Options hs = sub(Command::HfSearch, "hf-search");
  hs.value("QUERY", cli.hf_search.query, "Search query (model name, architecture, etc.)")
      ->required();
  hs.with_default("-n,--limit", cli.hf_search.limit, "Maximum number of results",
                  unsigned_check(UINT64_MAX))
      ->type_name("LIMIT");
  add_run(sub(Command::Run, "run"));
  add_serve(sub(Command::Serve, "serve"));
  add_fleet(sub(Command::Fleet, "fleet"));
  add_labels(sub(Command::Labels, "labels"));
  add_bench(sub(Command::Bench, "bench"));
  sub(Command::Completions, "completions")
      .value("SHELL", cli.completions.shell,
             "Shell to complete for " + possible_values(shell_names()), choice_check(shell_names()))
      ->required();
  add_add_model(sub(Command::AddModel, "add-model"));
  add_inspect(sub(Command::Inspect, "inspect"));
}

void Parser::add_top_level() {
  // Built directly on the top App, so the shared flags that sub() gives to commands have to be
  // added by hand below.
  Options o(*this, &app);
  o.flag("-p,--perfect", cli.perfect, "Show only models that perfectly match recommended specs");
  o.value("-n,--limit", cli.limit, "Limit number of results", unsigned_check(UINT64_MAX))
      ->type_name("LIMIT");
  // The fields filled by -p, -n and --sort here are separate from those of fit, which has the same
  // options: `vantor -n 5 fit` sets cli.limit and leaves cli.fit.limit alone.
  o.spelled("--sort", cli.sort, sort_help("Sort column for CLI fit output"), sort_spellings())
      ->type_name("SORT");
  o.flag("--cli", cli.cli, "Use classic CLI table output instead of TUI");
  o.flag("--json", cli.json, "Output results as JSON (for tool integration)");
  o.flag("--calibrated", cli.calibrated, kCalibratedHelp);
  o.flag("--exact", cli.exact, kExactHelp);
  // Taken without a check, so a malformed size is no usage error at this stage.
  o.value("--memory", cli.memory,
          "Override GPU VRAM size (e.g. \"32G\", \"32000M\", \"1.5T\"). Useful when GPU memory "
          "autodetection fails")
      ->type_name("SIZE");
  // Kept optional so resolve_context_cap can tell a missing option from a given one and turn to
  // the environment variable.
  o.value("--max-context", cli.max_context,
          "Cap context length used for memory estimation (tokens). Falls back to "
          "OLLAMA_CONTEXT_LENGTH if not set",
          unsigned_check(UINT32_MAX))
      ->type_name("TOKENS");
}

void Parser::add_fit(Options o) {
  FitArgs& a = cli.fit;
  o.flag("-p,--perfect", a.perfect, "Show only models that perfectly match recommended specs");
  o.value("-n,--limit", a.limit, "Limit number of results", unsigned_check(UINT64_MAX))
      ->type_name("LIMIT");
  o.spelled("--sort", a.sort, sort_help("Sort column for fit output"), sort_spellings())
      ->type_name("SORT");
}

void Parser::add_diff(Options o) {
  // The parser accepts no name, one or two; what each case means is for the command to decide.
  DiffArgs& a = cli.diff;
  o.value("MODEL_A", a.model_a, "First model selector (name or unique partial name)");
  o.value("MODEL_B", a.model_b, "Second model selector (name or unique partial name)");
  o.spelled("--sort", a.sort, sort_help("Sort column before selecting candidates"),
            sort_spellings())
      ->type_name("SORT");
  o.spelled("--fit", a.fit,
            "Fit-level filter before candidate selection " +
                possible_values(primary_spellings(fit_filter_spellings(), Surface::Cli)),
            fit_filter_spellings())
      ->type_name("FIT");
  o.with_default("-n,--limit", a.limit,
                 "Number of top models to include when model names are omitted",
                 unsigned_check(UINT64_MAX))
      ->type_name("LIMIT");
}

void Parser::add_plan(Options o) {
  PlanArgs& a = cli.plan;
  o.value("MODEL", a.model, "Model selector (name or unique partial name)")->required();
  // Required although it is an option with dashes; leaving it out is a parse error and ends in
  // exit code 2.
  o.value("--context", a.context, "Context length for estimation (tokens)",
          unsigned_check(UINT32_MAX))
      ->type_name("TOKENS")
      ->required();
  o.value("--quant", a.quant, "Quantization override (e.g. Q4_K_M, Q8_0, mlx-4bit)")
      ->type_name("QUANT");
  o.decimal("--target-tps", a.target_tps, "Target decode speed in tokens/sec")->type_name("TOK_S");
}

void Parser::add_recommend(Options o) {
  // The filters are plain text without a check, so an unknown category or runtime gets through the
  // parser. The choices that completion offers are set apart from here, in value_rules().
  RecommendArgs& a = cli.recommend;
  o.with_default("-n,--limit", a.limit, "Limit number of recommendations",
                 unsigned_check(UINT64_MAX))
      ->type_name("LIMIT");
  o.value("--use-case", a.use_case,
          "Filter by use case: general, coding, reasoning, chat, multimodal, embedding")
      ->type_name("CATEGORY");
  o.with_default("--min-fit", a.min_fit, "Filter by minimum fit level: perfect, good, marginal")
      ->type_name("MIN_FIT");
  o.with_default("--runtime", a.runtime, "Filter by inference runtime: mlx, llamacpp, any")
      ->type_name("RUNTIME");
  o.value("--capability", a.capability,
          "Filter by capability: vision, tool_use (comma-separated for multiple)")
      ->type_name("CAPS");
  // The reason sub() skips its own --json for this command. It sets the recommend arguments' flag,
  // not cli.json.
  o.flag("--json", a.json, "Output as JSON (default for recommend)");
}

void Parser::add_download(Options o) {
  DownloadArgs& a = cli.download;
  // One argument stands for a repository, a search or a known name; the parser does not tell them
  // apart.
  o.value("MODEL", a.model,
          "Model to download. Can be: - HuggingFace repo (e.g. "
          "\"quantwright/Llama-3.1-8B-Instruct-GGUF\") - Search query (e.g. \"llama 8b\") - "
          "Known model name (e.g. \"llama-3.1-8b-instruct\")")
      ->required();
  o.value("-q,--quant", a.quant,
          "Specific GGUF quantization to download (e.g. \"Q4_K_M\", \"Q8_0\"). If omitted, "
          "selects the best quantization that fits your hardware")
      ->type_name("QUANT");
  o.decimal("--budget", a.budget, "Maximum memory budget in GB for quantization selection")
      ->type_name("GB");
  o.flag("--list", a.list, "List available GGUF files in the repo without downloading");
}

void Parser::add_run(Options o) {
  RunArgs& a = cli.run;
  // A required argument can still be given as "" or "  " in a shell, which the check turns into an
  // error.
  o.value("MODEL", a.model,
          "Model file or name to run. If a name is given, searches the local cache",
          not_blank_check("the model name"))
      ->required();
  o.flag("--server", a.server,
         "Run as an OpenAI-compatible API server instead of interactive chat");
  o.with_default("--port", a.port, "Port for the API server (default: 8080)",
                 unsigned_check(UINT16_MAX))
      ->type_name("PORT");
  // Needs the signed check, because -1 has a meaning of its own here.
  o.with_default("-g,--ngl", a.ngl, "Number of GPU layers to offload (-1 = all)", int32_check())
      ->type_name("NGL");
  o.with_default("-c,--ctx-size", a.ctx_size, "Context size in tokens", unsigned_check(UINT32_MAX))
      ->type_name("CTX_SIZE");
}

void Parser::add_serve(Options o) {
  ServeArgs& a = cli.serve;
  o.with_default("--host", a.host, "Host interface to bind")->type_name("HOST");
  o.with_default("--port", a.port, "Port to listen on", unsigned_check(UINT16_MAX))
      ->type_name("PORT");
  o.with_default("--max-connections", a.max_connections,
                 "Connections open at once; more are answered 503 and closed",
                 positive_check(kMaxConnectionsLimit))
      ->type_name("N");
  // The pointer is kept because --log-format names this option in needs(), so the flag must be
  // added before it.
  CLI::Option* access_log =
      o.flag("--access-log", a.access_log,
             "Write one line per request to stderr: time, peer, method, target, status, bytes, "
             "duration");
  // Given without --access-log, this option is a parse error. Its default does not count as given,
  // so leaving both out is fine.
  o.with_default("--log-format", a.log_format,
                 "Access log line format " + possible_values(log_format_names()),
                 choice_check(log_format_names()))
      ->type_name("FORMAT")
      ->needs(access_log);
  // The same pattern: the two fleet sources below are refused unless this flag is present.
  CLI::Option* extender =
      o.flag("--scheduler-extender", a.scheduler_extender,
             "Serve POST /scheduler/filter and /scheduler/prioritize for the Kubernetes scheduler");
  o.list("--nodes", a.nodes,
         "With --scheduler-extender: nodes' vantor servers, as a fleet source (URL,...)")
      ->type_name("URLS")
      ->needs(extender);
  o.value("--prometheus", a.prometheus,
          "With --scheduler-extender: a Prometheus server scraping the nodes, as a fleet source")
      ->type_name("URL")
      ->needs(extender);
  o.list("--metrics-models", a.metrics_models,
         "Models with gauges of their own in /metrics (comma-separated; default: the node's 20 "
         "best, and every model measured here either way)")
      ->type_name("LIST");
}

void Parser::add_fleet(Options o) {
  FleetArgs& a = cli.fleet;
  o.value("MODEL", a.model, "Model selector (name or unique partial name)")->required();
  // None of the sources --nodes, --prometheus and --kube is required here, and they do not exclude
  // one another, so the parser lets through a call with none or with several.
  o.list("--nodes", a.nodes, "Nodes' vantor servers, asked for their answer (URL,...)")
      ->type_name("URLS");
  o.value("--prometheus", a.prometheus, "A Prometheus server scraping the nodes' /metrics")
      ->type_name("URL");
  o.value("--kube", a.kube, "The output of 'kubectl get nodes -o json' (a file, or - for stdin)")
      ->type_name("FILE");
  o.flag("--manifest", a.manifest,
         "Print a Deployment running llama-server for the model on the nodes that fit");
  o.value("--quant", a.quant, "Only nodes that run this quantization or one of higher fidelity")
      ->type_name("QUANT");
  o.with_default("--min-fit", a.min_fit, "Least fit level a node needs: perfect, good, marginal")
      ->type_name("MIN_FIT");
  o.decimal("--min-tps", a.min_tps, "Least tokens per second a node needs (measured where known)")
      ->type_name("TOK_S");
  o.flag("--split", a.split,
         "Plan the model split over several nodes with llama.cpp's RPC backend even when one "
         "node holds it (shown by itself when none does)");
  o.value("--gguf", a.gguf,
          "The model's GGUF file (path, ollama:NAME or OWNER/REPO/FILE.gguf) for the split's "
          "per-layer figures (default: the installed copy, else the catalog's estimate)")
      ->type_name("SOURCE");
  // This and the bandwidth hold a default instead of being optional, so both carry a figure even
  // when the user gives none.
  o.positive_decimal("--link-rtt", a.link_rtt_ms,
                     "Round trip between two nodes, in milliseconds, for the split's speed "
                     "estimate")
      ->type_name("MS");
  o.positive_decimal("--link-bandwidth", a.link_gbit,
                     "Bandwidth between two nodes, in Gbit/s, for the split's speed estimate")
      ->type_name("GBIT_S");
  // Only split at the commas here; the NODE=HOST:PORT form of an item is not looked at.
  o.list("--rpc-endpoints", a.rpc_endpoints,
         "Where nodes' rpc-servers listen (NODE=HOST:PORT,...; default: each node's address, "
         "port 50052)")
      ->type_name("LIST");
}

void Parser::add_labels(Options o) {
  LabelsArgs& a = cli.labels;
  o.value("--output", a.output,
          "Replace FILE with the labels (atomically: a temporary file renamed over it) instead "
          "of printing them",
          not_blank_check("the output path"))
      ->type_name("FILE");
  o.flag("--bare-names", a.bare_names,
         "Names without the vantor.io/ namespace (vantor-NAME), for NFD setups that do not allow "
         "it; NFD publishes them as feature.node.kubernetes.io/vantor-NAME");
}

void Parser::add_bench(Options o) {
  BenchArgs& a = cli.bench;
  // Cannot be marked required, since --list works without a model; the callback at the end
  // enforces the rule.
  o.value("MODEL", a.model,
          "Model to measure: an installed Ollama model, a catalog model, or a GGUF file");
  o.value("--runtime", a.runtime,
          "Runtime to measure with (default: whichever has the model, Ollama first) " +
              possible_values(bench_runtime_names()),
          choice_check(bench_runtime_names()))
      ->type_name("RUNTIME");
  o.with_default("--tokens", a.tokens, "Tokens to generate per run", positive_check(100000))
      ->type_name("N");
  o.with_default("--runs", a.runs, "Measured runs (after one warm-up call)", positive_check(1000))
      ->type_name("N");
  // No default is captured, so help explains in words what happens when the option is left out.
  o.value("--threads", a.threads,
          "Threads for llama-bench (default: the cores this process may use)", positive_check(1024))
      ->type_name("N");
  o.with_default("--timeout", a.timeout,
                 "Seconds one call to the runtime may take (each Ollama request, or the whole "
                 "llama-bench run)",
                 positive_check(86400))
      ->type_name("SECONDS");
  o.flag("--list", a.list, "Show the measurements of this machine instead");
  // CLI11 runs this once the options have been stored, so both fields are final. The RequiredError
  // is a ParseError like those CLI11 throws itself, so parse_cli reports it with the usage of
  // bench. Capturing `this` works because a Parser is not copied.
  o.app()->callback([this] {
    if (cli.bench.model.empty() && !cli.bench.list) throw CLI::RequiredError("MODEL");
  });
}

void Parser::add_add_model(Options o) {
  AddModelArgs& a = cli.add_model;
  o.value("REPO", a.repo, "Model-hub repository of the model (owner/name)",
          not_blank_check("the repository"))
      ->required();
  o.flag("--dry-run", a.dry_run, "Print the entry without writing it");
  o.value("--provider", a.provider,
          "Maker's name as listings show it, when the catalog does not know the owner",
          not_blank_check("the provider"))
      ->type_name("NAME");
  // Beyond the short names in the help a free text is allowed, so only a blank one is refused.
  o.value("--use-case", a.use_case, "gen, chat, code, reason, vision, embed, or a text of your own",
          not_blank_check("the use case"))
      ->type_name("TEXT");
  o.value("--release-date", a.release_date, "Day the maker published the weights (YYYY-MM-DD)")
      ->type_name("DATE");
  o.value("--quant", a.quant, "Default quantization (default: Q4_K_M)")->type_name("QUANT");
  // Both counts take the long and the short form; "0" is refused, as a count has to be above zero.
  o.value("--params", a.params, "Total parameters (7615616512 or 7.6B), when the hub gives none",
          parameter_count_check())
      ->type_name("COUNT");
  o.value("--active-params", a.active_params,
          "Parameters active per token of a mixture-of-experts model", parameter_count_check())
      ->type_name("COUNT");
  o.value("--context", a.context, "Context length in tokens, when the configuration gives none",
          unsigned_check(UINT32_MAX))
      ->type_name("TOKENS");
}

void Parser::add_inspect(Options o) {
  InspectArgs& a = cli.inspect;
  o.value("SOURCE", a.source,
          "GGUF file, ollama:NAME[:TAG], or hub OWNER/REPO/FILE.gguf (or OWNER/REPO with --quant)",
          not_blank_check("the source"))
      ->required();
  o.value("--context", a.context,
          "Context length for the memory figures (tokens; default: the model's trained context, "
          "capped by --max-context)",
          unsigned_check(UINT32_MAX))
      ->type_name("TOKENS");
  // Help, check and completion draw on the same list of types, so the first name outside it is
  // refused with the list in the message.
  o.with_default("--cache-type", a.cache_type,
                 "Key-value cache type " + possible_values(cache_type_names()),
                 choice_check(cache_type_names()))
      ->type_name("TYPE");
  o.value("--quant", a.quant,
          "For OWNER/REPO: the file whose name contains this quantization (default: the best "
          "that fits, as download chooses)")
      ->type_name("QUANT");
  // Has no default of its own, so the command can tell "not given" from a number the user chose.
  o.value("--slots", a.slots,
          "Slots llama.cpp serves at once (llama-server -np; default: its own 4, sharing one "
          "cache)",
          positive_check(kMaxSlots))
      ->type_name("N");
  o.flag("--kv-unified", a.kv_unified,
         "With --slots: the slots share one cache (llama-server --kv-unified)");
  o.flag("--swa-full", a.swa_full,
         "Sliding-window layers keep the whole context (llama.cpp --swa-full)");
  o.flag("--no-flash-attn", a.no_flash_attn,
         "Figures for llama.cpp without flash attention (-fa off; f16 cache only)");
}

// Copies the Cli out, since the Parser ends with parse_cli. The command stays empty when none was
// parsed, and run_cli takes that as the call for the interface or the classic table.
Cli finish(Parser& p) {
  Cli c = p.cli;
  for (auto& [cmd, app] : p.subs)
    if (app->parsed()) c.command = cmd;
  // Both searches thus carry their text in cli.query.
  if (c.command == Command::HfSearch) c.query = c.hf_search.query;
  return c;
}

// One level is enough, because commands have no commands below them: "vantor" for the top and
// "vantor plan" for plan.
std::string path_of(const CLI::App* app) {
  return app->get_parent() ? "vantor " + app->get_name() : "vantor";
}

// The deepest (sub)command the parser reached.
CLI::App* target_of(Parser& p) {
  // CLI11 marks a command as parsed when it enters it, so this also finds the command when one of
  // its own options made the parse fail.
  for (auto& [cmd, app] : p.subs)
    if (app->parsed()) return app;
  return &p.app;
}

// For plan this gives "Usage: vantor plan [OPTIONS] <MODEL>", for diff "Usage: vantor diff
// [OPTIONS] [MODEL_A] [MODEL_B]": angle brackets for required arguments, square ones for optional.
// Options are summed up in one word, and the command slot appears only where there are commands.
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
  // The top level is searched first, then the commands in their order, so the first hit wins if
  // several options were repeated. The counts are read from the tree, where CLI11 leaves them
  // after a failed parse.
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
  // Asked before the exception's type is looked at, so a repeated option is what the user reads
  // about even if CLI11 stopped for another reason.
  if (auto repeated = repeated_option(p)) {
    const CLI::Option* o = repeated->first;
    // CLI11 keeps long names without their dashes. The long form is preferred, so a doubled -n is
    // reported as '--limit <LIMIT>'.
    std::string name = o->get_lnames().empty() ? o->get_name() : "--" + o->get_lnames().front();
    return {fmt::format("the argument '{} <{}>' cannot be used multiple times", name,
                        o->get_type_name()),
            repeated->second};
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    // CLI11 lists the arguments last first; name them in the order given.
    const CLI::App* owner = p.app.remaining().empty() ? target_of(p) : &p.app;
    // Leftovers of the top level take precedence; otherwise they are those of the command reached.
    // For `vantor list foo bar` that is list, and the message names foo and bar.
    std::vector<std::string> extras = owner->remaining();
    return {fmt::format(
                "{} not expected: {}",
                extras.size() > 1 ? "The following arguments were" : "The following argument was",
                fmt::join(extras, " ")),
            owner};
  }
  // The command noted by Options::checked is used only for validation errors; the others go with
  // the command the parser reached.
  if (dynamic_cast<const CLI::ValidationError*>(&e) && p.failed_in) return {e.what(), p.failed_in};
  return {e.what(), target_of(p)};
}

}  // namespace

// Uses the same table and surface as the --sort option, so both accept the same words. Unknown
// text gives an empty result, not an error.
std::optional<SortColumn> parse_sort_column(std::string_view text) {
  return parse_spelling(sort_spellings(), text, Surface::Cli);
}

// The counterpart for the words of diff's --fit.
std::optional<FitFilter> parse_fit_filter(std::string_view text) {
  return parse_spelling(fit_filter_spellings(), text, Surface::Cli);
}

// Exactly one part of the outcome is filled: `out` for help or version, `err` with exit code 2 for
// a usage error, or `cli` when there is something to run.
ParseOutcome parse_cli(const std::vector<std::string>& args) {
  bool long_help = false;
  // Scanned ahead of CLI11 because the texts differ between -h and --help and are fixed while the
  // Parser is built.
  for (const auto& a : args) {
    // Everything after "--" is an argument, so a "--help" there asks for nothing.
    if (a == "--") break;
    if (a == "--help") long_help = true;
  }
  Parser p(long_help);
  ParseOutcome outcome;
  // CLI11 takes the arguments in reverse order, without the program name.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // CLI11 reports help and version by exceptions that also derive from ParseError, so their
  // handlers must stand before the general one or they would come out as errors.
  try {
    p.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CLI::App* target = target_of(p);
    // A blank line between the description and the usage line.
    if (target == &p.app) {
      // Replaces the description for this output only; the Parser is gone when the function
      // returns.
      target->description(long_help ? top_long_help() + "\n"
                                    : std::string(top_short_help()) + "\n");
      if (long_help) target->footer(std::string(top_long_footer()));
    } else {
      // Commands were created with their short text, so the long one is put in here when --help
      // asked for it.
      const CommandHelp* help = command_help(target->get_name());
      target->description(long_help ? help->long_text + "\n"
                                    : std::string(help->short_text) + "\n");
    }
    // Called on the top App even for a command: CLI11 passes the request down to the parsed
    // command, which is the one changed above.
    outcome.out = p.app.help();
    return outcome;
  } catch (const CLI::CallForVersion& e) {
    outcome.out = std::string(e.what()) + "\n";
    return outcome;
  } catch (const CLI::ParseError& e) {
    auto [message, owner] = describe_error(p, e);
    outcome.exit_code = 2;
    // The usage line and its path belong to the command at fault, not always to the top level: a
    // bad --port of serve shows the usage of serve.
    outcome.err = fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                              usage_line(owner, path_of(owner)));
    return outcome;
  }
  outcome.cli = finish(p);
  return outcome;
}

namespace {

// Ties one option to what completion may offer for it. The options without a rule keep the kind
// that describe() gives them.
struct ValueRule {
  std::string_view command;  // empty: the top level
  std::string_view option;   // as CLI11 names it: "--sort", or a positional's name
  ValueKind kind;
  std::vector<std::string> choices;
};

// What the values of the options are, where completion can do better than
// "any text". Every named option must exist: a renamed one fails the lookup.
std::vector<ValueRule> value_rules() {
  // Made once for the three --sort options that share it. Unlike their checks, which accept
  // aliases, the choices hold one spelling per value.
  auto sorts = cli_values(sort_spellings());
  return {
      {"", "--sort", ValueKind::Choice, sorts},
      {"fit", "--sort", ValueKind::Choice, sorts},
      {"info", "MODEL", ValueKind::Model, {}},
      {"diff", "MODEL_A", ValueKind::Model, {}},
      {"diff", "MODEL_B", ValueKind::Model, {}},
      {"diff", "--sort", ValueKind::Choice, sorts},
      {"diff", "--fit", ValueKind::Choice, cli_values(fit_filter_spellings())},
      {"plan", "MODEL", ValueKind::Model, {}},
      {"plan", "--quant", ValueKind::Choice, quant_values(false)},
      {"recommend", "--use-case", ValueKind::Choice, cli_values(use_case_spellings())},
      {"recommend", "--min-fit", ValueKind::Choice, cli_values(fit_level_spellings())},
      {"recommend", "--runtime", ValueKind::Choice, cli_values(runtime_spellings())},
      {"recommend", "--capability", ValueKind::Choice, capability_values()},
      {"download", "MODEL", ValueKind::Model, {}},
      {"download", "--quant", ValueKind::Choice, quant_values(true)},
      {"run", "MODEL", ValueKind::Model, {}},
      {"serve", "--log-format", ValueKind::Choice, strings_of(log_format_names())},
      {"labels", "--output", ValueKind::File, {}},
      {"fleet", "MODEL", ValueKind::Model, {}},
      {"fleet", "--kube", ValueKind::File, {}},
      {"fleet", "--quant", ValueKind::Choice, quant_values(false)},
      {"fleet", "--min-fit", ValueKind::Choice, cli_values(fit_level_spellings())},
      {"fleet", "--gguf", ValueKind::File, {}},
      {"completions", "SHELL", ValueKind::Choice, strings_of(shell_names())},
      {"inspect", "SOURCE", ValueKind::File, {}},
      {"inspect", "--cache-type", ValueKind::Choice, strings_of(cache_type_names())},
      {"inspect", "--quant", ValueKind::Choice, quant_values(true)},
      {"bench", "MODEL", ValueKind::Model, {}},
      {"bench", "--runtime", ValueKind::Choice, strings_of(bench_runtime_names())},
      {"add-model", "--quant", ValueKind::Choice, quant_values(false)},
  };
}

// CLI11 stores option names bare, while completion needs them as typed.
std::string dashed(const std::string& name, std::string_view dashes) {
  return std::string(dashes) + name;
}

// Copies everything out of CLI11's objects, so the result stays valid after the Parser is
// destroyed. The options keep the order of get_options(), and describe_command_line relies on that
// to find them again by index.
CommandInfo describe(const CLI::App* app, std::string name, std::string short_help,
                     std::string long_help) {
  CommandInfo info{std::move(name), std::move(short_help), std::move(long_help), {}};
  for (const CLI::Option* o : app->get_options()) {
    OptionInfo opt;
    for (const auto& n : o->get_snames()) opt.short_names.push_back(dashed(n, "-"));
    for (const auto& n : o->get_lnames()) opt.long_names.push_back(dashed(n, "--"));
    // An option that has both a positional name and a dashed one counts as an option, not as a
    // positional.
    opt.positional = o->get_positional() && !o->nonpositional();
    opt.value_name = opt.positional ? o->get_name() : o->get_type_name();
    opt.help = o->get_description();
    opt.default_value = o->get_default_str();
    opt.required = o->get_required();
    // Flags expect no value, so their maximum is 0. Their type name is then cleared and their kind
    // is None, which is how flags_of recognizes them.
    bool takes_value = opt.positional || o->get_expected_max() != 0;
    if (!takes_value) opt.value_name.clear();
    opt.kind = takes_value ? ValueKind::Free : ValueKind::None;
    info.options.push_back(std::move(opt));
  }
  return info;
}

}  // namespace

CommandLineInfo describe_command_line() {
  // Built but not asked to parse. The argument selects the short texts, which keeps the --sort
  // help on one line.
  Parser p(false);
  CommandLineInfo info;
  info.top = describe(&p.app, "", std::string(top_short_help()), top_long_help());
  for (auto& [cmd, app] : p.subs) {
    const CommandHelp* help = command_help(app->get_name());
    info.commands.push_back(
        describe(app, app->get_name(), std::string(help->short_text), help->long_text));
  }
  // Refines the Free kind that describe() gave. Each rule is a temporary used once, so its choices
  // can be moved out.
  for (ValueRule& rule : value_rules()) {
    // CLI11 throws when a command or option is not found, here and in the next statement. The
    // search through info.commands below can therefore dereference its result, as those entries
    // come from the same tree.
    CLI::App* app = rule.command.empty() ? &p.app : p.app.get_subcommand(std::string(rule.command));
    const CLI::Option* target = app->get_option(std::string(rule.option));
    CommandInfo& command =
        rule.command.empty()
            ? info.top
            : *std::find_if(info.commands.begin(), info.commands.end(),
                            [&](const CommandInfo& c) { return c.name == rule.command; });
    // Both lists have the same order, so the position in CLI11's list is the index in ours: an
    // option found fourth there is command.options[3].
    auto options = app->get_options();
    auto at = std::find(options.begin(), options.end(), target) - options.begin();
    command.options[at].kind = rule.kind;
    command.options[at].choices = std::move(rule.choices);
  }
  return info;
}

// This and the next two functions split the options into three groups without overlap or rest. The
// pointers refer into `command`, so they hold only while it lives and its option list does not
// change.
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

// Short names come first: -n and --limit are returned in that order.
std::vector<std::string> spellings_of(const OptionInfo& option) {
  std::vector<std::string> out = option.short_names;
  out.insert(out.end(), option.long_names.begin(), option.long_names.end());
  return out;
}

Warned<ContextCap> resolve_context_cap(std::optional<std::uint32_t> max_context,
                                       const std::optional<std::string>& env_value) {
  // The option wins outright: the variable is not examined then, so a malformed one causes no
  // warning.
  if (max_context) return {max_context, {}};
  // A value that is not valid UTF-8 is passed over silently, since the warning below would have to
  // quote it.
  if (!env_value || !is_valid_utf8(*env_value)) return {};
  // Blanks around the number are allowed, so " 8192 " gives a cap of 8192. "0" and numbers above
  // the 32-bit range lead to the warning and no cap.
  auto parsed = parse_unsigned(trim(*env_value), UINT32_MAX);
  if (parsed && *parsed > 0) return {static_cast<std::uint32_t>(*parsed), {}};
  return {std::nullopt,
          {fmt::format("Warning: could not parse OLLAMA_CONTEXT_LENGTH='{}'. Expected a positive "
                       "integer.",
                       *env_value)}};
}

int run_cli(int argc, char** argv) {
  // Leaves out the program name. With an argc of 0 there is none to skip, and the range is empty
  // instead of running backwards.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Before the parser: it is not a command people type, and it must be quick.
  if (args.size() == 2 && args[0] == kCompleteModelsArg) return run_model_completion(args[1]);
  ParseOutcome parsed = parse_cli(args);
  if (!parsed.out.empty()) write_stdout(parsed.out);
  if (!parsed.err.empty()) write_stderr(parsed.err);
  // Without a Cli the texts printed above were the whole job: help and version end here, as do
  // usage errors with their code 2.
  if (!parsed.cli) return parsed.exit_code;
  const Cli& cli = *parsed.cli;

  // Resolved before the command is looked at, so a bad variable is reported even for commands such
  // as list that do not take the cap.
  Warned<ContextCap> cap = resolve_context_cap(cli.max_context, get_env("OLLAMA_CONTEXT_LENGTH"));
  print_warnings(cap.warnings);

  // Without a command, --cli or --json selects the printed table and anything else the interface.
  if (!cli.command) {
    if (cli.cli || cli.json) return run_classic_command(cli, cap.value);
    return run_interface_command(cli, cap.value);
  }
  // There is no default label, so a compiler that checks switches over enumerations can point out
  // a command added without a case.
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
  // Reached only by a command value without a case above, since each case returns.
  return 0;
}

}  // namespace vantor
