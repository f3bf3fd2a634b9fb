// Loading the embedded catalog: parse plus conversion into records.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "models/catalog.hpp"
#include "models/user_catalog.hpp"

namespace {

// Times loading the embedded catalog, searching it and merging a generated user catalog into it.
// Only the load benchmark parses the embedded text inside its timed loop; the other two load it
// once beforehand, so their figures leave that cost out.
void BM_LoadCatalog(benchmark::State& state) {
  for (auto _ : state) {
    auto models = vantor::load_catalog().value();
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

// A person's own catalog of 1 000 entries read and merged into the embedded
// one: what every command adds to its start when such a file exists.
void BM_MergeUserCatalog1000(benchmark::State& state) {
  // Built once, outside the timing. The separator is empty for entry 0 and ",\n" from entry 1 on,
  // so the array stays valid JSON, and the index keeps names distinct, Model-0 to Model-999.
  std::string text = "[\n";
  for (int i = 0; i < 1000; ++i)
    text += fmt::format(R"({}{{"name":"acme/Model-{}","provider":"Acme","parameter_count":"7.0B",)"
                        R"("parameters_raw":7000000000,"min_ram_gb":3.9,"recommended_ram_gb":6.5,)"
                        R"("min_vram_gb":3.6,"quantization":"Q4_K_M","context_length":32768,)"
                        R"("use_case":"Instruction following, chat","release_date":"2025-01-01",)"
                        R"("num_layers":32,"num_kv_heads":8,"head_dim":128}})",
                        i ? ",\n" : "", i);
  text += "\n]\n";
  const auto embedded = vantor::load_catalog().value();
  using namespace std::chrono;
  // A fixed date gives every run the same input, whatever the clock says.
  constexpr year_month_day today{year{2026}, month{12}, day{15}};
  for (auto _ : state) {
    vantor::CatalogLoad load;
    // Each round merges into a fresh copy, or it would meet the previous round's entries; the
    // copying is part of the measured time.
    load.models = embedded;
    vantor::merge_user_catalog(load, text, "models.json", today);
    benchmark::DoNotOptimize(load.models.data());
  }
  // Counts the user text alone, not the embedded records copied each round.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MergeUserCatalog1000)->Unit(benchmark::kMicrosecond);

}  // namespace
