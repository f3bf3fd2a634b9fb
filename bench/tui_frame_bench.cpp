// Drawing the interface: one full frame of the main screen and of the detail
// view at 200x60 over the whole catalog, and a search keystroke with the frame
// that follows it. The event loop waits at most 50 ms for input, so a
// keystroke and its frame should stay far below that.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "bench_support.hpp"
#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"
#include "tui_app/tui_app.hpp"
#include "tui_ui/frame.hpp"

namespace {

using namespace vantor;
using bench::catalog;
using bench::cuda_24gb;

TuiApp whole_catalog_app() {
  TuiApp app = TuiApp::create(catalog(), cuda_24gb(), std::nullopt, RuntimeStatus{}, std::nullopt,
                              std::make_shared<bench::OfflineProviders>());
  poll_background(app);
  // Mid-list, so the table window has rows above and below.
  app.selected = app.filtered.size() / 2;
  app.status_message = "Marked 'Qwen/Qwen2.5-7B-Instruct' for compare";
  return app;
}

void BM_MainScreenFrame(benchmark::State& state) {
  TuiApp app = whole_catalog_app();
  for (auto _ : state) {
    Frame f = render_frame(app, 200, 60);
    benchmark::DoNotOptimize(f.buffer.cells.data());
  }
}
BENCHMARK(BM_MainScreenFrame)->Unit(benchmark::kMicrosecond);

void BM_DetailViewFrame(benchmark::State& state) {
  TuiApp app = whole_catalog_app();
  // A model with GGUF sources and notes: the split view with both panels.
  for (std::size_t row = 0; row < app.filtered.size(); ++row) {
    const FitResult& f = app.fits[app.filtered[row]];
    if (f.model->is_moe && !f.model->gguf_sources.empty() && !f.notes.empty()) {
      app.selected = row;
      break;
    }
  }
  app.view = View::Detail;
  for (auto _ : state) {
    Frame f = render_frame(app, 200, 60);
    benchmark::DoNotOptimize(f.buffer.cells.data());
  }
}
BENCHMARK(BM_DetailViewFrame)->Unit(benchmark::kMicrosecond);

// Typing one character into the search box (a filter pass over the catalog)
// and drawing, then Backspace and drawing again.
void BM_SearchKeystrokeAndFrame(benchmark::State& state) {
  TuiApp app = whole_catalog_app();
  handle_key(app, key_char('/'));
  handle_key(app, key_char('q'));
  for (auto _ : state) {
    handle_key(app, key_char('w'));
    Frame a = render_frame(app, 200, 60);
    benchmark::DoNotOptimize(a.buffer.cells.data());
    handle_key(app, key_press(KeyCode::Backspace));
    Frame b = render_frame(app, 200, 60);
    benchmark::DoNotOptimize(b.buffer.cells.data());
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SearchKeystrokeAndFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
