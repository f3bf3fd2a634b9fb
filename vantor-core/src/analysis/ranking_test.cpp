/*
 * Checks which models a backend can run, which fit levels a filter keeps, and the order in which
 * results are ranked. The backend and filter tests walk tables of expected answers. The ranking
 * tests build bare results, set the fields a column reads, rank the list in place and compare the
 * model names. The last test sends the loaded catalog through is_backend_compatible, analyze_fit
 * and rank_by_score, and checks neighbours instead of a fixed order.
 */
#include "analysis/ranking.hpp"

#include <gtest/gtest.h>

#include "fit_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

TEST(BackendCompatibility, MlxBuildsNeedAppleAndPrequantizedNeedCudaOrRocm) {
  CatalogModel gguf = dense_model("org/plain-7b", 7.0);
  CatalogModel mlx = dense_model("mlx-community/Qwen2.5-7B-Instruct-MLX-4bit", 7.0, "mlx-4bit");
  CatalogModel gptq = dense_model("org/model-GPTQ-Int4", 7.0, "GPTQ-Int4");
  gptq.format = ModelFormat::Gptq;
  CatalogModel awq = dense_model("org/model-AWQ", 7.0, "AWQ-4bit");
  awq.format = ModelFormat::Awq;

  // Separates the Metal backend from unified memory: MLX builds depend on is_apple_unified, so
  // this machine must refuse them although its backend is Metal.
  SystemProfile metal_discrete = gpu_machine("AMD Radeon Pro", 8.0, 1, GpuBackend::Metal);
  struct Case {
    const char* label;
    SystemProfile system;
    bool gguf, mlx, gptq, awq;
  };
  const Case cases[] = {
      {"CUDA", gpu_machine("RTX 4090", 24.0), true, false, true, true},
      {"ROCm", gpu_machine("RX 7900 XTX", 24.0, 1, GpuBackend::Rocm), true, false, true, true},
      {"Apple unified", apple_machine(), true, true, false, false},
      {"Metal without unified memory", metal_discrete, true, false, false, false},
      {"Vulkan", gpu_machine("Arc", 16.0, 1, GpuBackend::Vulkan), true, false, false, false},
      {"CPU", cpu_machine(), true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_backend_compatible(gguf, c.system), c.gguf);
    EXPECT_EQ(is_backend_compatible(mlx, c.system), c.mlx);
    EXPECT_EQ(is_backend_compatible(gptq, c.system), c.gptq);
    EXPECT_EQ(is_backend_compatible(awq, c.system), c.awq);
  }
}

TEST(FitFilter, KeepsItsLevels) {
  using L = FitLevel;
  struct Case {
    FitFilter filter;
    std::vector<L> kept;
  };
  const Case cases[] = {
      {FitFilter::All, {L::Perfect, L::Good, L::Marginal, L::TooTight}},
      {FitFilter::Perfect, {L::Perfect}},
      {FitFilter::Good, {L::Good}},
      {FitFilter::Marginal, {L::Marginal}},
      {FitFilter::TooTight, {L::TooTight}},
      {FitFilter::Runnable, {L::Perfect, L::Good, L::Marginal}},
  };
  // Rebuilds each list by offering the four levels from best to worst, so the expected lists must
  // be written in that same order for the vectors to compare equal.
  for (const Case& c : cases) {
    std::vector<L> kept;
    for (L l : {L::Perfect, L::Good, L::Marginal, L::TooTight})
      if (fit_filter_keeps(c.filter, l)) kept.push_back(l);
    EXPECT_EQ(kept, c.kept) << static_cast<int>(c.filter);
  }
}

// A result carrying only what the ranking reads.
FitResult result(std::string name, double score, FitLevel level = FitLevel::Good) {
  FitResult r;
  r.model = kept(dense_model(std::move(name), 7.0));
  r.score = score;
  r.fit_level = level;
  return r;
}

// Reduces a ranking to its names, so results within one list need distinct names for a swap to be
// seen.
std::vector<std::string> names(const std::vector<FitResult>& rs) {
  std::vector<std::string> out;
  for (const FitResult& r : rs) out.push_back(r.model->name);
  return out;
}

