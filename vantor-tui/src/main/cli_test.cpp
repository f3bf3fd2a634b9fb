#include "main/cli.hpp"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(ContextCap, FlagWinsOverEnvironment) {
  auto cap = resolve_context_cap(0u, std::string("8192"));
  EXPECT_EQ(cap.value, 0u);
  EXPECT_TRUE(cap.warnings.empty());
}

TEST(ContextCap, EnvironmentValues) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint32_t> cap;
    bool warns;
  };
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
  EXPECT_EQ(
      resolve_context_cap(std::nullopt, std::string(" 8k")).warnings,
      std::vector<std::string>{
          "Warning: could not parse OLLAMA_CONTEXT_LENGTH=' 8k'. Expected a positive integer."});
}

TEST(Spellings, SortAndFitAreExactWithAliases) {
  struct Case {
    const char* text;
    std::optional<SortColumn> sort;
  };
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
  EXPECT_EQ(parse_fit_filter("tight"), FitFilter::TooTight);
  EXPECT_EQ(parse_fit_filter("runnable"), FitFilter::Runnable);
  EXPECT_EQ(parse_fit_filter("too_tight"), std::nullopt);
  EXPECT_EQ(parse_fit_filter("Perfect"), std::nullopt);
}

TEST(ParseCli, GlobalOptionsAndSubcommands) {
  auto ok = [](std::vector<std::string> args) {
    auto outcome = parse_cli(args);
    EXPECT_TRUE(outcome.cli) << outcome.err;
    return outcome.cli.value_or(Cli{});
  };
  Cli c = ok({"--memory", "24G", "--max-context", "0", "fit", "--json", "--sort", "throughput",
              "-n", "5", "-p"});
  EXPECT_EQ(c.command, Command::Fit);
  EXPECT_EQ(c.memory, "24G");
  EXPECT_EQ(c.max_context, 0u);
  EXPECT_TRUE(c.json);
  EXPECT_EQ(c.fit.sort, SortColumn::Tps);
  EXPECT_EQ(c.fit.limit, 5u);
  EXPECT_TRUE(c.fit.perfect);

  c = ok({});
  EXPECT_FALSE(c.command);
  EXPECT_FALSE(c.limit);
  EXPECT_FALSE(c.memory);

  c = ok({"diff", "--fit", "tight", "-n", "3"});
  EXPECT_EQ(c.diff.fit, FitFilter::TooTight);
  EXPECT_EQ(c.diff.limit, 3u);
  EXPECT_FALSE(c.diff.model_a);

  c = ok({"recommend"});
  EXPECT_TRUE(c.recommend.json);
  EXPECT_EQ(c.recommend.limit, 5u);
  EXPECT_EQ(c.recommend.min_fit, "marginal");
  EXPECT_EQ(c.recommend.runtime, "any");

  c = ok({"run", "model.gguf", "-g", "-1", "-c", "8192", "--server"});
  EXPECT_EQ(c.run.ngl, -1);
  EXPECT_EQ(c.run.ctx_size, 8192u);
  EXPECT_EQ(c.run.port, 8080);

  c = ok({"plan", "llama", "--context", "4096", "--target-tps", "15.5", "--quant", "Q8_0"});
  EXPECT_EQ(c.plan.context, 4096u);
  EXPECT_EQ(c.plan.target_tps, 15.5);
  EXPECT_EQ(c.plan.quant, "Q8_0");

  c = ok({"serve"});
  EXPECT_EQ(c.serve.host, "0.0.0.0");
  EXPECT_EQ(c.serve.port, 8787);
  EXPECT_EQ(c.serve.max_connections, 512u);
  EXPECT_EQ(ok({"serve", "--max-connections", "64"}).serve.max_connections, 64u);
}

TEST(ParseCli, ErrorsAreStatusTwoWithUsage) {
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
    EXPECT_NE(outcome.err.find("Usage: vantor"), std::string::npos) << joined;
    EXPECT_TRUE(outcome.out.empty()) << joined;
  }
}

TEST(ParseCli, HelpAndVersion) {
  auto version = parse_cli({"-V"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "vantor 0.7.2\n");

  auto short_help = parse_cli({"-h"});
  EXPECT_EQ(short_help.exit_code, 0);
  EXPECT_EQ(short_help.out.rfind("Right-size LLM models to your system's hardware\n", 0), 0u);
  EXPECT_EQ(short_help.out.find("For a compact summary"), std::string::npos);

  auto long_help = parse_cli({"--help"});
  EXPECT_NE(long_help.out.find("ENVIRONMENT VARIABLES:\n  OLLAMA_CONTEXT_LENGTH"),
            std::string::npos);
  EXPECT_NE(long_help.out.find("For a compact summary, use -h instead of --help."),
            std::string::npos);

  // A subcommand's help works even when its required arguments are missing.
  auto plan_help = parse_cli({"plan", "--help"});
  EXPECT_EQ(plan_help.exit_code, 0);
  EXPECT_NE(plan_help.out.find("Plan hardware requirements for a specific model configuration.\n\n"
                               "Estimates VRAM/RAM requirements"),
            std::string::npos);
  EXPECT_NE(
      plan_help.out.find("\n\nAGENT USAGE:\n  vantor plan \"llama-3.1-70b\" --context 8192 --json"),
      std::string::npos);
  auto plan_short = parse_cli({"plan", "-h"});
  EXPECT_EQ(plan_short.out.find("PRECONDITIONS:"), std::string::npos);
}

}  // namespace
}  // namespace vantor
