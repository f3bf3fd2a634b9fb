// Writing the analysing commands' output for the whole catalog: the fits
// document of `fit --json` and the fit table of `fit`. Together with
// analysis_bench these are what the commands add to detection.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/ranking.hpp"
#include "bench_support.hpp"
#include "display/fit_report.hpp"
#include "display/json_output.hpp"
#include "display/summary_json.hpp"
#include "hardware/system_profile.hpp"
#include "main/analysis_commands.hpp"
#include "models/catalog.hpp"

namespace {

using namespace vantor;
using bench::catalog;
using bench::cuda_24gb;

const std::vector<FitResult>& ranked() {
  static const std::vector<FitResult> results = [] {
    auto r = analyze_catalog(catalog(), cuda_24gb(), std::nullopt).results;
    rank_by_score(r);
    return r;
  }();
  return results;
}

void BM_FitsDocument(benchmark::State& state) {
  const SystemProfile system = cuda_24gb();
  for (auto _ : state) {
    std::string text = format_json_document(fits_document(ranked(), system));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ranked().size()));
}
BENCHMARK(BM_FitsDocument)->Unit(benchmark::kMicrosecond);

// The two halves of the above: the summary objects, and the writer's text.
void BM_FitsDocumentBuild(benchmark::State& state) {
  const SystemProfile system = cuda_24gb();
  for (auto _ : state) {
    auto doc = fits_document(ranked(), system);
    benchmark::DoNotOptimize(&doc);
  }
}
BENCHMARK(BM_FitsDocumentBuild)->Unit(benchmark::kMicrosecond);

void BM_FitsDocumentWrite(benchmark::State& state) {
  const auto doc = fits_document(ranked(), cuda_24gb());
  for (auto _ : state) {
    std::string text = format_json_document(doc);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FitsDocumentWrite)->Unit(benchmark::kMicrosecond);

void BM_FitTable(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = format_fit_table(ranked());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ranked().size()));
}
BENCHMARK(BM_FitTable)->Unit(benchmark::kMicrosecond);

// Catalog load, analysis of every model and ranking, as `recommend` runs them.
void BM_LoadAnalyseRank(benchmark::State& state) {
  const SystemProfile system = cuda_24gb();
  for (auto _ : state) {
    auto results = analyze_catalog(catalog(), system, std::nullopt).results;
    rank_by_score(results);
    benchmark::DoNotOptimize(results.data());
  }
}
BENCHMARK(BM_LoadAnalyseRank)->Unit(benchmark::kMicrosecond);

}  // namespace
