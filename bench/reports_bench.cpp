// Writing the analyzing commands' output for the whole catalog: the fits
// document of `fit --json`, the fit table of `fit` and the record listing of
// `list --json`, each beside the tree-and-dump way the same bytes were first
// made. Together with analysis_bench these are what the commands add to
// detection.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/ranking.hpp"
#include "bench_support.hpp"
#include "display/fit_report.hpp"
#include "hardware/system_profile.hpp"
#include "json_docs/json_output.hpp"
#include "json_docs/models_json.hpp"
#include "json_docs/summary_json.hpp"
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

// The fits document as `fit --json` writes it: straight from the results.
void BM_FitsDocument(benchmark::State& state) {
  const SystemProfile system = cuda_24gb();
  for (auto _ : state) {
    std::string text = fits_json_text(ranked(), system);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ranked().size()));
}
BENCHMARK(BM_FitsDocument)->Unit(benchmark::kMicrosecond);

// The same bytes the way they were first made, for comparison: a tree of
// summary objects, then nlohmann's dump(2).
void BM_FitsDocumentTreeDump(benchmark::State& state) {
  const SystemProfile system = cuda_24gb();
  for (auto _ : state) {
    std::string text = fits_document(ranked(), system).dump(2);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FitsDocumentTreeDump)->Unit(benchmark::kMicrosecond);

// The two halves of the tree way: building the tree, and writing it (with
// dump(2), and with JsonWriter walking the tree).
void BM_FitsDocumentTreeBuild(benchmark::State& state) {
  const SystemProfile system = cuda_24gb();
  for (auto _ : state) {
    auto doc = fits_document(ranked(), system);
    benchmark::DoNotOptimize(&doc);
  }
}
BENCHMARK(BM_FitsDocumentTreeBuild)->Unit(benchmark::kMicrosecond);

void BM_FitsDocumentTreeWrite(benchmark::State& state, bool ours) {
  const auto doc = fits_document(ranked(), cuda_24gb());
  for (auto _ : state) {
    std::string text = ours ? format_json_document(doc) : doc.dump(2);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK_CAPTURE(BM_FitsDocumentTreeWrite, dump, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FitsDocumentTreeWrite, json_writer, true)->Unit(benchmark::kMicrosecond);

// `list --json`: the record of every catalog model, straight from the records.
void BM_ListDocument(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = models_json_text(catalog());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ListDocument)->Unit(benchmark::kMicrosecond);

void BM_FitTable(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = format_fit_table(ranked());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ranked().size()));
}
BENCHMARK(BM_FitTable)->Unit(benchmark::kMicrosecond);

// Catalog load, analysis of every model and ranking, as `recommend` runs them.
void BM_LoadAnalyzeRank(benchmark::State& state) {
  const SystemProfile system = cuda_24gb();
  for (auto _ : state) {
    auto results = analyze_catalog(catalog(), system, std::nullopt).results;
    rank_by_score(results);
    benchmark::DoNotOptimize(results.data());
  }
}
BENCHMARK(BM_LoadAnalyzeRank)->Unit(benchmark::kMicrosecond);

}  // namespace
