/*
 * Pins down which words each surface accepts and what they mean. The helper turns a table into a
 * map for one surface, and the tests compare that map whole, so an added, dropped or remapped word
 * fails as surely as a wrong flag. Since a map forgets table order, primary_spellings is compared
 * with a vector where order counts. The last test covers lookup itself.
 */
#include "analysis/spellings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vantor {
namespace {

// Every spelling a surface accepts, with the value it stands for.
template <typename Value>
std::map<std::string, Value> accepted(std::span<const Spelling<Value>> table, Surface surface) {
  // emplace keeps the first entry for a repeated text, which matches parse_spelling, where the
  // first accepted row wins. A duplicate row would not show up here.
  std::map<std::string, Value> out;
  for (const auto& s : table)
    if (s.accepted_on(surface)) out.emplace(std::string(s.text), s.value);
  return out;
}

using S = SortColumn;

TEST(Spellings, SortColumnsPerSurface) {
  const std::map<std::string, S> both = {
      {"score", S::Score},     {"tps", S::Tps},       {"tokens", S::Tps},  {"throughput", S::Tps},
      {"params", S::Params},   {"mem", S::Mem},       {"memory", S::Mem},  {"mem_pct", S::Mem},
      {"utilization", S::Mem}, {"ctx", S::Ctx},       {"context", S::Ctx}, {"date", S::Date},
      {"release", S::Date},    {"released", S::Date}, {"use", S::Use},     {"use_case", S::Use},
      {"usecase", S::Use},
  };
  // Each surface starts from its own copy of the shared words, so the two insertions below are the
  // whole difference between them.
  auto cli = both, api = both;
  cli.emplace("toks", S::Tps);           // the command line only
  api.emplace("parameters", S::Params);  // the API only
  EXPECT_EQ(accepted(sort_spellings(), Surface::Cli), cli);
  EXPECT_EQ(accepted(sort_spellings(), Surface::Api), api);
  // Aliases drop out because their value has been seen: "tokens", "toks" and "throughput" all
  // follow "tps".
  EXPECT_EQ(primary_spellings(sort_spellings(), Surface::Cli),
            (std::vector<std::string_view>{"score", "tps", "params", "mem", "ctx", "date", "use"}));
}

TEST(Spellings, FitLevelsAndFiltersPerSurface) {
  using F = FitFilter;
  const std::map<std::string, F> cli_filters = {{"all", F::All},        {"perfect", F::Perfect},
                                                {"good", F::Good},      {"marginal", F::Marginal},
                                                {"tight", F::TooTight}, {"runnable", F::Runnable}};
  EXPECT_EQ(accepted(fit_filter_spellings(), Surface::Cli), cli_filters);
  // Every filter row turns the API flag off, so nothing is left for that surface.
  EXPECT_TRUE(accepted(fit_filter_spellings(), Surface::Api).empty());
  EXPECT_EQ(
      primary_spellings(fit_filter_spellings(), Surface::Cli),
      (std::vector<std::string_view>{"all", "perfect", "good", "marginal", "tight", "runnable"}));

  using L = FitLevel;
  const std::map<std::string, L> cli_levels = {
      {"perfect", L::Perfect}, {"good", L::Good}, {"marginal", L::Marginal}};
  // The API takes the command line's levels plus three words for too tight.
  auto api_levels = cli_levels;
  api_levels.insert(
      {{"too_tight", L::TooTight}, {"tootight", L::TooTight}, {"tight", L::TooTight}});
  EXPECT_EQ(accepted(fit_level_spellings(), Surface::Cli), cli_levels);
  EXPECT_EQ(accepted(fit_level_spellings(), Surface::Api), api_levels);
}

TEST(Spellings, RuntimesAndUseCasesAlikeOnBothSurfaces) {
  using R = InferenceRuntime;
  const std::map<std::string, RuntimeChoice> runtimes = {
      {"any", std::nullopt},      {"mlx", R::Mlx},
      {"vllm", R::Vllm},          {"llamacpp", R::LlamaCpp},
      {"llama.cpp", R::LlamaCpp}, {"llama_cpp", R::LlamaCpp}};
  using U = UseCase;
  const std::map<std::string, U> use_cases = {
      {"general", U::General},       {"coding", U::Coding},     {"code", U::Coding},
      {"reasoning", U::Reasoning},   {"reason", U::Reasoning},  {"chat", U::Chat},
      {"multimodal", U::Multimodal}, {"vision", U::Multimodal}, {"embedding", U::Embedding},
      {"embed", U::Embedding}};
  for (Surface s : {Surface::Cli, Surface::Api}) {
    EXPECT_EQ(accepted(runtime_spellings(), s), runtimes);
    EXPECT_EQ(accepted(use_case_spellings(), s), use_cases);
  }
}

TEST(Spellings, ParseIsExactAndPerSurface) {
  EXPECT_EQ(parse_spelling(sort_spellings(), "toks", Surface::Cli), SortColumn::Tps);
  // The row exists but is refused on this surface, so the scan runs to the end and finds nothing.
  EXPECT_EQ(parse_spelling(sort_spellings(), "toks", Surface::Api), std::nullopt);
  EXPECT_EQ(parse_spelling(sort_spellings(), "parameters", Surface::Cli), std::nullopt);
  // Case is not folded here; "Score" differs from "score" in its first byte.
  EXPECT_EQ(parse_spelling(sort_spellings(), "Score", Surface::Cli), std::nullopt);
  EXPECT_EQ(parse_spelling(fit_level_spellings(), "tight", Surface::Cli), std::nullopt);
  // The expected value is a filled optional around an empty choice; comparing with std::nullopt
  // would instead mean that "any" is unknown.
  EXPECT_EQ(parse_spelling(runtime_spellings(), "any", Surface::Api),
            std::optional<RuntimeChoice>(RuntimeChoice()));
}

}  // namespace
}  // namespace vantor
