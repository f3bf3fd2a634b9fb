// The interface state's hot paths on the full catalog: filtering (after every
// key in the search box and every checkbox), a cursor move, a typed search
// character with the filtering it causes, and building the state at start.
// Goals: a typed character under 200 us, "j" under 10 us, construction under 2 ms.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.hpp"
#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"
#include "tui_app/tui_app.hpp"

namespace {

using namespace vantor;
using bench::catalog;
using bench::cuda_24gb;

TuiApp make_app(RuntimeStatus runtimes = {}) {
  return TuiApp::create(catalog(), cuda_24gb(), std::nullopt, std::move(runtimes), std::nullopt,
                        std::make_shared<bench::OfflineProviders>());
}

// One model installed each way: every catalog name then goes through the name rules.
RuntimeStatus some_installed() {
  RuntimeStatus r;
  r.ollama_installed = {"llama3.1:8b", "llama3.1"};
  r.mlx_installed = {"mlx-community/qwen3-8b-4bit", "qwen3-8b-4bit"};
  r.gguf_installed = {"qwen2.5-7b-instruct-q4_k_m", "qwen2.5-7b-instruct"};
  return r;
}

// Every name already has its availability, so no check thread starts: the
// state of a list that has been browsed once.
void mark_all_checked(TuiApp& app) {
  for (const FitResult& f : app.fits)
    app.background.availability[f.model->name] = DownloadAvailability::Unavailable;
  app.background.availability_pending.clear();
}

void BM_TuiAppCreate(benchmark::State& state, bool installed) {
  catalog();
  for (auto _ : state) {
    TuiApp app = make_app(installed ? some_installed() : RuntimeStatus{});
    benchmark::DoNotOptimize(app.filtered.data());
  }
}
BENCHMARK_CAPTURE(BM_TuiAppCreate, nothing_installed, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TuiAppCreate, some_installed, true)->Unit(benchmark::kMicrosecond);

void BM_ApplyFilters(benchmark::State& state, const char* search) {
  TuiApp app = make_app();
  mark_all_checked(app);
  app.filters.search.text = search;
  for (auto _ : state) {
    apply_filters(app);
    benchmark::DoNotOptimize(app.filtered.data());
  }
  state.counters["rows"] = static_cast<double>(app.filtered.size());
}
BENCHMARK_CAPTURE(BM_ApplyFilters, no_search, "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ApplyFilters, two_words, "qwen instruct")->Unit(benchmark::kMicrosecond);

// "j" and "k" by turns, so the cursor stays in place; one key per iteration.
void BM_KeyDown(benchmark::State& state) {
  TuiApp app = make_app();
  mark_all_checked(app);
  app.selected = 100;
  bool down = true;
  for (auto _ : state) {
    handle_key(app, key_char(down ? U'j' : U'k'));
    down = !down;
  }
}
BENCHMARK(BM_KeyDown);

// A character typed after "qwen" and removed again by turns, each re-filtering
// the whole catalog; one key per iteration.
void BM_TypeSearchCharacter(benchmark::State& state) {
  TuiApp app = make_app();
  mark_all_checked(app);
  handle_key(app, key_char(U'/'));
  for (char32_t c : std::u32string_view(U"qwen")) handle_key(app, key_char(c));
  bool type = true;
  for (auto _ : state) {
    handle_key(app, type ? key_char(U'2') : key_press(KeyCode::Backspace));
    type = !type;
  }
}
BENCHMARK(BM_TypeSearchCharacter);

}  // namespace