TEST(RankByColumn, TooTightLastUnderEveryColumn) {
  // The too-tight result wins on every key, and still goes last.
  FitResult tight = result("tight", 90, FitLevel::TooTight);
  tight.estimated_tps = 500;
  tight.utilization_pct = 99;
  // The model's fields are changed through with_model, whose returned result has to be assigned
  // back.
  tight = with_model(tight, [](CatalogModel& m) {
    m.parameters_raw = 400000000000ULL;
    m.context_length = 1 << 20;
    m.release_date = "2030-01-01";
  });
  // Use sorts labels in ascending order, unlike the numeric columns, and the Embedding label comes
  // first among those tested further down.
  tight.use_case = UseCase::Embedding;
  FitResult marginal = result("marginal", 10, FitLevel::Marginal);
  marginal.estimated_tps = 1;
  marginal.utilization_pct = 10;
  marginal = with_model(marginal, [](CatalogModel& m) { m.release_date = "2020-01-01"; });

  for (SortColumn col : {SortColumn::Score, SortColumn::Tps, SortColumn::Params, SortColumn::Mem,
                         SortColumn::Ctx, SortColumn::Date, SortColumn::Use}) {
    // Starts again from the wrong order for each column. Ranking happens in place, so reusing the
    // list would let a column that moves nothing pass on the order left by the one before.
    std::vector<FitResult> rs{tight, marginal};
    rank_by_column(rs, false, col);
    EXPECT_EQ(names(rs), (std::vector<std::string>{"marginal", "tight"})) << static_cast<int>(col);
  }
}

// The comparison looks at the installed flag before the too-tight one. With the flag honoured, a
// too-tight result of score 5 leads one of score 95; without it, the same result goes last.
TEST(RankByColumn, InstalledFirstComesBeforeTooTightLast) {
  FitResult installed_tight = result("installed-tight", 5, FitLevel::TooTight);
  installed_tight.installed = true;
  std::vector<FitResult> rs{result("perfect", 95, FitLevel::Perfect), installed_tight,
                            result("good", 60)};
  rank_by_column(rs, true, SortColumn::Score);
  EXPECT_EQ(names(rs), (std::vector<std::string>{"installed-tight", "perfect", "good"}));

  // Ranks the list as the first call left it: installed-tight, perfect, good. The order is then 1,
  // 2, 0, a single cycle through all three places, so this also exercises the move loop in
  // rank_by_column.
  rank_by_column(rs, false, SortColumn::Score);
  EXPECT_EQ(names(rs), (std::vector<std::string>{"perfect", "good", "installed-tight"}));
}

