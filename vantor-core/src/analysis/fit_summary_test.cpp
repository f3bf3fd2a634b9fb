/*
 * Checks the summary on five hand-made results and on the whole catalog for each representative
 * machine. In the first test, scores and sizes are picked so that a wrongly included result would
 * change an answer. In the second, the top model must equal the first entry after rank_by_score.
 */
#include "analysis/fit_summary.hpp"

#include <gtest/gtest.h>

#include "analysis/ranking.hpp"
#include "fit_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

FitResult result(const char* name, double params_b, FitLevel level, RunMode mode, UseCase use,
                 double score) {
  FitResult r;
  r.model = kept(dense_model(name, params_b));
  r.fit_level = level;
  r.run_mode = mode;
  r.use_case = use;
  r.score = score;
  return r;
}

// Too-tight results count but never win; marginal ones win scores but are not
// "comfortable"; equal scores go to the earlier result.
TEST(FitSummary, CountsBestScoresTopAndLargestComfortable) {
  // Were too-tight results allowed to win, 99.0 would take both General and the top place. The
  // marginal 70B ties the good 32B at 80.0 and wins by coming first, yet its 70 billion parameters
  // must not beat the 47 of the largest comfortable model.
  const std::vector<FitResult> results = {
      result("tight-405b", 405, FitLevel::TooTight, RunMode::CpuOnly, UseCase::General, 99.0),
      result("marginal-70b", 70, FitLevel::Marginal, RunMode::CpuOffload, UseCase::General, 80.0),
      result("good-32b", 32, FitLevel::Good, RunMode::Gpu, UseCase::Coding, 80.0),
      result("perfect-8b", 8, FitLevel::Perfect, RunMode::Gpu, UseCase::Coding, 60.0),
      result("perfect-moe", 47, FitLevel::Perfect, RunMode::MoeOffload, UseCase::Chat, 70.0),
  };
  FitSummary s = summarize_fits(results);
  auto at = [&](FitLevel l, RunMode m) {
    return s.counts[static_cast<std::size_t>(l)][static_cast<std::size_t>(m)];
  };
  EXPECT_EQ(at(FitLevel::TooTight, RunMode::CpuOnly), 1u);
  EXPECT_EQ(at(FitLevel::Perfect, RunMode::Gpu), 1u);
  EXPECT_EQ(at(FitLevel::Perfect, RunMode::MoeOffload), 1u);
  EXPECT_EQ(s.count(FitLevel::Perfect), 2u);
  EXPECT_EQ(s.count(FitLevel::Marginal), 1u);
  EXPECT_EQ(s.best_score[static_cast<std::size_t>(UseCase::General)], 80.0);
  EXPECT_EQ(s.best_score[static_cast<std::size_t>(UseCase::Coding)], 80.0);
  EXPECT_EQ(s.best_score[static_cast<std::size_t>(UseCase::Chat)], 70.0);
  EXPECT_FALSE(s.best_score[static_cast<std::size_t>(UseCase::Embedding)]);
  EXPECT_EQ(s.top_model, "marginal-70b");
  EXPECT_EQ(s.largest_comfortable_params_b, 47.0);

  // With only the too-tight result nothing fits, so both optionals must stay empty rather than
  // hold a blank name or zero.
  FitSummary none = summarize_fits({results.front()});
  EXPECT_FALSE(none.top_model);
  EXPECT_FALSE(none.largest_comfortable_params_b);
}

class FitSummaryOnCatalog : public ::testing::TestWithParam<NamedProfile> {};

// The top model is the one the score ranking lists first, on whole catalogs.
TEST_P(FitSummaryOnCatalog, TopModelIsTheRankingsFirst) {
  const SystemProfile& system = GetParam().system;
  std::vector<FitResult> results;
  const std::vector<CatalogModel> catalog = load_catalog().value();
  for (const CatalogModel& m : catalog)
    if (is_backend_compatible(m, system)) results.push_back(analyze_fit(m, system, std::nullopt));
  // Taken before rank_by_score reorders the same vector, so ties are settled by the summary's own
  // first-wins rule and not by an order the ranking has already imposed.
  FitSummary s = summarize_fits(results);
  rank_by_score(results);
  if (results.front().fit_level == FitLevel::TooTight) {
    EXPECT_FALSE(s.top_model);
    return;
  }
  EXPECT_EQ(s.top_model, results.front().model->name);
}

INSTANTIATE_TEST_SUITE_P(Machines, FitSummaryOnCatalog,
                         ::testing::ValuesIn(representative_profiles()), [](const auto& info) {
                           // GoogleTest rejects parameter names with spaces or punctuation, and
                           // duplicates too, so labels must remain distinct after the replacement.
                           std::string n = info.param.label;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace vantor
