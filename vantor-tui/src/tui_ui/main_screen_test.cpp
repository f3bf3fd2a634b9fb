/*
 * Checks the text, widths, colours and cursor places of the main screen's parts. Helpers that
 * return plain text run against tables of inputs and expected strings; layout checks build an app
 * state, set its fields by hand, draw a whole frame into a cell buffer and look for text in its
 * rows. Because the fields are set directly, a test that wants the list of models to follow a
 * changed filter calls apply_filters before it draws. Positions and widths count terminal cells
 * while string sizes and offsets count bytes, and the two must not be mixed: a Chinese character
 * takes two cells and three bytes.
 */
#include "tui_ui/main_screen.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden_frames.hpp"
#include "tui_ui/frame.hpp"

namespace vantor {
namespace {

using testkit::make_ui_app;

// Joins the spans and drops their styles, so a value split over differently coloured spans can be
// searched for as one text.
std::string line_text(const Line& line) {
  std::string out;
  for (const Span& s : line.spans) out += s.text;
  return out;
}

// The row of the frame that contains `text`, as text.
std::string row_with(const CellBuffer& buf, std::string_view text) {
  // A text that is nowhere in the frame gives an empty string, which is why callers compare the
  // result with "" to test for presence.
  auto at = find_text(buf, text);
  return at ? row_text(buf, at->y) : std::string();
}

// An area loses three rows to its two borders and the header, so 20 rows show 17 models, but never
// fewer than one. The window stays at offset 0 while the cursor is inside it; past that the cursor
// sits on the last row: offset = selected - visible + 1, so row 30 gives 30 - 17 + 1 = 14.
TEST(TableWindow, KeepsTheCursorOnTheLastVisibleRow) {
  struct Case {
    const char* label;
    std::size_t rows;
    std::size_t selected;
    int height;
    std::size_t offset;
    std::size_t visible;
  };
  const std::vector<Case> cases = {
      {"20-row area shows 17 rows", 50, 0, 20, 0, 17},
      {"row 30 of 50 is the last visible one", 50, 30, 20, 14, 17},
      {"last row inside the first window", 50, 16, 20, 0, 17},
      {"first row past it", 50, 17, 20, 1, 17},
      {"short list never scrolls", 5, 4, 20, 0, 17},
      {"a 3-row area still shows one row", 50, 0, 3, 0, 1},
      {"and scrolls it with the cursor", 50, 30, 3, 30, 1},
      {"4 rows: one row under the header", 50, 2, 4, 2, 1},
      {"empty list", 0, 0, 20, 0, 17},
  };
  for (const Case& c : cases) {
    TableWindow w = table_window(c.rows, c.selected, table_visible_rows(c.height));
    EXPECT_EQ(w.offset, c.offset) << c.label;
    EXPECT_EQ(w.visible, c.visible) << c.label;
  }
}

TEST(ModelTable, ScrollsFiftyModelsInATwentyRowArea) {
  std::vector<CatalogModel> catalog;
  // Two-digit numbers keep the names equally long, so no name is a prefix of another and a match
  // in a row means exactly that model.
  for (int i = 0; i < 50; ++i) {
    catalog.push_back(testkit::dense_model(fmt::format("test/Model-{:02}", i), 1.0 + i * 0.01));
    catalog.back().parameter_count = "1B";
  }
  TuiApp app = testkit::make_app(std::make_shared<testkit::ScriptedProviders>(),
                                 testkit::no_runtimes(), catalog, testkit::ui_machine());
  // The selection is an index into the filtered list, which in turn holds indexes into fits.
  // Reading the expected names through both steps keeps the test independent of the order the
  // models are sorted in.
  app.selected = 30;
  const std::string selected_name = app.fits[app.filtered[30]].model->name;
  // With 17 rows visible and the cursor on 30, the window starts at 30 - 17 + 1 = 14.
  const std::string first_name = app.fits[app.filtered[14]].model->name;
  // 3 + 3 + a 20-row table + 1.
  Frame f = render_frame(app, 160, 27);
  // The system bar and the filter bar take three rows each at this width. In the table the top
  // border is row 0 and the header row 1, so the first model is at +2, the seventeenth at +18 and
  // the bottom border at +19.
  const int table_top = 6;
  EXPECT_NE(row_text(f.buffer, table_top + 2).find(first_name), std::string::npos);
  const std::string last = row_text(f.buffer, table_top + 18);
  EXPECT_NE(last.find(selected_name), std::string::npos) << last;
  EXPECT_NE(last.find("▶ "), std::string::npos) << "the cursor row is highlighted";
  // The scrollbar covers the table's right edge, thumb included.
  EXPECT_EQ(f.buffer.cell(159, table_top)->symbol, "↑");
  EXPECT_EQ(f.buffer.cell(159, table_top + 19)->symbol, "↓");
  int thumb = 0;
  // The rows strictly between the two arrows are the scrollbar's track; the count only has to show
  // that a thumb exists, not how long it is.
  for (int y = table_top + 1; y < table_top + 19; ++y) {
    thumb += f.buffer.cell(159, y)->symbol == "█" ? 1 : 0;
  }
  EXPECT_GT(thumb, 0);

  // The ten models of the default app fit into 17 rows, so the corner of the border stays where
  // the arrow was.
  TuiApp few = make_ui_app();
  Frame g = render_frame(few, 160, 27);
  EXPECT_EQ(g.buffer.cell(159, table_top)->symbol, "┐") << "no scrollbar for a short list";
}

TEST(ModelTable, EmptyListShowsOnlyTheHeader) {
  TuiApp app = make_ui_app();
  // Setting the text alone leaves the filtered list as it was; apply_filters rebuilds it. The
  // title then counts 0 of 10, as the total does not shrink with the search.
  app.filters.search.text = "no such model";
  apply_filters(app);
  Frame f = render_frame(app, 160, 20);
  EXPECT_NE(row_with(f.buffer, " 模型 (0/10) "), "");
  EXPECT_NE(row_with(f.buffer, "安装  模型"), "");
  EXPECT_EQ(find_text(f.buffer, "▶"), std::nullopt);
  EXPECT_EQ(find_text(f.buffer, "●"), std::nullopt);
}

TEST(ModelTable, EverySortColumnShowsItsWholeLabelAndArrow) {
  TuiApp app = make_ui_app();
  const std::pair<SortColumn, const char*> columns[] = {
      {SortColumn::Score, "评分"}, {SortColumn::Tps, "tok/s*"}, {SortColumn::Params, "参数"},
      {SortColumn::Mem, "显存 %"}, {SortColumn::Ctx, "上下文"}, {SortColumn::Date, "日期"},
      {SortColumn::Use, "用途"}};
  // The header row is read twice per column, once for each direction, with everything else in the
  // state unchanged, so that a difference can only come from the arrow.
  for (auto [column, label] : columns) {
    app.sort_column = column;
    app.sort_reverse = false;
    std::string down = row_with(render_frame(app, 200, 20).buffer, "安装  模型");
    app.sort_reverse = true;
    std::string up = row_with(render_frame(app, 200, 20).buffer, "安装  模型");
    // This has to be an ASSERT: the comparison below calls replace at the position of the arrow,
    // and with no arrow that position would be npos and replace would throw.
    ASSERT_NE(down.find(std::string(label) + " ▼"), std::string::npos) << label << "\n" << down;
    // Reversing changes the arrow and nothing else.
    EXPECT_EQ(up, down.replace(down.find("▼"), std::string("▼").size(), "▲")) << label;
  }
}

// The expected pieces run across neighbouring columns, padding included, so they check alignment
// as well as the values. Context sizes are divided by 1000, not 1024: 131072 tokens show as 131k,
// where 1024 would give 128k.
TEST(ModelTable, CellTexts) {
  TuiApp app = make_ui_app();
  Frame f = render_frame(app, 224, 24);
  struct Case {
    const char* model;
    const char* want;  // part of the row text
  };
  const Case cases[] = {
      {"meta-llama/Llama-3.1-8B-Instruct", " 131k     2024-07 "},  // 131072 tokens, 2024-07-23
      {"microsoft/Phi-3-mini-4k-instruct", " 4k       —  "},       // 4096 tokens, no date
      {"BAAI/bge-large-en-v1.5", " 512      2023-09 "},  // under 1 000 tokens; a 7-character date
      {"microsoft/Phi-3-mini-4k-instruct", " 146      Q8_0"},  // no decimals from 100 up
      {"meta-llama/Llama-3.1-8B-Instruct", " 69.3     Q8_0"},
  };
  for (const Case& c : cases) {
    std::string row = row_with(f.buffer, c.model);
    EXPECT_NE(row.find(c.want), std::string::npos) << c.model << ":\n" << row;
  }
}

// The spinner frame is tick / 3 modulo 10: ticks 0 to 2 show the first frame, 29 the tenth, and 30
// starts over. The bar has three cells, so 42.6 percent fills 1.28 of them, one full block and a
// light one, and 50 percent fills 1.5, which ends in a medium one. Progress outside 0 to 100 is
// clamped. An unknown progress and a progress of 0.0 differ: the first centres the spinner, the
// second leaves room for the bar.
TEST(TableTexts, DatesSpeedsAndTransferCells) {
  EXPECT_EQ(table_date_text(std::nullopt), "—");
  EXPECT_EQ(table_date_text("2024-06-18"), "2024-06");
  EXPECT_EQ(table_date_text("2024-06"), "2024-06");
  EXPECT_EQ(table_date_text("2024"), "—");
  // 99.94 and 100.0 lie on the two sides of the limit: below it one decimal is kept, from it on
  // none.
  EXPECT_EQ(table_tps_text(99.94), "99.9");
  EXPECT_EQ(table_tps_text(100.0), "100");

  struct Case {
    std::uint64_t tick;
    std::optional<double> progress;
    const char* want;
  };
  const Case cases[] = {
      {0, std::nullopt, " ⠋ "},  {2, std::nullopt, " ⠋ "},  {3, std::nullopt, " ⠙ "},
      {29, std::nullopt, " ⠏ "}, {30, std::nullopt, " ⠋ "}, {0, 0.0, "⠋   "},
      {0, 42.6, "⠋█░ "},         {0, 50.0, "⠋█▒ "},         {0, 100.0, "⠋███"},
      {0, 150.0, "⠋███"},        {0, -5.0, "⠋   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_cell_text(c.tick, c.progress), c.want) << c.tick;
  }
}

TEST(SystemBar, GpuSpanVariants) {
  // Starts from the full test machine and swaps the GPU groups only, so the cases differ in
  // nothing else.
  auto with_groups = [](std::vector<GpuInfo> groups) {
    SystemProfile s = testkit::ui_machine();
    s.gpus = std::move(groups);
    return s;
  };
  const GpuInfo two_cards{24.0, "NVIDIA GeForce RTX 3090", 2, false, GpuBackend::Cuda};
  const GpuInfo apple{std::nullopt, "Apple M2 Max", 1, true, GpuBackend::Metal};
  struct Case {
    SystemProfile system;
    const char* want;
  };
  SystemProfile cpu = testkit::cpu_machine();
  const std::vector<Case> cases = {
      {cpu, "GPU: none (CPU (x86))"},
      {with_groups({two_cards}),
       "GPU: NVIDIA GeForce RTX 3090 x2 (24.0 GB each = 48 GB total, CUDA)"},
      {with_groups({two_cards, {8.0, "NVIDIA T400", 1, false, GpuBackend::Cuda}}),
       "GPU: NVIDIA GeForce RTX 3090 x2 (24.0 GB each = 48 GB total, CUDA) +1 more"},
      {with_groups({{16.0, "AMD Radeon RX 7800 XT", 1, false, GpuBackend::Rocm}}),
       "GPU: AMD Radeon RX 7800 XT (16.0 GB, ROCm)"},
      {with_groups({apple}), "GPU: Apple M2 Max (0.0 GB shared, Metal)"},
      {with_groups({{0.0, "Intel UHD 770", 1, false, GpuBackend::Vulkan}}),
       "GPU: Intel UHD 770 (shared, Vulkan)"},
      {with_groups({{std::nullopt, "Mystery GPU", 3, false, GpuBackend::Vulkan}}),
       "GPU: Mystery GPU (Vulkan)"},
  };
  for (const Case& c : cases) EXPECT_EQ(gpu_summary(c.system), c.want);
}

TEST(SystemBar, RuntimeSpansAndHiddenCount) {
  const ThemeColors& colors = theme_colors(Theme::Default);
  TuiApp app = make_ui_app();
  // The next check relies on this one hidden model; if the test catalog changed, the failure
  // should show here and not in the text of the last span.
  ASSERT_EQ(app.hidden_count, 1u);
  Line line = system_bar_line(app, colors);
  EXPECT_EQ(line.spans.back().text, "已隐藏 1 个模型 (不兼容的后端)");

  // With nothing hidden the span is left out altogether instead of showing a zero, which makes the
  // llama.cpp span the last one.
  app.hidden_count = 0;
  line = system_bar_line(app, colors);
  EXPECT_EQ(line.spans.back().text, "llama.cpp: ✗") << "ends after the llama.cpp span";
  EXPECT_NE(line_text(line).find("Ollama: ✗  │  MLX: ✗  │  llama.cpp: ✗"), std::string::npos);

  // An Ollama asked and not answered yet is neither there nor missing.
  app.runtimes.ollama_pending = true;
  EXPECT_NE(line_text(system_bar_line(app, colors)).find("Ollama: … (等待应答)  │  MLX: ✗"),
            std::string::npos);

  // The three counts come from different places: MLX from the size of its installed set (2),
  // Ollama from its own model count (7), llama.cpp from gguf_count (4) and not from the one entry
  // in gguf_installed. A missing llama.cpp with cached files shows neither tick nor cross, only
  // the count.
  app.runtimes.ollama_pending = false;
  app.runtimes.mlx_available = true;
  app.runtimes.mlx_installed = {"a", "b"};
  app.runtimes.llamacpp_available = false;
  app.runtimes.gguf_installed = {"x"};
  app.runtimes.gguf_count = 4;
  app.runtimes.ollama_available = true;
  app.runtimes.ollama_model_count = 7;
  EXPECT_NE(line_text(system_bar_line(app, colors))
                .find("Ollama: ✓ (已安装 7)  │  MLX: ✓ (已安装 2)  │  llama.cpp: (已缓存 4)"),
            std::string::npos);
}

// At every width each value of the system bar is whole: the full line
// where it fits, shorter forms and more lines where not; a bar of two cards
// keeps their total.
TEST(SystemBar, ValuesStayWholeAtEveryWidth) {
  const ThemeColors& colors = theme_colors(Theme::Default);
  TuiApp app = make_ui_app();
  // A second card gives the GPU value a long form with size per card and total, and a short one
  // with the total only, so the test can tell which was chosen.
  app.system.gpus.front().count = 2;
  const std::string full = line_text(system_bar_line(app, colors));
  struct Case {
    int width;
    std::size_t lines;
    std::vector<const char*> values;
  };
  // Widths are those inside the borders: an 80-cell screen leaves 78, and three lines plus two
  // borders put the bottom corner on row 4. A narrower bar can show more text: 118 cells hold two
  // lines with the short GPU form, 78 cells take three lines and have the full form back. With no
  // runtime found, the three names share a single cross.
  const Case cases[] = {
      {260, 1, {"GPU: NVIDIA GeForce RTX 4090 x2 (24.0 GB each = 48 GB total, CUDA)"}},
      {218, 1, {"GPU: NVIDIA GeForce RTX 4090 x2 (48 GB, CUDA)", "Ollama/MLX/llama.cpp: ✗"}},
      {118, 2, {"RAM: 58.3 / 64.0 GB", "GPU: NVIDIA GeForce RTX 4090 x2 (48 GB, CUDA)"}},
      {78, 3, {"GPU: NVIDIA GeForce RTX 4090 x2 (24.0 GB each = 48 GB total, CUDA)"}},
      {58, 3, {"GPU: NVIDIA GeForce RTX 4090 x2 (48 GB, CUDA)", "Ollama/MLX/llama.cpp: ✗"}},
  };
  for (const Case& c : cases) {
    const std::vector<Line> lines = system_bar_lines(app, colors, c.width);
    EXPECT_EQ(lines.size(), c.lines) << c.width;
    std::string text;
    for (const Line& line : lines) {
      EXPECT_LE(line_width(line), c.width);
      text += line_text(line) + "\n";
    }
    // Only a width that holds the full line must reproduce it exactly; the others are checked
    // value by value.
    if (c.width >= text_width(full)) {
      EXPECT_EQ(text, full + "\n");
    }
    for (const char* value : c.values)
      EXPECT_NE(text.find(value), std::string::npos) << c.width << ":\n" << text;
    // These two values have to appear unshortened at every width of the table.
    for (const char* part : {"CPU: AMD Ryzen 9 7950X (16 cores)", "已隐藏 1"})
      EXPECT_NE(text.find(part), std::string::npos) << c.width << ":\n" << text;
  }
  // The bar grows, and what lies below it moves down.
  EXPECT_EQ(render_frame(app, 80, 24).buffer.cell(0, 4)->symbol, "└");
  // Narrower than a value: cut where the cut shows.
  for (const Line& line : system_bar_lines(app, colors, 20)) EXPECT_LE(line_width(line), 20);
}

// A narrow bar keeps the search box wide enough to read what is typed: the
// last indicator boxes go instead, and the filters they held say in the
// table's title what they hide.
TEST(FilterBar, NarrowBarsLeaveOutBoxesBeforeTheSearchBox) {
  // Fit and availability are set away from their defaults so that each has something to report, in
  // its box or in the table's title.
  TuiApp app = make_ui_app();
  app.filters.fit = FitFilter::Perfect;
  app.filters.availability = AvailabilityFilter::HasGguf;
  app.filters.search.assign("qwen");
  app.mode = InputMode::Search;
  apply_filters(app);
  const char* titles[] = {" 提供商 ", " 用途 ", " 能力 ", " 排序 ", " 匹配 ", " 可用 ", " 主题 "};
  for (int width : {40, 50, 60, 80}) {
    const std::size_t shown = filter_boxes_shown(app, width);
    const Frame f = render_frame(app, width, 24);
    // The row of the filter bar is looked up and not written as a number, because the system bar
    // above it grows on narrow screens.
    const int bar = testkit::bands_of(app, width, 24).filter_bar.y;
    const std::string row = row_text(f.buffer, bar);
    // Boxes disappear from the right, so the ones kept are exactly the first `shown` titles.
    for (std::size_t i = 0; i < 7; ++i)
      EXPECT_EQ(row.find(titles[i]) != std::string::npos, i < shown) << width << ": " << row;
    EXPECT_NE(row_text(f.buffer, bar + 1).find("qwen"), std::string::npos) << width;
    const std::string title = row_with(f.buffer, " 模型 (");
    // The fit box has index 4, so it is on screen from five boxes up, and the title has to name
    // its filter at four or fewer. Availability, index 5, follows one step later. Each filter is
    // therefore reported in one of the two places and never in both.
    EXPECT_EQ(title.find("匹配 完美") != std::string::npos, shown <= 4) << width << ": " << title;
    EXPECT_EQ(title.find("可用 有GGUF") != std::string::npos, shown <= 5) << width << ": " << title;
  }
  EXPECT_EQ(filter_boxes_shown(app, 80), 7u);
  EXPECT_LT(filter_boxes_shown(app, 60), 7u);
}

// The colour tells the state apart along with the text: all checked reads "全部" in the good colour,
// none in the error colour, and a part of them, such as 3/12, in the warning colour.
TEST(FilterBar, ProviderBoxCountsTheCheckedProviders) {
  const ThemeColors& colors = theme_colors(Theme::Default);
  TuiApp app = make_ui_app();
  app.filters.providers.values.clear();
  for (int i = 0; i < 12; ++i) app.filters.providers.values.push_back(fmt::format("P{}", i));
  struct Case {
    int checked;
    const char* want;
    UiColor color;
  };
  const Case cases[] = {
      {12, " 全部", colors.good}, {0, " 0/12", colors.error}, {3, " 3/12", colors.warning}};
  for (const Case& c : cases) {
    // The checked flags run parallel to the values, so the vector is rebuilt with 12 entries to
    // match the 12 names set above.
    app.filters.providers.checked.assign(12, false);
    for (int i = 0; i < c.checked; ++i)
      app.filters.providers.checked[static_cast<std::size_t>(i)] = true;
    Frame f = render_frame(app, 160, 24);
    auto box = find_text(f.buffer, "提供商 (P)");
    ASSERT_TRUE(box.has_value());
    std::string content = row_text(f.buffer, box->y + 1);
    EXPECT_NE(content.find(std::string("│") + c.want + " "), std::string::npos) << content;
    // The content starts one cell right of the box's left border, one left of the title text.
    EXPECT_EQ(f.buffer.cell(box->x - 1, box->y + 1)->fg, c.color) << c.want;
  }
}

// The cursor is stored as a byte offset but drawn at a cell. Column 0 is the border, so x is 1
// plus the width of the text before the cursor: 6 bytes of "编程" are 4 cells and give 5, and 5
// bytes of "📦x" are 2 + 1 cells and give 4. In a box 34 wide the inside is columns 1 to 32, which
// makes 32 the furthest the cursor goes.
TEST(FilterBar, SearchCursorFollowsTheTextWidth) {
  TuiApp app = make_ui_app();
  app.mode = InputMode::Search;
  struct Case {
    std::string text;
    std::size_t cursor;
    int x;
  };
  const std::vector<Case> cases = {
      {"", 0, 1},
      {"qwen", 4, 5},
      {"qwen", 2, 3},
      {"编程", 6, 5},
      {"📦x", 5, 4},
      // A text wider than the box scrolls: the cursor stays on its last column.
      {std::string(80, 'x') + "end", 83, 32},
      {std::string(40, 'x') + "编程", 46, 32},
      {"编程" + std::string(80, 'x'), 0, 1},
  };
  for (const Case& c : cases) {
    app.filters.search.text = c.text;
    app.filters.search.cursor = c.cursor;
    Frame f = render_frame(app, 120, 24);  // a search box 34 wide
    ASSERT_TRUE(f.cursor.has_value()) << c.text;
    const int row = testkit::bands_of(app, 120, 24).filter_bar.y + 1;
    EXPECT_EQ(*f.cursor, (Position{c.x, row})) << c.text;
    // What is left of the cursor is the end of the text before it.
    std::string before = c.text.substr(0, c.cursor);
    // Cuts off the left border by its size in bytes, since row_text returns a byte string.
    std::string shown = row_text(f.buffer, row).substr(std::string("│").size());
    // Takes at most the last 6 bytes before the cursor; the minimum keeps the subtraction from
    // wrapping below zero on shorter text. In these cases the cut falls between characters: 6
    // bytes are either six letters or two Chinese characters.
    std::string tail = before.substr(before.size() - std::min<std::size_t>(before.size(), 6));
    EXPECT_NE(shown.find(tail), std::string::npos) << c.text << "\n" << shown;
  }
  // Outside search mode the frame reports no cursor, so the terminal has none to show.
  app.mode = InputMode::Normal;
  EXPECT_EQ(render_frame(app, 120, 24).cursor, std::nullopt);
}

TEST(StatusBar, BadgeAndHelpPlaceholders) {
  TuiApp app = make_ui_app();
  struct Case {
    const char* label;
    std::function<void(TuiApp&)> setup;
    const char* badge;
    const char* help_part;
  };
  // The badge follows the mode, except that the comparison view has a badge of its own although
  // its mode is still the normal one; the detail view keeps the normal badge and changes only the
  // help.
  const std::vector<Case> cases = {
      // "r" asks again whatever was found; "i" and "d" need a runtime.
      {"no runtime", nullptr, "常规", "x:清除标记  r:刷新  P:提供商"},
      {"detail open", [](TuiApp& a) { a.view = View::Detail; }, "常规", "Enter:表格  /:搜索"},
      {"runtime found", [](TuiApp& a) { a.runtimes.llamacpp_available = true; }, "常规",
       "x:清除标记  i:已安装↑  d:下载  r:刷新  P:提供商"},
      {"installed first",
       [](TuiApp& a) {
         a.runtimes.ollama_available = true;
         a.installed_first = true;
       },
       "常规", "  i:全部  d:下载"},
      {"multi compare", [](TuiApp& a) { a.view = View::MultiCompare; }, "对比",
       " ←/→/hl:滚动  q/Esc:关闭"},
      {"visual without anchor", [](TuiApp& a) { a.mode = InputMode::Visual; }, "多选", "(已选 0)"},
      {"visual range",
       [](TuiApp& a) {
         // The range counts both ends and may run upwards: anchor 6 and cursor 2 give 6 - 2 + 1 =
         // 5. Without an anchor nothing is selected and the count is 0.
         a.mode = InputMode::Visual;
         a.visual_anchor = 6;
         a.selected = 2;
       },
       "多选", "(已选 5)"},
      {"column select on the memory column",
       [](TuiApp& a) {
         // The name in brackets is filled in from the column the cursor is on, as the next case
         // shows with the cursor left at its default.
         a.mode = InputMode::ColumnSelect;
         a.column_cursor = 9;
       },
       "单列过滤", "Enter:过滤列 [内存 %]"},
      {"column select on the model column", [](TuiApp& a) { a.mode = InputMode::ColumnSelect; },
       "单列过滤", "Enter:过滤列 [模型]"},
      {"search", [](TuiApp& a) { a.mode = InputMode::Search; }, "搜索", "Ctrl-U:清空"},
      {"params popup", [](TuiApp& a) { a.mode = InputMode::ParamsPopup; }, "参数过滤",
       "a:全选/反选"},
      {"picker", [](TuiApp& a) { a.mode = InputMode::DownloadPicker; }, "选择下载",
       "Enter:开始下载"},
  };
  for (const Case& c : cases) {
    // A fresh app per case keeps one setup from leaking into the next. The first case has a null
    // setup, and calling an empty std::function would throw, hence the test before the call.
    TuiApp a = make_ui_app();
    if (c.setup) c.setup(a);
    EXPECT_EQ(mode_badge(a), c.badge) << c.label;
    EXPECT_NE(mode_help(a).find(c.help_part), std::string::npos) << c.label << ": " << mode_help(a);
  }
}

// The hints' items, split where they are joined.
std::vector<std::string> hint_items(std::string_view text) {
  // Drops leading blanks, then cuts at each pair of blanks. A single blank stays inside its item,
  // so "Enter:过滤列 [模型]" comes back as one.
  std::vector<std::string> items;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // The body sets `at` before the step reads it. The step skips the item and its two blanks, or
  // the whole rest when no separator is left, which ends the loop.
  for (std::size_t at; !text.empty(); text.remove_prefix(at == text.npos ? text.size() : at + 2)) {
    at = text.find("  ");
    items.emplace_back(text.substr(0, at));
  }
  return items;
}

// At every width the hints are whole items of the mode's, never wider than
// the bar, the help key among them wherever it fits; where everything fits,
// the full text with the help key after it; narrower, the keys to leave
// and for help come first.
TEST(StatusBar, HintsAreWholeItemsWithTheHelpKeyAtEveryWidth) {
  // Each narrow_start is the exact text expected from a bar just wide enough for it, so it fixes
  // the order in which items are taken.
  struct Case {
    const char* label;
    InputMode mode;
    View view;
    const char* help;
    const char* narrow_start;
  };
  const Case cases[] = {
      {"table", InputMode::Normal, View::Table, "?:帮助",
       " q:退出  ?:帮助  ↑↓/jk:导航  Enter:详情"},
      {"multi compare", InputMode::Normal, View::MultiCompare, "?:帮助", " q/Esc:关闭  ?:帮助"},
      {"visual", InputMode::Visual, View::Table, "?:帮助", " Esc:退出  ?:帮助  ↑↓/jk:扩展选区"},
      {"search: \"?\" is typed there", InputMode::Search, View::Table, "F1:帮助",
       " Esc:完成  F1:帮助  输入搜索词"},
      {"plan", InputMode::PlanEdit, View::Plan, "?:帮助", " Esc:退出  ?:帮助  Tab/jk:切换字段"},
      {"popup", InputMode::QuantPopup, View::Table, "?:帮助", " Esc:离开  ?:帮助  ↑↓/jk:导航"},
  };
  for (const Case& c : cases) {
    TuiApp app = make_ui_app();
    app.mode = c.mode;
    app.view = c.view;
    // The help key is not part of mode_help; it is appended with the same two blanks that separate
    // the other items.
    const std::string full = mode_help(app) + "  " + c.help;
    std::vector<std::string> known = hint_items(full);
    // The badge is drawn with one blank on either side, hence the 2.
    const int badge = text_width(mode_badge(app)) + 2;
    const int fits = badge + text_width(full);
    EXPECT_EQ(mode_help_for_width(app, fits), full) << c.label;
    const std::string narrow = mode_help_for_width(app, badge + text_width(c.narrow_start));
    EXPECT_EQ(narrow, c.narrow_start) << c.label;
    // Runs from ten cells more than the full text needs down to zero, so it covers the spare room,
    // each step of dropping items, and bars narrower than the badge.
    for (int width = fits + 10; width >= 0; --width) {
      const std::string hints = mode_help_for_width(app, width);
      // Below the badge's own width the right side is `badge`, which leaves the hints no cell at
      // all: they must be empty.
      EXPECT_LE(badge + text_width(hints), std::max(width, badge)) << c.label << " at " << width;
      const std::vector<std::string> items = hint_items(hints);
      for (const std::string& item : items)
        EXPECT_NE(std::find(known.begin(), known.end(), item), known.end())
            << c.label << " at " << width << ": \"" << item << "\" is not a whole item";
      // The 1 is the blank in front of the hints. In the table the badge takes 4 + 2 cells and
      // "?:帮助" 6, so from 6 + 1 + 6 = 13 cells on the help key must be present.
      if (width >= badge + 1 + text_width(c.help)) {
        EXPECT_NE(std::find(items.begin(), items.end(), c.help), items.end())
            << c.label << " at " << width << ": " << hints;
      }
    }
  }
  TuiApp app = make_ui_app();
  // Searching backwards from position 0 can match only there, so this is a test for how the row
  // begins.
  EXPECT_EQ(row_text(render_frame(app, 80, 24).buffer, 23).rfind(" 常规  q:退出  ?:帮助  ", 0), 0u);
}

// A status message is drawn at the right end with a blank before it; the
// hints beside it stay whole and keep the help key, and a message too long
// for the bar gives way to it, cut where the cut shows.
TEST(StatusBar, AMessageHasItsOwnPlace) {
  struct Case {
    int width;
    std::string message;
    const char* shown_end;
  };
  // At 82 cells this message is wider than both bars it is used with, 60 and 30, so it has to be
  // cut in each.
  const std::string warning =
      "Warning: could not parse --memory value 'abc', the detected memory "
      "is used instead";
  const Case cases[] = {
      {200, "Marked 'beta/Coder-7B' for compare", " Marked 'beta/Coder-7B' for compare "},
      {80, "Marked 'beta/Coder-7B' for compare", " Marked 'beta/Coder-7B' for compare "},
      {60, warning, "… "},
      {30, warning, "… "},
  };
  for (const Case& c : cases) {
    TuiApp app = make_ui_app();
    app.status_message = c.message;
    const std::string bar = row_text(render_frame(app, c.width, 24).buffer, 23);
    EXPECT_EQ(bar.substr(bar.size() - std::string(c.shown_end).size()), c.shown_end)
        << c.width << ": " << bar;
    // Skips the badge by its bytes; what remains begins with the blank before the first hint.
    const std::string hints = bar.substr(std::string(" 常规 ").size());
    // Items are two blanks apart, so three in a row can only come after the last one. Cutting
    // there keeps the message out of the items checked below.
    const std::size_t gap = hints.find("   ");  // the hints end before it
    ASSERT_NE(gap, std::string::npos) << bar;
    std::vector<std::string> items = hint_items(hints.substr(0, gap));
    EXPECT_NE(std::find(items.begin(), items.end(), "?:帮助"), items.end())
        << c.width << ": " << bar;
    // A shortened item would not be found in the mode's full text; the help key is allowed
    // separately because that text does not contain it.
    for (const std::string& item : items)
      EXPECT_TRUE(item == "?:帮助" || mode_help(app).find(item) != std::string::npos)
          << c.width << ": \"" << item << "\" is cut";
  }
}

TEST(StatusBar, MessageWidthIsCountedInCells) {
  TuiApp app = make_ui_app();
  app.status_message = "已刷新";  // 6 cells, 9 bytes
  Frame f = render_frame(app, 100, 24);
  const std::string bar = row_text(f.buffer, 23);
  // Both sizes are in bytes here, which suits comparing the end of a string. The place is checked
  // in cells below: 100 - 8 = 92, where counting bytes would give 100 - 11 = 89.
  EXPECT_EQ(bar.substr(bar.size() - std::string(" 已刷新 ").size()), " 已刷新 ");
  // The message part is 8 cells wide.
  EXPECT_EQ(find_text(f.buffer, " 已刷新 ")->x, 100 - 8);
}

// Names the table cuts stay told apart: the owner goes first, then the
// middle of the name, never its end.
TEST(ModelTable, NamesInTheirWidthKeepWhatTellsThemApart) {
  struct Case {
    const char* name;
    int width;
    const char* want;
  };
  // In 23 cells "CodeLlama-13b-hf" (16) and the slash leave 6 for the owner, "meta-…"; in 20 only
  // 3 are left and the owner goes. A name still too long gives one cell to "…" and splits the rest
  // about 1 to 2: 22 cells become 7 + 15, 9 become 3 + 6. In 12 cells the shares are 3 and 8, but
  // wide characters are not halved, so 2 and 7 are used.
  const Case cases[] = {
      {"meta-llama/CodeLlama-13b-hf", 27, "meta-llama/CodeLlama-13b-hf"},
      {"meta-llama/CodeLlama-13b-hf", 23, "meta-…/CodeLlama-13b-hf"},
      {"meta-llama/CodeLlama-13b-hf", 20, "CodeLlama-13b-hf"},  // "me…/" would say little
      {"meta-llama/CodeLlama-13b-Instruct-hf", 23, "CodeLla…13b-Instruct-hf"},
      {"meta-llama/CodeLlama-13b-Python-hf", 23, "CodeLlama-13b-Python-hf"},
      {"NousResearch/Nous-Hermes-2-Mixtral-8x7B-DPO", 23, "Nous-He…ixtral-8x7B-DPO"},
      {"NousResearch/Nous-Hermes-2-Mixtral-8x7B-SFT", 23, "Nous-He…ixtral-8x7B-SFT"},
      {"no-owner-but-a-long-name-v2", 10, "no-…ame-v2"},
      {"某公司/中文模型名称很长很长-v2", 12, "中…很长-v2"},  // wide characters count twice
      {"a/b", 1, "…"},
  };
  for (const Case& c : cases) {
    const std::string got = model_name_in_width(c.name, c.width);
    EXPECT_EQ(got, c.want) << c.name << " in " << c.width;
    EXPECT_LE(text_width(got), c.width) << c.name;
  }
}

// A filter appears in the title as checked/total as soon as one of its entries is off, and not at
// all while everything is checked.
TEST(ModelTable, FiltersWithoutABoxShowInTheTitle) {
  TuiApp app = make_ui_app();
  EXPECT_EQ(table_title(app), " 模型 (10/10) ");
  app.filters.quants.checked[0] = false;
  app.filters.param_buckets.checked.assign(6, false);
  app.filters.param_buckets.checked[2] = true;
  // The title counts the filtered list, so it must be rebuilt before the number of shown models is
  // compared.
  apply_filters(app);
  EXPECT_EQ(table_title(app),
            fmt::format(" 模型 ({}/10)  量化 {}/{}  参数 1/6 ", app.filtered.size(),
                        app.filters.quants.checked.size() - 1, app.filters.quants.checked.size()));
  // The list is not rebuilt here: the title reads the checkboxes directly, and only the place of
  // the new item, between quantization and parameters, is looked at.
  app.filters.run_modes.checked[3] = false;
  EXPECT_NE(table_title(app).find("  模式 3/4  参数"), std::string::npos) << table_title(app);
}

TEST(ModelTable, HeaderLabelsAndSortArrowsFitTheirColumns) {
  // Starts at 1 because column 0 is the marker column and has no label.
  for (std::size_t c = 1; c < kTableColumns.size(); ++c) {
    const TableColumn& col = kTableColumns[c];
    // Sortable columns need room for the arrow even while another column is sorted, since widths
    // do not change with the sort.
    const int need = text_width(col.label) + (col.sort ? text_width(" ▼") : 0);
    EXPECT_GE(col.width, need) << col.label;
  }
}

TEST(ModelTable, NarrowTablesKeepTheDecidingColumnsAndMarkCutNames) {
  TuiApp app = make_ui_app();
  for (int width : {80, 100, 120}) {
    Frame f = render_frame(app, width, 24);
    const std::string header = row_with(f.buffer, "安装  模型");
    // These columns have to survive even at 80 cells, where others are left out whole.
    for (const char* label : {"模型", "评分", "tok/s*", "模式", "显存 %", "匹配"})
      EXPECT_NE(header.find(label), std::string::npos) << width << ": " << label;
    // A cut name keeps its end: the variants differ there.
    EXPECT_NE(row_with(f.buffer, " Llama-3…Vision-Instruct "), "") << width;
    // Nothing reads as another value: whole values only ("Q5_K" never stands for "Q5_K_M").
    const std::string row = row_with(f.buffer, "DeepSeek-V3");
    // The blanks around the values are part of the check: a number cut short or run into its
    // neighbour would not match.
    EXPECT_NE(row.find(" 53 "), std::string::npos) << row;
    EXPECT_NE(row.find(" 4555% "), std::string::npos) << row;
  }
}

TEST(FilterBar, BoxesShrinkToTheirContentsInsteadOfVanishing) {
  TuiApp app = make_ui_app();
  struct Case {
    int width;
    std::vector<const char*> titles;
  };
  const Case cases[] = {
      {156,
       {" 提供商 (P) ", " 用途 (U) ", " 能力 (C) ", " 排序 [s] ", " 匹配 [f] ", " 可用 [a] ",
        " 主题 [t] "}},
      {120,
       {" 提供商 (P) ", " 用途 (U) ", " 能力 (C) ", " 排序 [s] ", " 匹配 [f] ", " 可用 [a] ",
        " 主题 [t] "}},
      {80, {" 提供商 ", " 用途 ", " 能力 ", " 排序 ", " 匹配 ", " 可用 ", " 主题 "}},
  };
  // The longest contents are chosen on purpose: if these fit at 80 cells, shorter ones do too. At
  // that width the titles give up their key hints, " 提供商 (P) " becoming " 提供商 ", and the values
  // stay whole.
  app.theme = Theme::Solarized;  // the widest theme name
  app.filters.fit = FitFilter::TooTight;
  for (const Case& c : cases) {
    Frame f = render_frame(app, c.width, 24);
    for (const char* title : c.titles)
      EXPECT_TRUE(find_text(f.buffer, title).has_value()) << c.width << ": " << title;
    const int bar = testkit::bands_of(app, c.width, 24).filter_bar.y;
    const std::string contents = row_text(f.buffer, bar + 1);
    EXPECT_NE(contents.find("内存不足"), std::string::npos) << contents;
    EXPECT_NE(contents.find(" Solarized"), std::string::npos) << contents;
    // The search box is the first in the bar and keeps its title at column 0 at the narrowest
    // width too.
    EXPECT_EQ(row_text(f.buffer, bar).rfind("┌ 搜索 ", 0), 0u);
  }
}

TEST(StatusBar, MessageTakesItsWidthAtTheRight) {
  const ThemeColors& colors = theme_colors(Theme::Default);
  TuiApp app = make_ui_app();
  app.status_message = "Cleared compare mark";
  Frame f = render_frame(app, 120, 24);
  std::string bar = row_text(f.buffer, 23);
  const std::string shown = " Cleared compare mark ";
  EXPECT_EQ(bar.substr(bar.size() - shown.size()), shown);
  // The message is 20 cells plus a blank at each end, 22 in all, so it starts at column 98 and its
  // first letter is at 99 = 120 - 21.
  EXPECT_EQ(f.buffer.cell(120 - 21, 23)->fg, colors.good);

  app.transfer.task = testkit::scripted_transfer().start.value();
  // 42.6 is rounded to 43. The suffix makes the part 28 cells wide, which moves the first letter
  // to 120 - 27 = 93, and the colour changes from good to warning.
  app.transfer.progress = 42.6;
  f = render_frame(app, 120, 24);
  bar = row_text(f.buffer, 23);
  const std::string with_progress = " Cleared compare mark [43%] ";
  EXPECT_EQ(bar.substr(bar.size() - with_progress.size()), with_progress);
  EXPECT_EQ(f.buffer.cell(120 - 27, 23)->fg, colors.warning);

  // A message wider than the screen leaves the badge part its minimum of 20 cells.
  app.status_message = std::string(300, 'm');
  f = render_frame(app, 80, 24);
  // Eight bytes are the badge with its blanks: two of them and two characters of three bytes each.
  EXPECT_EQ(row_text(f.buffer, 23).substr(0, 8), " 常规 ");
}

TEST(Popups, ALongListScrollsToKeepTheCursorOnTheLastRow) {
  TuiApp app = make_ui_app();
  app.mode = InputMode::ProviderPopup;
  // Seven providers are one more than the popup can show, so just the last cursor position makes
  // it scroll.
  ASSERT_EQ(app.filters.providers.values.size(), 7u);
  // A 12-row screen caps the popup at 8 rows: 6 items show.
  for (std::size_t cursor = 0; cursor < 7; ++cursor) {
    app.filters.providers.cursor = cursor;
    Frame f = render_frame(app, 100, 12);
    auto top = find_text(f.buffer, " 提供商 (7/7) ");
    ASSERT_TRUE(top.has_value());
    // Up to cursor 5 the list starts at its first item; at 6 it starts at 6 - 5 = 1.
    std::size_t first = cursor < 6 ? 0 : cursor - 5;
    std::string first_row = row_text(f.buffer, top->y + 1);
    EXPECT_NE(first_row.find(" [x] " + app.filters.providers.values[first] + " "),
              std::string::npos)
        << cursor << ": " << first_row;
    auto cursor_at = find_text(f.buffer, " [x] " + app.filters.providers.values[cursor] + " ");
    ASSERT_TRUE(cursor_at.has_value());
    // The match begins at the blank before the checkbox, so this also shows that the highlight
    // covers the row from its left edge.
    EXPECT_EQ(f.buffer.cell(cursor_at->x, cursor_at->y)->bg, theme_colors(app.theme).highlight_bg);
    if (cursor >= 6) {
      EXPECT_EQ(cursor_at->y, top->y + 6) << "on the last visible row";
    }
  }
}

TEST(Popups, SizeAndPlaceFollowTheLongestLabel) {
  TuiApp app = make_ui_app();
  app.mode = InputMode::ParamsPopup;
  Frame f = render_frame(app, 100, 30);
  // "14-30B" and the like take 6 + 10 = 16 cells, but the title " 参数规模 (6/6) "
  // takes 16 and its corners 2 more: 18 wide; 6 items + 2 = 8 high.
  auto top = find_text(f.buffer, "┌ 参数规模 (6/6) ┐");
  ASSERT_TRUE(top.has_value());
  // Centring gives (100 - 18) / 2 = 41 and (30 - 8) / 2 = 11, so the bottom border is on row 11 +
  // 7 = 18.
  EXPECT_EQ(*top, (Position{(100 - 18) / 2, (30 - 8) / 2}));
  EXPECT_EQ(f.buffer.cell(top->x, top->y + 7)->symbol, "└");

  // Labels are measured in cells: "多模态" is 6 cells (9 bytes) and makes the popup 16 wide.
  app.mode = InputMode::UseCasePopup;
  f = render_frame(app, 100, 30);
  top = find_text(f.buffer, "┌ 用途 (6/6) ─");
  ASSERT_TRUE(top.has_value());
  // In a popup 16 wide the right corner is 15 cells from the left one. Counting the label's 9
  // bytes instead would make it 19 wide.
  EXPECT_EQ(f.buffer.cell(top->x + 15, top->y)->symbol, "┐");

  app.mode = InputMode::ParamsPopup;
  // Values, labels and checked flags are parallel lists and have to be emptied together.
  app.filters.param_buckets.values.clear();
  app.filters.param_buckets.labels.clear();
  app.filters.param_buckets.checked.clear();
  f = render_frame(app, 100, 30);
  top = find_text(f.buffer, "┌ 参数规模");
  ASSERT_TRUE(top.has_value()) << "an empty list still gets a 20-wide popup";
  // With no items the popup is only its two borders, 2 rows high: (100 - 20) / 2 = 40 and (30 - 2)
  // / 2 = 14, with the right corner at 40 + 19 = 59.
  EXPECT_EQ(*top, (Position{40, 14}));
  EXPECT_EQ(f.buffer.cell(59, 14)->symbol, "┐");
}

}  // namespace
}  // namespace vantor
