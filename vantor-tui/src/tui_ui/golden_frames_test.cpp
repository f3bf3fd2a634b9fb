// Whole frames of the interface compared with golden text files: the main
// screen in its states, every popup, and every view. Regenerate with
// VANTOR_UPDATE_GOLDEN=1 after a deliberate change and review the diff.

#include <string>

#include <gtest/gtest.h>

#include "golden_frames.hpp"
#include "tui_ui/frame.hpp"

namespace vantor {
namespace {

using testkit::expect_golden;
using testkit::make_ui_app;
using testkit::row_of;

RuntimeStatus ollama_and_llamacpp() {
  RuntimeStatus s = testkit::no_runtimes();
  s.ollama_answered = true;
  s.ollama_model_count = 3;
  s.ollama_installed = {"llama3.1:8b"};
  s.llamacpp_available = true;
  s.gguf_installed = {"meta-llama-3.1-8b-instruct-q4_k_m"};
  s.gguf_count = 1;
  return s;
}

// The main screen mid-session: a marked model, an installed one, a transfer
// at 42.6 %, a status message and availability marks of every kind.
TuiApp busy_app() {
  TuiApp app = make_ui_app(ollama_and_llamacpp());
  app.background.availability.clear();
  app.background.availability["Qwen/Qwen2.5-Coder-7B-Instruct"] = DownloadAvailability::Both;
  app.background.availability["google/gemma-2-2b-it"] = DownloadAvailability::OllamaOnly;
  app.background.availability["mistralai/Mixtral-8x7B-Instruct-v0.1"] =
      DownloadAvailability::GgufOnly;
  app.background.availability["BAAI/bge-large-en-v1.5"] = DownloadAvailability::Unavailable;
  app.marked = app.fits[*fit_named(app, "google/gemma-2-2b-it")].model;
  testkit::ScriptedTransfer transfer = testkit::scripted_transfer();
  app.transfer.task = std::move(transfer.start).value();
  app.transfer.kind = DownloadKind::Ollama;
  app.transfer.name = "microsoft/Phi-3-mini-4k-instruct";
  app.transfer.progress = 42.6;
  app.transfer.tick = 7;
  app.status_message = "Pulling phi3:mini...";
  app.selected = 2;
  return app;
}

TEST(GoldenFrames, MainScreen) {
  TuiApp app = busy_app();
  Frame f = render_frame(app, 224, 24);
  expect_golden("main_screen", f.buffer);
  EXPECT_EQ(f.cursor, std::nullopt);
}

// The widths most terminals have: the table keeps the columns that decide a
// choice and leaves out the others whole; the filter boxes shrink; the key
// hints start with the keys to leave and for help.
TEST(GoldenFrames, MainScreenAtCommonWidths) {
  struct Case {
    const char* golden;
    int width;
    int height;
  };
  for (const Case& c :
       {Case{"main_80x24", 80, 24}, Case{"main_100x30", 100, 30}, Case{"main_120x40", 120, 40}}) {
    TuiApp app = busy_app();
    app.filters.quants.checked[2] = false;  // Q4_K_M: a filter without a box of its own
    apply_filters(app);
    expect_golden(c.golden, render_frame(app, c.width, c.height).buffer);
  }
}

TEST(GoldenFrames, DetailViewScrolledToItsMemorySectionAt80x24) {
  TuiApp app = make_ui_app(ollama_and_llamacpp());
  app.selected = row_of(app, "mistralai/Mixtral-8x7B-Instruct-v0.1");
  app.view = View::Detail;
  app.detail_scroll = frame_viewport(app, 80, 24).detail_scroll_max;
  ASSERT_GT(app.detail_scroll, 0u);
  expect_golden("detail_80x24_scrolled", render_frame(app, 80, 24).buffer);
}

TEST(GoldenFrames, HelpScreen) {
  TuiApp app = make_ui_app(ollama_and_llamacpp());
  app.help.open = true;
  expect_golden("help_100x40", render_frame(app, 100, 40).buffer);
}

TEST(GoldenFrames, EmptyFilterResultWhileSearching) {
  TuiApp app = make_ui_app();
  app.mode = InputMode::Search;
  app.filters.search.text = "编程 zzz";
  app.filters.search.cursor = app.filters.search.text.size();
  apply_filters(app);
  Frame f = render_frame(app, 160, 16);
  expect_golden("main_empty_search", f.buffer);
  // One cell right of the border plus the text's width ("编程" takes four cells).
  EXPECT_EQ(f.cursor, (Position{1 + 8, 4}));
}

TEST(GoldenFrames, CheckboxPopups) {
  struct Case {
    const char* golden;
    InputMode mode;
    int width;
    int height;
  };
  const Case cases[] = {
      {"popup_provider_scrolled", InputMode::ProviderPopup, 100, 12},
      {"popup_use_case", InputMode::UseCasePopup, 100, 20},
      {"popup_capability", InputMode::CapabilityPopup, 100, 20},
      {"popup_quant", InputMode::QuantPopup, 100, 20},
      {"popup_run_mode", InputMode::RunModePopup, 100, 20},
      {"popup_params", InputMode::ParamsPopup, 100, 20},
  };
  for (const Case& c : cases) {
    TuiApp app = make_ui_app();
    app.mode = c.mode;
    Popup p = *popup_of(c.mode);
    // The cursor on the last item and the first item unchecked.
    std::size_t& cursor = checklist_of(app, p).cursor;
    switch (p) {
      case Popup::Provider:
        cursor = app.filters.providers.values.size() - 1;
        app.filters.providers.checked[0] = false;
        break;
      case Popup::UseCase:
        cursor = app.filters.use_cases.values.size() - 1;
        app.filters.use_cases.checked[0] = false;
        break;
      case Popup::Capability:
        cursor = 1;
        app.filters.capabilities.checked[0] = false;
        break;
      case Popup::Quant:
        cursor = app.filters.quants.values.size() - 1;
        app.filters.quants.checked[0] = false;
        break;
      case Popup::RunMode:
        cursor = 3;
        app.filters.run_modes.checked[0] = false;
        break;
      case Popup::Params:
        cursor = 5;
        app.filters.param_buckets.checked[0] = false;
        break;
    }
    apply_filters(app);
    expect_golden(c.golden, render_frame(app, c.width, c.height).buffer);
  }
}

TEST(GoldenFrames, DownloadPicker) {
  TuiApp app = make_ui_app(ollama_and_llamacpp());
  app.mode = InputMode::DownloadPicker;
  app.picker.model = "Qwen/Qwen2.5-Coder-7B-Instruct";
  app.picker.choices = {DownloadKind::Ollama, DownloadKind::LlamaCpp};
  app.picker.choice = 1;
  app.status_message = "Choose download runtime and press Enter";
  expect_golden("download_picker", render_frame(app, 100, 20).buffer);
}

TEST(GoldenFrames, DetailViewOfADenseModelWithoutSourcesOrNotes) {
  TuiApp app = make_ui_app();
  app.selected = row_of(app, "Qwen/Qwen2.5-Coder-7B-Instruct");
  app.fits[app.filtered[app.selected]].notes.clear();
  app.view = View::Detail;
  expect_golden("detail_dense", render_frame(app, 120, 46).buffer);
}

TEST(GoldenFrames, DetailViewOfAnMoeModelWithSourcesAndNotes) {
  TuiApp app = make_ui_app(ollama_and_llamacpp());
  app.selected = row_of(app, "mistralai/Mixtral-8x7B-Instruct-v0.1");
  app.view = View::Detail;
  expect_golden("detail_moe", render_frame(app, 160, 52).buffer);
}

TEST(GoldenFrames, TwoModelCompare) {
  TuiApp app = make_ui_app();
  app.marked = app.fits[*fit_named(app, "meta-llama/Llama-3.1-8B-Instruct")].model;
  app.selected = row_of(app, "Qwen/Qwen2.5-Coder-7B-Instruct");
  app.view = View::Compare;
  expect_golden("compare_two", render_frame(app, 120, 30).buffer);
}

TEST(GoldenFrames, MultiModelComparePaged) {
  TuiApp app = make_ui_app();
  for (std::size_t row = 0; row < 7; ++row) app.compare_rows.push_back(app.filtered[row]);
  app.compare_scroll = 2;
  app.view = View::MultiCompare;
  expect_golden("compare_multi_paged", render_frame(app, 80, 24).buffer);
}

TEST(GoldenFrames, PlanView) {
  TuiApp app = make_ui_app();
  app.selected = row_of(app, "meta-llama/Llama-3.1-8B-Instruct");
  open_plan(app);
  Frame f = render_frame(app, 120, 36);
  expect_golden("plan", f.buffer);
  // After "  上下文:     " on the context input's row, past its text "8192".
  const int top = testkit::bands_of(app, 120, 36).main.y;
  EXPECT_EQ(f.cursor, (Position{15 + 4, top + 6}));

  app.plan.context.text.clear();
  app.plan.context.cursor = 0;
  compute_plan(app);
  f = render_frame(app, 120, 24);
  expect_golden("plan_error", f.buffer);
  EXPECT_EQ(f.cursor, (Position{15, testkit::bands_of(app, 120, 24).main.y + 6}));
}

}  // namespace
}  // namespace vantor