TEST(RankByColumn, ColumnKeysAndTheirFallbacks) {
  // Builds a result and lets set edit it. The helpers below return such callables, so a table row
  // names just the field its column reads.
  auto with = [](std::string name, double score, auto set) {
    FitResult r = result(std::move(name), score);
    set(r);
    return r;
  };
  // A null pointer leaves the release date unset, while "" sets an empty one. The ranking treats
  // both as undated.
  auto date = [](const char* d) {
    return [d](FitResult& r) {
      if (d) r = with_model(r, [d](CatalogModel& m) { m.release_date = d; });
    };
  };
  auto tps = [](double v) { return [v](FitResult& r) { r.estimated_tps = v; }; };
  auto use = [](UseCase u) { return [u](FitResult& r) { r.use_case = u; }; };
  auto mem = [](double v) { return [v](FitResult& r) { r.utilization_pct = v; }; };
  auto params = [](std::uint64_t v) {
    return [v](FitResult& r) { r = with_model(r, [v](CatalogModel& m) { m.parameters_raw = v; }); };
  };
  auto ctx = [](std::uint32_t v) {
    return [v](FitResult& r) { r = with_model(r, [v](CatalogModel& m) { m.context_length = v; }); };
  };

  struct Case {
    const char* label;
    SortColumn column;
    std::vector<FitResult> input;
    std::vector<std::string> expected;
  };
  // Several rows put the score at odds with the column to show which key decides. In params, big-a
  // (score 10) stays before big-b (score 80) because equal sizes have no fallback and the sort is
  // stable. In date, the two undated results tie on the column, so score 80 puts empty-date ahead
  // of undated-low.
  const Case cases[] = {
      {"score, ties keep their order",
       SortColumn::Score,
       {result("a", 50), result("b", 70), result("c", 50), result("d", 70)},
       {"b", "d", "a", "c"}},
      {"tps, equal speeds by score",
       SortColumn::Tps,
       {with("slow", 90, tps(10)), with("fast-low", 20, tps(80)), with("fast-high", 40, tps(80))},
       {"fast-high", "fast-low", "slow"}},
      {"params, no further key",
       SortColumn::Params,
       {with("small", 90, params(1000000000)), with("big-a", 10, params(70000000000)),
        with("big-b", 80, params(70000000000))},
       {"big-a", "big-b", "small"}},
      {"mem, fullest first",
       SortColumn::Mem,
       {with("half", 90, mem(50)), with("full", 10, mem(95)), with("empty", 50, mem(5))},
       {"full", "half", "empty"}},
      {"ctx, longest first",
       SortColumn::Ctx,
       {with("short", 90, ctx(2048)), with("long", 10, ctx(131072)), with("mid", 50, ctx(8192))},
       {"long", "mid", "short"}},
      {"date, newest first, missing last, same day by score",
       SortColumn::Date,
       {with("undated-low", 10, date(nullptr)), with("dec-2024", 90, date("2024-12-31")),
        with("empty-date", 80, date("")), with("mar-2025-low", 20, date("2025-03-01")),
        with("mar-2025-high", 70, date("2025-03-01"))},
       {"mar-2025-high", "mar-2025-low", "dec-2024", "empty-date", "undated-low"}},
      {"use, label bytes then score",
       SortColumn::Use,
       {with("general", 99, use(UseCase::General)), with("chat", 50, use(UseCase::Chat)),
        with("coding", 50, use(UseCase::Coding)), with("reasoning", 50, use(UseCase::Reasoning)),
        with("multimodal", 50, use(UseCase::Multimodal)),
        with("embedding-low", 10, use(UseCase::Embedding)),
        with("embedding-high", 20, use(UseCase::Embedding))},
       {"embedding-high", "embedding-low", "multimodal", "reasoning", "coding", "chat", "general"}},
  };
  for (const Case& c : cases) {
    // The table is const and ranking reorders its argument, so each case sorts a copy.
    std::vector<FitResult> rs = c.input;
    rank_by_column(rs, false, c.column);
    EXPECT_EQ(names(rs), c.expected) << c.label;
  }
}

TEST(RankByScore, AnalyzedCatalogIsOrderedAndKeepsEveryResult) {
  const SystemProfile sys = gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  const std::vector<CatalogModel> catalog = load_catalog().value();
  std::vector<FitResult> rs;
  for (const CatalogModel& m : catalog)
    if (is_backend_compatible(m, sys)) rs.push_back(analyze_fit(m, sys, std::nullopt));
  // The unranked list is kept to compare sizes, which shows that ranking neither drops nor adds a
  // result.
  std::vector<FitResult> ranked = rs;
  rank_by_score(ranked);
  ASSERT_EQ(ranked.size(), rs.size());
  // Starts at 1 to compare each result with the one before it. Checking neighbours is enough,
  // because the order carries over from pair to pair.
  for (std::size_t i = 1; i < ranked.size(); ++i) {
    const FitResult& a = ranked[i - 1];
    const FitResult& b = ranked[i];
    bool ta = a.fit_level == FitLevel::TooTight, tb = b.fit_level == FitLevel::TooTight;
    // Once a too-tight result appears, no other level may follow it.
    EXPECT_FALSE(ta && !tb) << i;
    // Scores must fall or stay equal only within a group. Where the too-tight group begins the
    // score may rise, as from a runnable 10 to a too-tight 90.
    EXPECT_TRUE(ta != tb || a.score >= b.score) << i;
  }
}

}  // namespace
}  // namespace vantor
