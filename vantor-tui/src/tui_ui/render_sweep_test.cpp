// Every mode and view at sizes from 1x1 to 400x120, with names of 300
// characters, CJK, emoji and broken text: each frame must keep the buffer
// whole (no half of a wide character, one grapheme per cell) and ask for a
// cursor only inside it. Run under the sanitizers this also shows that no
// widget writes outside the buffer.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "golden_frames.hpp"
#include "tui_ui/frame.hpp"

namespace vantor {
namespace {

// Joins n copies byte for byte, so a multi-byte character stays whole and n counts pieces, not
// bytes or columns.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Adds four rows to the ordinary catalog, each straining text layout in its own way: long
// one-column text, long double-width text, emoji joined from several code points, and combining
// accents followed by bytes that are not UTF-8, with a provider made of control characters.
std::vector<CatalogModel> hostile_catalog() {
  std::vector<CatalogModel> c = testkit::ui_catalog();
  auto add = [&](std::string name, std::string provider, bool moe) {
    CatalogModel m = moe ? testkit::moe_model() : testkit::dense_model("", 7.0);
    m.name = std::move(name);
    m.provider = std::move(provider);
    m.parameter_count = repeat("9", 30) + "B";
    m.use_case = repeat("用途", 40);
    m.release_date = "二〇二四年六月十八日";
    m.gguf_sources = {{repeat("组织/", 50), repeat("🦙", 20)}, {"a/b", ""}};
    c.push_back(std::move(m));
  };
  add("x/" + repeat("a", 300), repeat("P", 40), false);
  add("模型/" + repeat("模", 300), repeat("提供商", 20), true);
  add("🦙/" + repeat("🦙👨‍👩‍👧", 100), "😀", false);
  add("e/" + repeat("e\xCC\x81", 150) + "\xFF\xFE", "\t\n\x1b[31m", false);
  return c;
}

struct State {
  const char* label;
  std::function<void(TuiApp&)> setup;
};

// Setups write the app's fields directly and index filtered without checking, so they need the
// catalog's rows to be present: size() - 4 would wrap around on a shorter list.
std::vector<State> states() {
  auto busy = [](TuiApp& a) {
    a.marked = a.fits[a.filtered.back()].model;
    a.transfer.task = testkit::scripted_transfer().start.value();
    a.transfer.kind = DownloadKind::LlamaCpp;
    a.transfer.name = a.fits[a.filtered[1]].model->name;
    a.transfer.progress = 57.0;
    a.transfer.tick = 1234567;
    a.status_message = "Downloading GGUF from " + repeat("仓库🦙", 60) + "\n\xFF";
    a.selected = a.filtered.size() - 1;
  };
  std::vector<State> out = {
      {"normal", busy},
      {"dracula",
       [busy](TuiApp& a) {
         // busy is captured by copy because the returned functions outlive states(); a reference
         // to the local would dangle.
         busy(a);
         a.theme = Theme::Dracula;
       }},
      {"visual",
       [](TuiApp& a) {
         a.mode = InputMode::Visual;
         a.visual_anchor = 0;
         a.selected = a.filtered.size() - 1;
       }},
      {"column select",
       [](TuiApp& a) {
         a.mode = InputMode::ColumnSelect;
         a.column_cursor = 13;
         a.sort_reverse = true;
       }},
      {"search",
       [](TuiApp& a) {
         a.mode = InputMode::Search;
         // Set without applying the filter, so the box overflows while the rows stay as they were.
         // One piece is 10 bytes, so the cursor ends up at 800.
         a.filters.search.text = repeat("搜索🦙", 80);
         a.filters.search.cursor = a.filters.search.text.size();
       }},
      {"empty search",
       [](TuiApp& a) {
         a.mode = InputMode::Search;
         a.filters.search.text = "zzzz";
         a.filters.search.cursor = 4;
         apply_filters(a);
       }},
      {"picker",
       [](TuiApp& a) {
         a.mode = InputMode::DownloadPicker;
         a.picker.model = repeat("名", 200);
         a.picker.choices = {DownloadKind::Ollama, DownloadKind::LlamaCpp};
         a.picker.choice = 1;
       }},
      {"detail of a long MoE name",
       [](TuiApp& a) {
         a.selected = a.filtered.size() - 3;
         a.view = View::Detail;
       }},
      {"detail without rows",
       [](TuiApp& a) {
         a.filters.search.text = "zzzz";
         apply_filters(a);
         a.view = View::Detail;
       }},
      {"compare",
       [](TuiApp& a) {
         a.marked = a.fits[a.filtered[0]].model;
         a.selected = a.filtered.size() - 4;
         a.view = View::Compare;
       }},
      {"multi compare",
       [](TuiApp& a) {
         a.compare_rows = a.filtered;
         a.compare_scroll = 100;
         a.view = View::MultiCompare;
       }},
      {"plan",
       [](TuiApp& a) {
         a.selected = a.filtered.size() - 2;
         open_plan(a);
         a.plan.field = PlanField::TargetTps;
         a.plan.target_tps.text = repeat("9", 300);
         // The cursor lies 15 + 300 = 315 columns from the view's edge, so in frames of up to 257
         // columns draw_plan_view must return none.
         a.plan.target_tps.cursor = 300;
       }},
      {"plan error",
       [](TuiApp& a) {
         open_plan(a);
         a.plan.context.text.clear();
         a.plan.context.cursor = 0;
         compute_plan(a);
         // Set after compute_plan so that this text is what gets drawn, whatever the computation
         // left: 400 double-width characters, 800 columns.
         a.plan.error = repeat("错误", 200);
       }},
  };
  const std::pair<InputMode, const char*> popups[] = {
      {InputMode::ProviderPopup, "provider popup"},     {InputMode::UseCasePopup, "use-case popup"},
      {InputMode::CapabilityPopup, "capability popup"}, {InputMode::QuantPopup, "quant popup"},
      {InputMode::RunModePopup, "run-mode popup"},      {InputMode::ParamsPopup, "params popup"}};
  for (auto [popup, label] : popups) {
    // The init-capture gives the function its own copy of popup; C++17 does not let a lambda
    // capture a structured binding by name.
    out.push_back({label, [popup = popup](TuiApp& a) {
                     a.mode = popup;
                     for (Popup p : {Popup::Provider, Popup::UseCase, Popup::Capability,
                                     Popup::Quant, Popup::RunMode, Popup::Params})
                       checklist_of(a, p).cursor = 100;  // past the end of every list
                     a.filters.providers.checked[0] = false;
                   }});
  }
  return out;
}

// A message for the first way the frame breaks the buffer's rules, or "".
std::string broken(const Frame& f, int width, int height) {
  const CellBuffer& b = f.buffer;
  // The size is tested first because the loops below dereference cells by coordinates.
  if (b.width != width || b.height != height ||
      b.cells.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return "buffer size changed";
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Cell& c = *b.cell(x, y);
      const Cell* next = b.cell(x + 1, y);
      // Continuations are handled first, as they hold no grapheme of their own to check. One is
      // valid just behind a double-width first half, so two in a row fail, as does one in column
      // 0.
      if (c.is_continuation()) {
        const Cell* first = b.cell(x - 1, y);
        if (first == nullptr || first->is_continuation() || text_width(first->symbol) != 2) {
          return fmt::format("orphan continuation at {},{}", x, y);
        }
        continue;
      }
      // The byte count is compared too, so bytes in the symbol that are not part of the one
      // grapheme are caught.
      std::vector<Grapheme> g = graphemes(c.symbol);
      if (g.size() != 1 || g[0].text.size() != c.symbol.size()) {
        return fmt::format("cell {},{} holds '{}', not one grapheme", x, y, c.symbol);
      }
      // The counterpart of the continuation test: together they show that halves come in pairs. A
      // wide character in the last column has no next cell and fails.
      if (g[0].width == 2 && (next == nullptr || !next->is_continuation())) {
        return fmt::format("wide '{}' at {},{} without its second half", c.symbol, x, y);
      }
    }
  }
  if (f.cursor && !b.area().contains(f.cursor->x, f.cursor->y)) return "cursor outside the buffer";
  return "";
}

TEST(RenderSweep, EveryStateAtEverySizeKeepsTheBufferWhole) {
  // 14 widths by 12 heights give 168 frames per state. Neighbours such as 20 and 21 or 80 and 81
  // catch a layout that changes between them.
  const int widths[] = {1, 2, 3, 5, 13, 20, 21, 47, 80, 81, 120, 157, 257, 400};
  const int heights[] = {1, 2, 3, 4, 6, 9, 10, 17, 18, 24, 60, 120};
  for (const State& s : states()) {
    // A new app for each state keeps one setup from leaking into the next.
    TuiApp app =
        testkit::make_app(std::make_shared<testkit::ScriptedProviders>(), testkit::no_runtimes(),
                          hostile_catalog(), testkit::ui_machine());
    s.setup(app);
    for (int w : widths) {
      for (int h : heights) {
        Frame f = render_frame(app, w, h);
        std::string fault = broken(f, w, h);
        // ASSERT leaves the test at the first fault, so later sizes and states are not tried.
        ASSERT_EQ(fault, "") << s.label << " at " << w << "x" << h;
      }
    }
  }
}

}  // namespace
}  // namespace vantor
