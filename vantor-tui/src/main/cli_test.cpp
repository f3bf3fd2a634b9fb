/*
 * Checks the command-line parser, the context cap and the value spellings by calling them directly
 * and comparing what they return; run_cli is not called, so no command flow runs here. Arguments
 * are passed as a list without the program name, and a parse comes back as a ParseOutcome holding
 * either a Cli or an exit status with text. Most tests walk a table of cases and attach the input
 * to each failure. No state is shared between tests, so their order does not matter. Messages,
 * usage lines and defaults are pinned literally, so a change of wording or of a default in the
 * parser needs a matching change here.
 */
#include "main/cli.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <functional>

#include "util/text.hpp"

namespace vantor {
namespace {

// The flag is given as 0 on purpose: zero counts as a given value here, so it still beats a usable
// 8192 from the environment. The same zero read from the environment is refused in the next test.
TEST(ContextCap, FlagWinsOverEnvironment) {
  auto cap = resolve_context_cap(0u, std::string("8192"));
  EXPECT_EQ(cap.value, 0u);
  EXPECT_TRUE(cap.warnings.empty());
}

// With no flag, the variable's text decides. Unset gives no cap and no warning, while set but
// unusable gives no cap and a warning.
TEST(ContextCap, EnvironmentValues) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint32_t> cap;
    bool warns;
  };
  // Blanks around the number and a leading plus are accepted. 4294967295 is the largest 32-bit
  // value and passes; 4294967296 is one more and is refused rather than wrapped to 0. An empty or
  // blank value is not the same as an unset one, because it warns.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {" 8192 ", 8192u, false},
      {"+8192", 8192u, false},
      {"4294967295", 4294967295u, false},
      {"", std::nullopt, true},
      {"   ", std::nullopt, true},
      {"0", std::nullopt, true},
      {"-1", std::nullopt, true},
      {"8k", std::nullopt, true},
      {"+", std::nullopt, true},
      {"99999999999", std::nullopt, true},
      {"4294967296", std::nullopt, true},
      {std::string("\xff\xfe"), std::nullopt, false},  // not valid Unicode: silently ignored
  };
  for (const auto& c : cases) {
    auto cap = resolve_context_cap(std::nullopt, c.value);
    EXPECT_EQ(cap.value, c.cap) << c.value.value_or("<unset>");
    EXPECT_EQ(!cap.warnings.empty(), c.warns) << c.value.value_or("<unset>");
  }
  // The warning quotes the value as it was set: the leading blank of ' 8k' is still there although
  // blanks are trimmed for reading the number.
  EXPECT_EQ(
      resolve_context_cap(std::nullopt, std::string(" 8k")).warnings,
      std::vector<std::string>{
          "Warning: could not parse OLLAMA_CONTEXT_LENGTH=' 8k'. Expected a positive integer."});
}

