// Styles at chosen cells of whole frames. The frames are drawn with a palette
// in which every role has its own colour, so a cell drawn in the wrong role
// fails even where the real themes happen to share a colour.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden_frames.hpp"
#include "tui_ui/frame.hpp"

namespace vantor {
namespace {

using Role = UiColor ThemeColors::*;

// The position in this list is the colour's number in probe_colors, so muted, at index 2, is drawn
// as 0x100002. The array size must match the list: with too few entries the rest would be null
// member pointers, and probe_colors writes through each one.
constexpr std::array<Role, 25> kRoles = {
    &ThemeColors::bg,
    &ThemeColors::fg,
    &ThemeColors::muted,
    &ThemeColors::border,
    &ThemeColors::title,
    &ThemeColors::highlight_bg,
    &ThemeColors::accent,
    &ThemeColors::active,
    &ThemeColors::good,
    &ThemeColors::warning,
    &ThemeColors::error,
    &ThemeColors::info,
    &ThemeColors::score_high,
    &ThemeColors::score_mid,
    &ThemeColors::score_low,
    &ThemeColors::fit_perfect,
    &ThemeColors::fit_good,
    &ThemeColors::fit_marginal,
    &ThemeColors::fit_too_tight,
    &ThemeColors::mode_gpu,
    &ThemeColors::mode_moe,
    &ThemeColors::mode_offload,
    &ThemeColors::mode_cpu,
    &ThemeColors::badge_bg,
    &ThemeColors::badge_fg,
};

// Role i is RGB (0x10, 0, i): distinct from each other and from the fixed row colours.
const ThemeColors& probe_colors() {
  static const ThemeColors colors = [] {
    ThemeColors c;
    // The index binds before the member access, so this sets the i-th role; badge_fg, at index 24,
    // comes last as 0x100018.
    for (std::size_t i = 0; i < kRoles.size(); ++i) c.*kRoles[i] = UiColor::hex(0x100000 + i);
    return c;
  }();
  return colors;
}

// Passes the probe palette straight to draw_frame, so the app's theme does not choose the colours
// here; BackgroundFillFollowsTheTheme goes through render_frame for that. The tests search for
// text on the drawn screen, and a narrower frame could cut it away.
CellBuffer draw(const TuiApp& app, int width = 224, int height = 24) {
  CellBuffer buf(width, height);
  draw_frame(buf, app, probe_colors());
  return buf;
}

// The first cell of `text` in row y, searching from column `from`.
std::optional<Position> find_in_row(const CellBuffer& buf, int y, std::string_view text,
                                    int from = 0) {
  // find_text searches a whole buffer, so the row is copied into one a single line high. Cells
  // keep their columns and those left of `from` stay blank, so the x found is valid in the
  // original; the y is put back at the end. `from` must not be negative.
  CellBuffer row(buf.width, 1);
  for (int x = from; x < buf.width; ++x) row.cells[static_cast<std::size_t>(x)] = *buf.cell(x, y);
  auto at = find_text(row, text);
  if (!at) return std::nullopt;
  return Position{at->x, y};
}

// The table cell of `model`'s row under the header `label`; the marker column
// (no label) when `label` is empty.
const Cell* table_cell(const CellBuffer& buf, std::string_view model, std::string_view label) {
  auto header = find_text(buf, "安装  模型");  // the header row; "安装" alone is in the system bar
  // Searches the whole screen, not just the table, so `model` needs to be a piece of a name that
  // does not show up before its table row.
  auto row = find_text(buf, model);
  if (!header || !row) return nullptr;
  if (label.empty()) return buf.cell(3, row->y);  // after the border and the highlight symbol
  // Starting at the header text's own column skips what lies left of it. The cell returned is the
  // one under the label's first character, even if it is a blank; its style is what counts.
  auto column = find_in_row(buf, header->y, label, header->x);
  if (!column) return nullptr;
  return buf.cell(column->x, row->y);
}

// The state of the golden main screen: every fit level, run modes, a marked
// model, availability marks and a transfer at 42.6 %.
TuiApp styled_app() {
  // Installed models and availability are written in by hand, so the marks in the 安装 column are
  // fixed by the test: Llama 3.1 8B installed, gemma available through Ollama, bge unavailable.
  RuntimeStatus s = testkit::no_runtimes();
  s.ollama_answered = true;
  s.ollama_installed = {"llama3.1:8b"};
  TuiApp app = testkit::make_ui_app(s);
  app.background.availability["google/gemma-2-2b-it"] = DownloadAvailability::OllamaOnly;
  app.background.availability["BAAI/bge-large-en-v1.5"] = DownloadAvailability::Unavailable;
  app.selected =
      testkit::row_of(app, "Qwen/Qwen2.5-Coder-7B-Instruct");  // bold; kept out of the checks
  return app;
}

// Goes from name to row to index into app.fits, as rows are positions in filtered. The reference
// lets a setup change a fit in place; filter and sort are not run again here, so the row stays
// where it was. The name has to be among the filtered rows.
FitResult& fit_named(TuiApp& app, const std::string& name) {
  return app.fits[app.filtered[testkit::row_of(app, name)]];
}

// A null setup leaves the styled_app state as it is. model and header are texts searched for on
// the screen, and an empty header means the marker column.
struct CellCase {
  const char* label;
  std::function<void(TuiApp&)> setup;
  const char* model;   // row
  const char* header;  // column
  Role fg;
  bool bold = false;
};

TEST(ScreenStyles, TableCells) {
  // The score cases sit on both sides of each limit: 70.0 is high and 69.9 mid, 50.0 is mid and
  // 49.9 low, so a limit itself belongs to the upper band.
  const std::vector<CellCase> cases = {
      {"fit Perfect", nullptr, "meta-llama/Llama-3.1-8B", "匹配", &ThemeColors::fit_perfect},
      {"fit Good", nullptr, "mistralai/Mixtral", "匹配", &ThemeColors::fit_good},
      {"fit Marginal", nullptr, "Qwen/Qwen2.5-72B", "匹配", &ThemeColors::fit_marginal},
      {"fit TooTight", nullptr, "deepseek-ai/DeepSeek-V3", "匹配", &ThemeColors::fit_too_tight},
      {"marker in the fit colour", nullptr, "Qwen/Qwen2.5-72B", "", &ThemeColors::fit_marginal},
      {"memory share in the fit colour", nullptr, "deepseek-ai/DeepSeek-V3", "显存",
       &ThemeColors::fit_too_tight},
      {"score 70 is high", [](TuiApp& a) { fit_named(a, "google/gemma-2-2b-it").score = 70.0; },
       "google/gemma-2", "评分", &ThemeColors::score_high},
      {"score 69.9 is mid", [](TuiApp& a) { fit_named(a, "google/gemma-2-2b-it").score = 69.9; },
       "google/gemma-2", "评分", &ThemeColors::score_mid},
      {"score 50 is mid", [](TuiApp& a) { fit_named(a, "google/gemma-2-2b-it").score = 50.0; },
       "google/gemma-2", "评分", &ThemeColors::score_mid},
      {"score 49.9 is low", [](TuiApp& a) { fit_named(a, "google/gemma-2-2b-it").score = 49.9; },
       "google/gemma-2", "评分", &ThemeColors::score_low},
      {"mode GPU", nullptr, "meta-llama/Llama-3.1-8B", "模式", &ThemeColors::mode_gpu},
      {"mode MoE", nullptr, "mistralai/Mixtral", "模式", &ThemeColors::mode_moe},
      {"mode CPU+GPU", nullptr, "Qwen/Qwen2.5-72B", "模式", &ThemeColors::mode_offload},
      {"mode CPU",
       [](TuiApp& a) { fit_named(a, "google/gemma-2-2b-it").run_mode = RunMode::CpuOnly; },
       "google/gemma-2", "模式", &ThemeColors::mode_cpu},
      {"installed", nullptr, "meta-llama/Llama-3.1-8B", "安装", &ThemeColors::good},
      {"only through Ollama", nullptr, "google/gemma-2", "安装", &ThemeColors::info},
      {"unavailable", nullptr, "BAAI/bge", "安装", &ThemeColors::muted},
      {"not checked yet",
       [](TuiApp& a) { a.background.availability.erase("BAAI/bge-large-en-v1.5"); }, "BAAI/bge",
       "安装", &ThemeColors::muted},
      {"model name", nullptr, "BAAI/bge", "模型", &ThemeColors::fg},
      {"provider", nullptr, "BAAI/bge", "提供商", &ThemeColors::muted},
      {"context", nullptr, "BAAI/bge", "上下", &ThemeColors::muted},
      {"use case", nullptr, "BAAI/bge", "用途", &ThemeColors::muted},
  };
  for (const CellCase& c : cases) {
    // A new app per case, so changed scores or erased marks do not reach the next one.
    TuiApp app = styled_app();
    if (c.setup) c.setup(app);
    CellBuffer buf = draw(app);
    const Cell* cell = table_cell(buf, c.model, c.header);
    // Stops the test before a null pointer is used; the EXPECTs below let the remaining cases run
    // after a mismatch.
    ASSERT_NE(cell, nullptr) << c.label;
    EXPECT_EQ(cell->fg, probe_colors().*c.fg) << c.label << " at '" << cell->symbol << "'";
    EXPECT_EQ(cell->bold, c.bold) << c.label;
  }
}

// One style expectation at the first occurrence of a text.
struct TextCase {
  // fixed_bg takes precedence over bg, and with neither the cell must have the probe palette's bg.
  // Background and weight are checked in every case, even where the foreground is not.
  const char* label;
  std::function<void(TuiApp&)> setup;
  const char* text;
  Role fg;            // nullptr: not checked
  Role bg = nullptr;  // nullptr: the terminal's own
  bool bold = false;
  std::optional<UiColor> fixed_bg = std::nullopt;  // a fixed colour instead of a role
};

TEST(ScreenStyles, ChosenCells) {
  // Puts a transfer at 42.6 % into the app; the status line shows it rounded as [43%], and is
  // expected in warning where it is otherwise in good.
  auto transfer = [](TuiApp& a) {
    a.transfer.task = testkit::scripted_transfer().start.value();
    a.transfer.kind = DownloadKind::Ollama;
    a.transfer.name = "BAAI/bge-large-en-v1.5";
    a.transfer.progress = 42.6;
    a.status_message = "Pulling bge...";
  };
  // Spaces and border characters in a text are part of the match, so they help decide which place
  // on the screen is checked; trimming them could move a case to another cell.
  const std::vector<TextCase> cases = {
      {"sorted header", nullptr, "评分 ▼", &ThemeColors::active, nullptr, true},
      {"other header", nullptr, "提供商  ", &ThemeColors::accent, nullptr, true},
      {"column cursor",
       [](TuiApp& a) {
         a.mode = InputMode::ColumnSelect;
         a.column_cursor = 2;
       },
       "▸模型◂", &ThemeColors::fg, &ThemeColors::active, true},
      {"selected row", nullptr, "▶ ", nullptr, &ThemeColors::highlight_bg, true},
      {"status message without a transfer",
       [](TuiApp& a) { a.status_message = "Marked 'x' for compare"; }, "Marked 'x'",
       &ThemeColors::good},
      {"status message during a transfer", transfer, "Pulling bge... [43%]", &ThemeColors::warning},
      {"transfer cell", transfer, "⠋█░", &ThemeColors::warning, nullptr, false,
       UiColor::hex(0x323200)},
      {"range selection",
       [](TuiApp& a) {
         // The anchor is below the selected row, so the range from 1 to 3 has to be found with its
         // ends reversed. The row checked is expected without bold, as it is in the range but is
         // not the selected one.
         a.mode = InputMode::Visual;
         a.visual_anchor = 3;
         a.selected = 1;
       },
       "meta-llama/Llama-3.2-11B", &ThemeColors::fg, nullptr, false, UiColor::hex(0x282850)},
      {"mode badge", nullptr, " 常规 ", &ThemeColors::badge_fg, &ThemeColors::badge_bg, true},
      {"help text", nullptr, "↑↓/jk:导航", &ThemeColors::muted},
      {"title", nullptr, "vantor", &ThemeColors::title, nullptr, true},
      {"table title", nullptr, "模型 (10/10)", &ThemeColors::fg},
      {"placeholder", nullptr, "按 / 搜索...", &ThemeColors::muted},
      {"search box while typing",
       [](TuiApp& a) {
         a.mode = InputMode::Search;
         a.filters.search.text = "qwen";
       },
       "┌ 搜索", &ThemeColors::active},
      {"search box otherwise", nullptr, "┌ 搜索", &ThemeColors::muted},
      {"GPU text", nullptr, "GPU: NVIDIA", &ThemeColors::active},
      {"RAM figures", nullptr, "58.3 GB 可用", &ThemeColors::accent},
      {"Ollama found", nullptr, "Ollama: ✓", &ThemeColors::good},
      {"MLX missing", nullptr, "MLX: ✗", &ThemeColors::muted},
      {"MLX cached", [](TuiApp& a) { a.runtimes.mlx_installed = {"qwen2.5-7b-instruct-4bit"}; },
       "MLX: (已缓存 1)", &ThemeColors::warning},
      {"hidden models", nullptr, "已隐藏 1 个模型", &ThemeColors::muted},
      {"sort indicator", nullptr, " 评分  ", &ThemeColors::accent},
      {"fit filter Marginal", [](TuiApp& a) { a.filters.fit = FitFilter::Marginal; }, "勉强 ",
       &ThemeColors::fit_marginal},
      {"fit filter Runnable", [](TuiApp& a) { a.filters.fit = FitFilter::Runnable; }, "可运行",
       &ThemeColors::good},
      {"availability filter HasGguf",
       [](TuiApp& a) { a.filters.availability = AvailabilityFilter::HasGguf; }, "有GGUF",
       &ThemeColors::info},
      {"theme name", nullptr, " 默认", &ThemeColors::info},
  };
  for (const TextCase& c : cases) {
    TuiApp app = styled_app();
    if (c.setup) c.setup(app);
    CellBuffer buf = draw(app);
    auto at = find_text(buf, c.text);
    ASSERT_TRUE(at.has_value()) << c.label << ": no '" << c.text << "'\n" << buffer_to_text(buf);
    const Cell& cell = *buf.cell(at->x, at->y);
    if (c.fg != nullptr) {
      EXPECT_EQ(cell.fg, probe_colors().*c.fg) << c.label;
    }
    UiColor want_bg = c.fixed_bg ? *c.fixed_bg
                      : c.bg     ? probe_colors().*c.bg
                                 : probe_colors().bg;  // the probe palette fills the screen
    EXPECT_EQ(cell.bg, want_bg) << c.label;
    EXPECT_EQ(cell.bold, c.bold) << c.label;
  }
}

TEST(ScreenStyles, PopupItems) {
  TuiApp app = styled_app();
  app.mode = InputMode::RunModePopup;
  // The flags stand in the order GPU, MoE, CPU+GPU, CPU; two of them set give the 2/4 in the
  // title, and cursor 2 is the CPU+GPU line.
  app.filters.run_modes.checked = {true, false, true, false};
  checklist_of(app, Popup::RunMode).cursor = 2;
  apply_filters(app);
  CellBuffer buf = draw(app, 100, 24);
  struct Item {
    const char* text;
    Role fg;
    Role bg;
    bool bold;
  };
  // &ThemeColors::bg serves here as a mark for no fill, which the loop turns into UiColor(); it
  // does not stand for the probe palette's bg.
  const Item items[] = {
      {" [x] GPU", &ThemeColors::good, &ThemeColors::bg, false},
      {" [ ] MoE", &ThemeColors::muted, &ThemeColors::bg, false},
      {" [x] CPU+GPU", &ThemeColors::good, &ThemeColors::highlight_bg, true},  // the cursor
      {" [ ] CPU ", &ThemeColors::muted, &ThemeColors::bg, false},
  };
  for (const Item& i : items) {
    auto at = find_text(buf, i.text);
    ASSERT_TRUE(at.has_value()) << i.text;
    // Two columns on from the leading space is the cell between the brackets, so the tick itself
    // is checked.
    const Cell& cell = *buf.cell(at->x + 2, at->y);
    EXPECT_EQ(cell.fg, probe_colors().*i.fg) << i.text;
    // A popup clears its area, so outside the cursor line the screen fill is gone.
    EXPECT_EQ(cell.bg, i.bg == &ThemeColors::bg ? UiColor() : probe_colors().*i.bg) << i.text;
    EXPECT_EQ(cell.bold, i.bold) << i.text;
  }
  auto title = find_text(buf, " 运行模式 (2/4");  // cut at the popup's corner
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(buf.cell(title->x + 1, title->y)->fg, probe_colors().active);
  EXPECT_TRUE(buf.cell(title->x + 1, title->y)->bold);

  app.mode = InputMode::Normal;
  // Moves the cursor to the unchecked MoE line. A checked line stays in good under the cursor,
  // whereas an unchecked one changes from muted to fg. The frame is drawn again, so positions
  // found in the old one are looked up anew.
  checklist_of(app, Popup::RunMode).cursor = 1;
  app.mode = InputMode::RunModePopup;
  buf = draw(app, 100, 24);
  auto unchecked_cursor = find_text(buf, " [ ] MoE");
  ASSERT_TRUE(unchecked_cursor.has_value());
  const Cell& cell = *buf.cell(unchecked_cursor->x + 2, unchecked_cursor->y);
  EXPECT_EQ(cell.fg, probe_colors().fg) << "an unchecked cursor line is in fg";
  EXPECT_EQ(cell.bg, probe_colors().highlight_bg);
}

// Uses render_frame, which is given no palette and so has to take it from app.theme. Default must
// leave the background unset, while Dracula fills it, borders included.
TEST(ScreenStyles, BackgroundFillFollowsTheTheme) {
  struct Case {
    Theme theme;
    UiColor fill;
  };
  const Case cases[] = {{Theme::Default, UiColor()}, {Theme::Dracula, UiColor::hex(0x282a36)}};
  for (const Case& c : cases) {
    TuiApp app = styled_app();
    app.theme = c.theme;
    // The points below belong to this frame size: (159, 29) is the last cell of 160 by 30, so a
    // change of size must move them too.
    Frame f = render_frame(app, 160, 30);
    // A blank inside the table, the status bar's end and a border.
    for (Position p : {Position{80, 20}, Position{159, 29}, Position{0, 0}}) {
      EXPECT_EQ(f.buffer.cell(p.x, p.y)->bg, c.fill) << theme_name(c.theme) << " " << p.x;
    }
  }
}

}  // namespace
}  // namespace vantor
