/*
 * Checks the listing rules and the user filter on a few made-up models and machines. The listing
 * test holds is_listed against a table of model and machine pairs, then runs analyze_catalog over
 * the same models to check order and counts. The filter test analyzes one coding model and passes
 * that single result to filter_keeps with at most one part of the filter set at a time.
 */
#include "analysis/model_filter.hpp"

#include <gtest/gtest.h>

#include "fit_fixtures.hpp"

namespace vantor {
namespace {

using testkit::apple_machine;
using testkit::dense_model;
using testkit::gpu_machine;

CatalogModel with_format(CatalogModel m, ModelFormat f) {
  m.format = f;
  return m;
}

// Each surface's listing is a composition of the same two tests: the backend
// can run the model, and (for the runnable listing) a mention of MLX in the
// name is shown only where MLX runs. `fit` keeps the "-MLX" names that
// `recommend`, the API and the interface drop off Apple machines.
TEST(Listing, SurfacesComposeTheSameTests) {
  const CatalogModel plain = dense_model("org/Plain-7B", 7);
  const CatalogModel mlx_build = dense_model("mlx-community/Plain-7B-mlx", 7);
  const CatalogModel mlx_mention = dense_model("org/Plain-7B-MLXtuned", 7);
  const CatalogModel gptq = with_format(dense_model("org/Plain-7B-GPTQ", 7), ModelFormat::Gptq);
  const SystemProfile cuda = gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  const SystemProfile vulkan = gpu_machine("Some GPU", 8.0, 1, GpuBackend::Vulkan);
  const SystemProfile apple = apple_machine();
  // The models and systems are held by reference, so they must be declared before the table and
  // outlive it.
  struct Case {
    const char* what;
    const CatalogModel& model;
    const SystemProfile& system;
    bool compatible, runnable;
  };
  const Case cases[] = {
      {"plain on CUDA", plain, cuda, true, true},
      {"MLX build on CUDA", mlx_build, cuda, false, false},
      {"MLX build on Apple", mlx_build, apple, true, true},
      {"MLX mention on CUDA", mlx_mention, cuda, true, false},
      {"MLX mention on Apple", mlx_mention, apple, true, true},
      {"GPTQ on CUDA", gptq, cuda, true, true},
      {"GPTQ on Apple", gptq, apple, false, false},
      {"GPTQ on Vulkan", gptq, vulkan, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_listed(c.model, c.system, Listing::Compatible), c.compatible);
    EXPECT_EQ(is_listed(c.model, c.system, Listing::Runnable), c.runnable);
    // Ties the two listings together independently of the table: Runnable must equal Compatible
    // plus the mention rule, so a change to one listing alone fails here.
    EXPECT_EQ(
        is_listed(c.model, c.system, Listing::Runnable),
        is_listed(c.model, c.system, Listing::Compatible) && shows_mlx_mention(c.model, c.system));
  }

  const std::vector<CatalogModel> catalog = {plain, mlx_build, mlx_mention, gptq};
  CatalogAnalysis fit = analyze_catalog(catalog, cuda, std::nullopt);
  CatalogAnalysis recommend = analyze_catalog(catalog, cuda, std::nullopt, Listing::Runnable);
  // Stops the test on a wrong size, since the next line indexes into the results.
  ASSERT_EQ(fit.results.size(), 3u);
  // The catalog order is plain, mlx_build, mlx_mention, gptq. Dropping the MLX build moves the
  // mention to position 1; the runnable list drops the mention too, which moves gptq there.
  EXPECT_EQ(fit.results[1].model->name, mlx_mention.name);
  ASSERT_EQ(recommend.results.size(), 2u);
  EXPECT_EQ(recommend.results[1].model->name, gptq.name);
  EXPECT_EQ(fit.hidden, 1u);  // the MLX build; a dropped mention is not counted
  EXPECT_EQ(recommend.hidden, 1u);
}

TEST(ModelFilter, EveryPartNarrowsAndEmptyPartsKeepAll) {
  CatalogModel coder = dense_model("Org/Coder-7B", 7);
  coder.provider = "Org";
  coder.use_case = "Code generation";
  coder.capabilities = {Capability::ToolUse};
  FitResult r = analyze_fit(coder, gpu_machine("NVIDIA GeForce RTX 4090", 24.0), std::nullopt);
  // The table below relies on these three values. Checking them first keeps a change in the
  // analysis from showing up as a filter failure.
  ASSERT_EQ(r.fit_level, FitLevel::Perfect);
  ASSERT_EQ(r.use_case, UseCase::Coding);
  ASSERT_EQ(r.runtime, InferenceRuntime::LlamaCpp);

  using R = InferenceRuntime;
  // Parts not named in a row keep their defaults and so keep everything. "or" matches because the
  // provider "Org" is lowered to "org" before the search.
  const std::pair<ModelFilter, bool> cases[] = {
      {{}, true},
      {{.min_fit = FitLevel::Perfect}, true},
      {{.runtime = R::Mlx}, false},
      {{.runtime = R::LlamaCpp}, true},
      {{.use_case = UseCase::Chat}, false},
      {{.capabilities = {Capability::ToolUse}}, true},
      {{.capabilities = {Capability::ToolUse, Capability::Vision}}, false},
      {{.provider = "or"}, true},
      {{.provider = "acme"}, false},
      {{.search = "coder"}, true},  // in the name
      {{.search = "编程"}, true},   // in the use case's label
      {{.search = "vision"}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(filter_keeps(cases[i].first, r), cases[i].second) << "case " << i;

  // Tests the edge of min_fit: a level equal to it is kept, and a worse one is dropped.
  ModelFilter runnable;
  runnable.min_fit = FitLevel::Marginal;
  EXPECT_TRUE(filter_keeps_fit(runnable, FitLevel::Marginal, r.runtime, r.use_case));
  EXPECT_FALSE(filter_keeps_fit(runnable, FitLevel::TooTight, r.runtime, r.use_case));
}

}  // namespace
}  // namespace vantor