// Both spelling functions return an absent value for unknown text, which is how the caller tells a
// bad spelling from a good one.
TEST(Spellings, SortAndFitAreExactWithAliases) {
  struct Case {
    const char* text;
    std::optional<SortColumn> sort;
  };
  // Several words may map to one column, such as throughput, toks and tokens to Tps. The last
  // three rows show that case, empty text and a trailing blank each prevent a match.
  const Case cases[] = {
      {"score", SortColumn::Score},
      {"throughput", SortColumn::Tps},
      {"toks", SortColumn::Tps},
      {"tokens", SortColumn::Tps},
      {"params", SortColumn::Params},
      {"mem_pct", SortColumn::Mem},
      {"utilization", SortColumn::Mem},
      {"context", SortColumn::Ctx},
      {"released", SortColumn::Date},
      {"usecase", SortColumn::Use},
      {"use_case", SortColumn::Use},
      {"Score", std::nullopt},
      {"", std::nullopt},
      {"tps ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sort_column(c.text), c.sort) << c.text;
  // The accepted word for TooTight is "tight"; the form that mirrors the enumerator, "too_tight",
  // is refused.
  EXPECT_EQ(parse_fit_filter("tight"), FitFilter::TooTight);
  EXPECT_EQ(parse_fit_filter("runnable"), FitFilter::Runnable);
  EXPECT_EQ(parse_fit_filter("too_tight"), std::nullopt);
  EXPECT_EQ(parse_fit_filter("Perfect"), std::nullopt);
}

TEST(ParseCli, GlobalOptionsAndSubcommands) {
  // EXPECT_TRUE records a failed parse but lets the test go on, so value_or supplies a default Cli
  // instead of reading an empty optional. One bad parse may therefore be followed by further
  // failures that only show defaults.
  auto ok = [](std::vector<std::string> args) {
    auto outcome = parse_cli(args);
    EXPECT_TRUE(outcome.cli) << outcome.err;
    return outcome.cli.value_or(Cli{});
  };
  // Position decides where an option belongs: --memory and --max-context stand before the
  // subcommand, while -n, --sort and -p after fit fill FitArgs. --json after fit has no field in
  // FitArgs and sets the shared Cli::json.
  Cli c = ok({"--memory", "24G", "--max-context", "0", "fit", "--json", "--sort", "throughput",
              "-n", "5", "-p"});
  EXPECT_EQ(c.command, Command::Fit);
  // The memory size is kept as the text given; parsing does not turn it into a number.
  EXPECT_EQ(c.memory, "24G");
  EXPECT_EQ(c.max_context, 0u);
  EXPECT_TRUE(c.json);
  EXPECT_EQ(c.fit.sort, SortColumn::Tps);
  EXPECT_EQ(c.fit.limit, 5u);
  EXPECT_TRUE(c.fit.perfect);

  // An empty command line is valid: it parses to a Cli with no command instead of an error or the
  // help text.
  c = ok({});
  EXPECT_FALSE(c.command);
  EXPECT_FALSE(c.limit);
  EXPECT_FALSE(c.memory);

  c = ok({"diff", "--fit", "tight", "-n", "3"});
  EXPECT_EQ(c.diff.fit, FitFilter::TooTight);
  EXPECT_EQ(c.diff.limit, 3u);
  EXPECT_FALSE(c.diff.model_a);

  // RecommendArgs has its own json flag that starts as true, apart from Cli::json, which starts as
  // false.
  c = ok({"recommend"});
  EXPECT_TRUE(c.recommend.json);
  EXPECT_EQ(c.recommend.limit, 5u);
  EXPECT_EQ(c.recommend.min_fit, "marginal");
  EXPECT_EQ(c.recommend.runtime, "any");

  // "-1" after -g must be taken as the value of that option, not as an unknown option of its own.
  c = ok({"run", "model.gguf", "-g", "-1", "-c", "8192", "--server"});
  EXPECT_EQ(c.run.ngl, -1);
  EXPECT_EQ(c.run.ctx_size, 8192u);
  EXPECT_EQ(c.run.port, 8080);

  // 15.5 has an exact binary form, so comparing the parsed double for equality is sound.
  c = ok({"plan", "llama", "--context", "4096", "--target-tps", "15.5", "--quant", "Q8_0"});
  EXPECT_EQ(c.plan.context, 4096u);
  EXPECT_EQ(c.plan.target_tps, 15.5);
  EXPECT_EQ(c.plan.quant, "Q8_0");

  c = ok({"serve"});
  EXPECT_EQ(c.serve.host, "0.0.0.0");
  EXPECT_EQ(c.serve.port, 8787);
  // Written as a number rather than through ServerOptions::kDefaultMaxConnections, so changing
  // that constant fails here and the new default has to be confirmed.
  EXPECT_EQ(c.serve.max_connections, 512u);
  EXPECT_EQ(ok({"serve", "--max-connections", "64"}).serve.max_connections, 64u);
  EXPECT_FALSE(c.serve.access_log);
  EXPECT_EQ(c.serve.log_format, "text");
  // The two options go together: --log-format without --access-log is an error, as the message
  // table further down shows.
  c = ok({"serve", "--access-log", "--log-format", "json"});
  EXPECT_TRUE(c.serve.access_log);
  EXPECT_EQ(c.serve.log_format, "json");

  c = ok({"labels", "--json", "--output", "/tmp/features.d/vantor"});
  EXPECT_EQ(c.command, Command::Labels);
  EXPECT_TRUE(c.json);
  EXPECT_EQ(c.labels.output, "/tmp/features.d/vantor");
  EXPECT_FALSE(ok({"labels"}).labels.output);
}

// Each option lands in its own field, an option not given leaves its field
// absent or at its default, and lists and decimals are read as their checks
// read them.
TEST(ParseCli, EachOptionLandsInItsField) {
  using Args = std::vector<std::string>;
  // Renders an optional as its value, or "-" when absent, so a row can join several fields into
  // one string. An expected "--" thus means two absent fields.
  auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
  // Each row carries its own function that turns the fields of interest into text, which lets
  // fields of different types share one table.
  struct Case {
    Args args;
    std::function<std::string(const Cli&)> field;
    std::string expected;
  };
  // The functions hold opt by reference, which is fine because both live until the end of this
  // test. In the fit row, both the subcommand's limit and the top-level one must stay absent. In
  // the serve row with an empty --metrics-models, the option yields a present list of size 0,
  // which differs from leaving it out.
  const Case cases[] = {
      {{"-n", "+007"}, [&](const Cli& c) { return opt(c.limit); }, "7"},
      {{"fit"}, [&](const Cli& c) { return opt(c.fit.limit) + opt(c.limit); }, "--"},
      {{"diff", "a"},
       [&](const Cli& c) { return opt(c.diff.model_a) + opt(c.diff.model_b); },
       "a-"},
      {{"download", "x", "--budget", "12.5", "-q", "Q4"},
       [&](const Cli& c) { return opt(c.download.budget) + opt(c.download.quant); },
       "12.5Q4"},
      {{"download", "x"}, [&](const Cli& c) { return opt(c.download.budget); }, "-"},
      {{"recommend", "--use-case", "coding", "--capability", "vision"},
       [&](const Cli& c) { return opt(c.recommend.use_case) + opt(c.recommend.capability); },
       "codingvision"},
      {{"serve", "--scheduler-extender", "--nodes", " http://a ,,http://b", "--prometheus", "p"},
       [&](const Cli& c) {
         return fmt::format("{}|{}|{}", fmt::join(c.serve.nodes, ","), opt(c.serve.prometheus),
                            c.serve.metrics_models.has_value());
       },
       "http://a,http://b|p|false"},
      {{"serve", "--metrics-models", ""},
       [&](const Cli& c) { return fmt::format("{}", c.serve.metrics_models->size()); },
       "0"},
      {{"fleet", "m", "--nodes", "a,b", "--kube", "nodes.json", "--min-tps", "3.5", "--quant",
        "Q8_0"},
       [&](const Cli& c) {
         return fmt::format("{}|{}|{}|{}|{}", fmt::join(c.fleet.nodes, ","), opt(c.fleet.kube),
                            opt(c.fleet.min_tps), opt(c.fleet.quant), c.fleet.min_fit);
       },
       "a,b|nodes.json|3.5|Q8_0|marginal"},
      {{"fleet", "m"},
       [&](const Cli& c) { return opt(c.fleet.min_tps) + opt(c.fleet.prometheus); },
       "--"},
      {{"bench", "m", "--runtime", "llamacpp", "--threads", "3"},
       [&](const Cli& c) {
         // Runtime and threads come from the arguments; 128, 3 and 600 are the untouched defaults
         // of BenchArgs.
         return fmt::format("{}|{}|{}|{}|{}", opt(c.bench.runtime), opt(c.bench.threads),
                            c.bench.tokens, c.bench.runs, c.bench.timeout);
       },
       "llamacpp|3|128|3|600"},
      {{"inspect", "f.gguf", "--context", "100", "--slots", "2", "--quant", "Q4"},
       [&](const Cli& c) {
         return fmt::format("{}|{}|{}|{}", opt(c.inspect.context), opt(c.inspect.slots),
                            opt(c.inspect.quant), c.inspect.cache_type);
       },
       "100|2|Q4|f16"},
      {{"inspect", "f.gguf"},
       [&](const Cli& c) { return opt(c.inspect.context) + opt(c.inspect.slots); },
       "--"},
      {{"add-model", "a/b", "--params", "7.6B", "--context", "4096"},
       [&](const Cli& c) {
         // "7.6B" stays text in the parsed options, whereas --context is already a number.
         return opt(c.add_model.params) + "|" + opt(c.add_model.context) + "|" +
                opt(c.add_model.provider);
       },
       "7.6B|4096|-"},
      {{"completions", "fish"}, [&](const Cli& c) { return c.completions.shell; }, "fish"},
      {{"hf-search", "q"},
       [&](const Cli& c) { return c.query + std::to_string(c.hf_search.limit); },
       "q10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    auto outcome = parse_cli(c.args);
    // ASSERT_TRUE ends the test here, since the next line dereferences the optional and must not
    // run on a failed parse.
    ASSERT_TRUE(outcome.cli) << outcome.err;
    EXPECT_EQ(c.field(*outcome.cli), c.expected);
  }
}

TEST(ParseCli, ErrorsAreStatusTwoWithUsage) {
  // The rows cover different kinds of fault: unknown names, a missing query, top-level options
  // placed after fit, a third model for diff, which takes two, and numbers just outside their
  // range. "plan x" fails because --context has to be given, and --max-connections must be at
  // least 1.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"search"},
      {"--sort", "Score", "fit"},
      {"fit", "--memory", "24G"},
      {"fit", "--max-context", "10"},
      {"--limit", "-1"},
      {"--max-context", "4294967296"},
      {"plan", "x"},
      {"diff", "a", "b", "c"},
      {"diff", "--fit", "too_tight"},
      {"run", "x", "--port", "65536"},
      {"serve", "--max-connections", "0"},
      {"serve", "--max-connections", "many"},
      {"nosuchcommand"},
  };
  for (const auto& args : bad) {
    auto outcome = parse_cli(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(outcome.cli) << joined;
    EXPECT_EQ(outcome.exit_code, 2) << joined;
    // Only the start of the usage line is looked for, so this holds for top-level and subcommand
    // errors alike; the next test compares the full text.
    EXPECT_NE(outcome.err.find("Usage: vantor"), std::string::npos) << joined;
    EXPECT_TRUE(outcome.out.empty()) << joined;
  }
}

// The exact message and usage line of argument errors: a top-level option's
// fault shows the top-level usage even after a subcommand, extra arguments are
// named in the order given, repeats and malformed numbers are refused.
TEST(ParseCli, ErrorMessagesNameTheFaultAndItsCommand) {
  // The message is stored without the "error: " prefix, and the usage without the closing hint;
  // the comparison at the end of the loop adds both.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage;
  };
  const std::string top = "Usage: vantor [OPTIONS] [COMMAND]";
  const std::string plan = "Usage: vantor plan [OPTIONS] <MODEL>";
  const std::string run = "Usage: vantor run [OPTIONS] <MODEL>";
  // Only the main spellings appear in the message. Aliases such as throughput are accepted by the
  // parser but not listed.
  const std::string sort_values = "[possible values: score, tps, params, mem, ctx, date, use]";
  // Two rows differ only in order: "--sort Score fit" shows the top-level usage, "fit --sort
  // Score" that of fit. -n and --limit count as one option, so giving one of each is a repeat,
  // reported under the long name. For decimals, hexadecimal, inf, NaN, surrounding blanks and
  // 1e999, which is too large for a double, all get the same message.
  for (const auto& c : std::vector<Case>{
           {{"--sort", "Score", "fit"}, "--sort: invalid value 'Score' " + sort_values, top},
           {{"fit", "--sort", "Score"},
            "--sort: invalid value 'Score' " + sort_values,
            "Usage: vantor fit [OPTIONS]"},
           {{"--limit", "x", "list"},
            "--limit: invalid value 'x': expected a non-negative integer",
            top},
           {{"--max-context", "4294967296", "list"},
            "--max-context: invalid value '4294967296': expected an integer from 0 to 4294967295",
            top},
           {{"diff", "--fit", "too_tight"},
            "--fit: invalid value 'too_tight' [possible values: all, perfect, good, marginal, "
            "tight, runnable]",
            "Usage: vantor diff [OPTIONS] [MODEL_A] [MODEL_B]"},
           {{"diff", "a", "b", "c", "d"},
            "The following arguments were not expected: c d",
            "Usage: vantor diff [OPTIONS] [MODEL_A] [MODEL_B]"},
           {{"nosuchcommand"}, "The following argument was not expected: nosuchcommand", top},
           {{"serve", "--access-log", "--log-format", "JSON"},
            "--log-format: invalid value 'JSON' [possible values: text, json]",
            "Usage: vantor serve [OPTIONS]"},
           {{"serve", "--log-format", "json"},
            "--log-format requires --access-log",
            "Usage: vantor serve [OPTIONS]"},
           {{"labels", "--output", " "},
            "--output: invalid value ' ': the output path cannot be empty",
            "Usage: vantor labels [OPTIONS]"},
           {{"fit", "-n", "1", "--limit", "2"},
            "the argument '--limit <LIMIT>' cannot be used multiple times",
            "Usage: vantor fit [OPTIONS]"},
           {{"-n", "1", "-n", "2", "fit"},
            "the argument '--limit <LIMIT>' cannot be used multiple times",
            top},
           {{"plan", "x", "--context", "1", "--context", "2"},
            "the argument '--context <TOKENS>' cannot be used multiple times",
            plan},
           {{"plan", "x", "--context", "0x10"},
            "--context: invalid value '0x10': expected an integer from 0 to 4294967295",
            plan},
           {{"plan", "x", "--context", "1", "--target-tps", "0x10"},
            "--target-tps: invalid value '0x10': expected a decimal number",
            plan},
           {{"plan", "x", "--context", "1", "--target-tps", "inf"},
            "--target-tps: invalid value 'inf': expected a decimal number",
            plan},
           {{"plan", "x", "--context", "1", "--target-tps", "NaN"},
            "--target-tps: invalid value 'NaN': expected a decimal number",
            plan},
           {{"plan", "x", "--context", "1", "--target-tps", "1e999"},
            "--target-tps: invalid value '1e999': expected a decimal number",
            plan},
           {{"plan", "x", "--context", "1", "--target-tps", " 5"},
            "--target-tps: invalid value ' 5': expected a decimal number",
            plan},
           {{"plan", "x", "--context", "1", "--target-tps", "5 "},
            "--target-tps: invalid value '5 ': expected a decimal number",
            plan},
           {{"download", "x", "--budget", "0x10"},
            "--budget: invalid value '0x10': expected a decimal number",
            "Usage: vantor download [OPTIONS] <MODEL>"},
           {{"download", "x", "--budget", "infinity"},
            "--budget: invalid value 'infinity': expected a decimal number",
            "Usage: vantor download [OPTIONS] <MODEL>"},
           {{"fit", "-n", " 5"},
            "--limit: invalid value ' 5': expected a non-negative integer",
            "Usage: vantor fit [OPTIONS]"},
           {{"run", "x", "-g", "0x10"},
            "--ngl: invalid value '0x10': expected an integer from -2147483648 to 2147483647",
            run},
           {{"run", "x", "-g", "-+1"},
            "--ngl: invalid value '-+1': expected an integer from -2147483648 to 2147483647",
            run},
           {{"run", "x", "--port", "65536"},
            "--port: invalid value '65536': expected an integer from 0 to 65535",
            run},
           {{"run", ""}, "MODEL: invalid value '': the model name cannot be empty", run},
           {{"run", " \t "}, "MODEL: invalid value ' \t ': the model name cannot be empty", run},
       }) {
    std::string joined;
    // Brackets around each argument keep empty and blank ones visible in a failure; "run" with an
    // empty model prints as [run][].
    for (const auto& a : c.args) joined += "[" + a + "]";
    auto outcome = parse_cli(c.args);
    EXPECT_FALSE(outcome.cli) << joined;
    EXPECT_EQ(outcome.exit_code, 2) << joined;
    EXPECT_EQ(outcome.out, "") << joined;
    // Compares the whole error text, blank lines and final newline included, so extra output or a
    // second message would fail too.
    EXPECT_EQ(outcome.err, "error: " + c.message + "\n\n" + c.usage +
                               "\n\nFor more information, try '--help'.\n")
        << joined;
  }
}

// Numbers are read as decimal text: leading zeros do not make octal, a sign
// and an exponent are fine.
TEST(ParseCli, NumbersAreDecimal) {
  auto ok = [](std::vector<std::string> args) {
    auto outcome = parse_cli(args);
    EXPECT_TRUE(outcome.cli) << outcome.err;
    return outcome.cli.value_or(Cli{});
  };
  // Read as octal, 010 would be 8; the expected 10 shows the leading zero is ignored.
  EXPECT_EQ(ok({"fit", "-n", "010"}).fit.limit, 10u);
  EXPECT_EQ(ok({"--max-context", "+010", "list"}).max_context, 10u);
  // The sign and the leading zero combine: -010 is -10, not -8. 08080 would not even be valid
  // octal, because of the digit 8.
  EXPECT_EQ(ok({"run", "m", "-g", "-010", "--port", "08080"}).run.ngl, -10);
  EXPECT_EQ(ok({"run", "m", "--port", "08080"}).run.port, 8080);
  // The lowest 32-bit value must parse. Its magnitude, 2147483648, does not fit a positive int32,
  // so reading the digits first and negating afterwards in that type would overflow.
  EXPECT_EQ(ok({"run", "m", "-g", "-2147483648"}).run.ngl, INT32_MIN);
  // +1.5e1 is 1.5 times 10, so 15.0.
  EXPECT_EQ(ok({"plan", "m", "--context", "1", "--target-tps", "+1.5e1"}).plan.target_tps, 15.0);
  // A negative decimal parses: this check concerns the form of the number, not whether the speed
  // makes sense.
  EXPECT_EQ(ok({"plan", "m", "--context", "1", "--target-tps", "-2"}).plan.target_tps, -2.0);
  // Equality works although 0.1 has no exact binary form, because the parsed text and the literal
  // round to the same double.
  EXPECT_EQ(ok({"download", "m", "--budget", "0.1"}).download.budget, 0.1);
  EXPECT_EQ(ok({"download", "m", "--budget", "010"}).download.budget, 10.0);
}

// Every help, short and long, of the top level and each command: the usage
// line is the one its errors show, -h and --help describe each other, no line
// ends in a blank, and enumerated values are listed in one form.
TEST(ParseCli, HelpTextsAgreeWithErrorsAndThemselves) {
  // The empty name stands for the top level. A command is checked here only if its name is in this
  // list, so a new one has to be added by hand.
  const std::vector<std::string> commands = {
      "",     "system",    "list",     "fit",       "search", "info",  "diff",
      "plan", "recommend", "download", "hf-search", "run",    "serve", "labels"};
  // Returns the first line with the given prefix, or an empty string when there is none.
  auto line_starting = [](const std::string& text, std::string_view prefix) {
    for (auto line : split_lines(text))
      if (line.starts_with(prefix)) return std::string(line);
    return std::string();
  };
  for (const auto& command : commands) {
    std::vector<std::string> base;
    if (!command.empty()) base.push_back(command);
    // Appends the argument to a copy of base, so each call starts again from the bare command.
    auto with = [&](const char* arg) {
      auto args = base;
      args.push_back(arg);
      return parse_cli(args);
    };
    // An unknown option is used to provoke an error, and its usage line becomes the reference for
    // both help forms.
    const std::string error_usage = line_starting(with("--bogus").err, "Usage: ");
    // Without this stop, a usage line missing from both the error and the help would compare as
    // equal empty strings and pass.
    ASSERT_FALSE(error_usage.empty()) << command;
    for (const char* flag : {"-h", "--help"}) {
      const std::string help = with(flag).out;
      SCOPED_TRACE(command + " " + flag);
      EXPECT_EQ(line_starting(help, "Usage: "), error_usage);
      for (auto line : split_lines(help)) EXPECT_FALSE(line.ends_with(' ')) << "[" << line << "]";
      const bool long_help = std::string_view(flag) == "--help";
      // Each comparison checks both directions: the pointer to --help must be in the short help
      // and must not be in the long one. The next line does the reverse for the pointer to -h.
      EXPECT_EQ(help.find("Print help (see more with '--help')") != std::string::npos, !long_help);
      EXPECT_EQ(help.find("Print help (see a summary with '-h')") != std::string::npos, long_help);
      // These two look for lists separated by blanks, which must not occur. The comma form is
      // confirmed after the loop on the help of diff and fit.
      EXPECT_EQ(help.find("[possible values: score tps"), std::string::npos);
      EXPECT_EQ(help.find("[possible values: all perfect"), std::string::npos);
    }
  }
  const std::string top = parse_cli({"-h"}).out;
  EXPECT_NE(top.find("\nUsage: vantor [OPTIONS] [COMMAND]\n"), std::string::npos) << top;
  EXPECT_NE(top.find("\nCommands:\n  system "), std::string::npos) << top;
  EXPECT_NE(parse_cli({"diff", "-h"})
                .out.find("[possible values: all, perfect, good, marginal, tight, runnable]"),
            std::string::npos);
  EXPECT_NE(parse_cli({"fit", "-h"})
                .out.find("[possible values: score, tps, params, mem, ctx, date, use]"),
            std::string::npos);
}

TEST(ParseCli, HelpAndVersion) {
  auto version = parse_cli({"-V"});
  EXPECT_EQ(version.exit_code, 0);
  // The version is compared literally, so this line changes together with the version number.
  EXPECT_EQ(version.out, "vantor 0.7.2\n");

  auto short_help = parse_cli({"-h"});
  EXPECT_EQ(short_help.exit_code, 0);
  // rfind with position 0 can only match at the very start, so a result of 0 means the help begins
  // with this sentence.
  EXPECT_EQ(short_help.out.rfind("Right-size LLM models to your system's hardware\n", 0), 0u);
  // The hint about a compact summary belongs to the long help alone; it is expected there a few
  // lines below.
  EXPECT_EQ(short_help.out.find("For a compact summary"), std::string::npos);

  auto long_help = parse_cli({"--help"});
  EXPECT_NE(long_help.out.find("ENVIRONMENT VARIABLES:\n  OLLAMA_CONTEXT_LENGTH"),
            std::string::npos);
  EXPECT_NE(long_help.out.find("For a compact summary, use -h instead of --help."),
            std::string::npos);

  // A subcommand's help works even when its required arguments are missing.
  auto plan_help = parse_cli({"plan", "--help"});
  // "plan" without a model and --context would otherwise be an error with status 2, so the help
  // request has to win over the check for required arguments.
  EXPECT_EQ(plan_help.exit_code, 0);
  EXPECT_NE(plan_help.out.find("Plan hardware requirements for a specific model configuration.\n\n"
                               "Estimates VRAM/RAM requirements"),
            std::string::npos);
  EXPECT_NE(
      plan_help.out.find("\n\nAGENT USAGE:\n  vantor plan \"llama-3.3-70b\" --context 8192 --json"),
      std::string::npos);
  auto plan_short = parse_cli({"plan", "-h"});
  // The short help must leave this section out, which keeps -h a summary.
  EXPECT_EQ(plan_short.out.find("PRECONDITIONS:"), std::string::npos);
}

}  // namespace
}  // namespace vantor
