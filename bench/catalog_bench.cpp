// Loading the embedded catalog: parse plus conversion into records.
#include <benchmark/benchmark.h>

#include "models/catalog.hpp"

namespace {

// Times two costs apart: building records from the embedded catalog on each iteration, and
// searching records loaded once before the timed loop.
void BM_LoadCatalog(benchmark::State& state) {
  for (auto _ : state) {
    auto models = vantor::load_catalog().value();
    // Makes the result count as used, so the optimizer cannot drop the load being timed.
    benchmark::DoNotOptimize(models.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(vantor::embedded_catalog_text().size()));
}
BENCHMARK(BM_LoadCatalog)->Unit(benchmark::kMicrosecond);

void BM_FindModels(benchmark::State& state) {
  auto models = vantor::load_catalog().value();
  for (auto _ : state) {
    auto hits = vantor::find_models(models, "qwen");
    benchmark::DoNotOptimize(hits.data());
  }
}
BENCHMARK(BM_FindModels)->Unit(benchmark::kMicrosecond);

}  // namespace
