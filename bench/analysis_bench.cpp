// Analyzing and ranking the whole catalog, as every front end does per request,
// and planning one model. Quote medians of the no-GPU and CUDA runs side by side.

#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/ranking.hpp"
#include "bench_support.hpp"
#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"
#include "planning/hardware_plan.hpp"

namespace {

using namespace vantor;
using bench::catalog;
using bench::cuda_24gb;
using bench::no_gpu;

std::vector<FitResult> analyze_all(const SystemProfile& system) {
  std::vector<FitResult> out;
  out.reserve(catalog().size());
  for (const CatalogModel& m : catalog())
    if (is_backend_compatible(m, system)) out.push_back(analyze_fit(m, system, std::nullopt));
  return out;
}

// The front ends' pipeline: compatibility test, analysis, default ranking.
void BM_AnalyzeAndRankCatalog(benchmark::State& state, SystemProfile system) {
  for (auto _ : state) {
    std::vector<FitResult> results = analyze_all(system);
    rank_by_score(results);
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(catalog().size()));
  state.counters["models"] = static_cast<double>(catalog().size());
}
BENCHMARK_CAPTURE(BM_AnalyzeAndRankCatalog, no_gpu, no_gpu())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AnalyzeAndRankCatalog, cuda_24gb, cuda_24gb())->Unit(benchmark::kMicrosecond);

// Analysis alone, to see what the ranking adds.
void BM_AnalyzeCatalog(benchmark::State& state, SystemProfile system) {
  for (auto _ : state) benchmark::DoNotOptimize(analyze_all(system).data());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(catalog().size()));
}
BENCHMARK_CAPTURE(BM_AnalyzeCatalog, no_gpu, no_gpu())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AnalyzeCatalog, cuda_24gb, cuda_24gb())->Unit(benchmark::kMicrosecond);

// Ranking an already analyzed list (copied fresh each time, as a re-sort does).
void BM_RankByScore(benchmark::State& state, SystemProfile system) {
  const std::vector<FitResult> analyzed = analyze_all(system);
  std::vector<FitResult> results;
  for (auto _ : state) {
    state.PauseTiming();
    results = analyzed;  // frees the previous round's results outside the timing
    state.ResumeTiming();
    rank_by_score(results);
    benchmark::DoNotOptimize(results.data());
  }
}
BENCHMARK_CAPTURE(BM_RankByScore, cuda_24gb, cuda_24gb())->Unit(benchmark::kMicrosecond);

void BM_PlanHardware(benchmark::State& state) {
  const SystemProfile system = cuda_24gb();
  const CatalogModel& model = catalog().front();
  const PlanRequest request{8192, std::string("Q4_K_M"), 30.0};
  for (auto _ : state) benchmark::DoNotOptimize(plan_hardware(model, request, system));
}
BENCHMARK(BM_PlanHardware);

}  // namespace
