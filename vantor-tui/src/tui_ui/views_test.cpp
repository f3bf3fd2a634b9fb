/*
 * Checks the detail, compare and plan views, for the most part through whole rendered frames: a
 * test builds an app state, picks a row and a view, renders at a fixed size and looks for text,
 * borders or cell colours in the buffer. Edits to a fit have to come before the render, because
 * the frame shows the state of that moment. `app.selected` is a row of `app.filtered`, while the
 * values in `app.filtered` and `app.compare_rows` are indexes into `app.fits`. The text positions
 * are counted in cells, so a Chinese character takes two.
 */
#include "tui_ui/views.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gguf/memory_figures.hpp"
#include "gguf_shapes.hpp"
#include "golden_frames.hpp"
#include "kept_models.hpp"
#include "models/quantization.hpp"
#include "tui_ui/frame.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

using testkit::make_ui_app;
using testkit::row_of;
using testkit::with_model;

// Gives the whole row in which `text` was found, or an empty string when it is nowhere. Comparing
// the result with "" is therefore a test for presence, and a further find() in an empty row simply
// reports npos.
std::string row_with(const CellBuffer& buf, std::string_view text) {
  auto at = find_text(buf, text);
  return at ? row_text(buf, at->y) : std::string();
}

// Goes from name to row to fit through `app.filtered`, so the model has to pass the current
// filters. The result is a reference into `app.fits`: an edit through it reaches the next render
// of the same app, but not of a copy made earlier.
FitResult& fit_named(TuiApp& app, const std::string& name) {
  return app.fits[app.filtered[row_of(app, name)]];
}

// The row is looked up after the app is made, since `selected` counts rows of its filtered list.
// The state comes back by value, so a test can change its own copy before it renders.
TuiApp detail_of(const std::string& name, RuntimeStatus runtimes = testkit::no_runtimes()) {
  TuiApp app = make_ui_app(std::move(runtimes));
  app.selected = row_of(app, name);
  app.view = View::Detail;
  return app;
}

// The view is one box over the whole width unless there is something for a right panel. Notes
// alone title that panel differently from sources, with or without notes.
TEST(DetailView, SplitsOnlyForSourcesOrNotes) {
  struct Case {
    const char* label;
    bool sources;
    bool notes;
    const char* right_title;  // nullptr: whole width
  };
  const Case cases[] = {
      {"neither", false, false, nullptr},
      {"notes only", false, true, " 备注 "},
      {"sources only", true, false, " 📦 下载与备注 "},
      {"both", true, true, " 📦 下载与备注 "},
  };
  for (const Case& c : cases) {
    TuiApp app = detail_of("Qwen/Qwen2.5-Coder-7B-Instruct");
    FitResult& f = fit_named(app, "Qwen/Qwen2.5-Coder-7B-Instruct");
    // Cases with notes keep those the fit already has, so the test state must give this model at
    // least one note. Likewise it must have no GGUF sources of its own, or the first two cases
    // would show a right panel.
    if (!c.notes) f.notes.clear();
    if (c.sources) {
      f = with_model(f, [](CatalogModel& m) {
        m.gguf_sources = {{"someone/Qwen2.5-Coder-7B-Instruct-GGUF", "someone"}};
      });
    }
    Frame frame = render_frame(app, 120, 50);
    // The first row of the main area carries the top borders, so corners and panel titles are both
    // looked for there.
    const int top = testkit::bands_of(app, 120, 50).main.y;
    const std::string title_row = row_text(frame.buffer, top);
    if (c.right_title == nullptr) {
      // Cell 119 is the last of 120. A corner there fits a split view too, so the next check rules
      // out two boxes that meet.
      EXPECT_EQ(frame.buffer.cell(119, top)->symbol, "┐") << c.label;
      EXPECT_EQ(title_row.find("┐┌"), std::string::npos) << c.label;
      continue;
    }
    // 55 % of 120 is 66 cells for the left panel.
    EXPECT_EQ(frame.buffer.cell(65, top)->symbol, "┐") << c.label;
    EXPECT_EQ(frame.buffer.cell(66, top)->symbol, "┌") << c.label;
    EXPECT_NE(title_row.find(c.right_title), std::string::npos) << c.label << title_row;
    // The section headings are checked apart from the title, because the title is the same for
    // sources alone and for sources with notes.
    EXPECT_EQ(find_text(frame.buffer, "── GGUF 下载 ──").has_value(), c.sources) << c.label;
    EXPECT_EQ(find_text(frame.buffer, "── 备注 ──").has_value(), c.notes) << c.label;
  }
}

// At every width the detail view cuts nothing unseen: values wrap under
// their labels, a provider as long as its column keeps a blank before its
// address, the command to copy stays whole on its lines, and J scrolls both
// panels as far as each has lines.
TEST(DetailView, NothingIsCutAtAnyWidth) {
  const std::string name = "mistralai/Mixtral-8x7B-Instruct-v0.1";
  for (auto [width, height] : {std::pair{60, 16}, std::pair{80, 24}, std::pair{100, 30},
                               std::pair{120, 40}, std::pair{160, 45}}) {
    TuiApp app = detail_of(name);
    FitResult& f = fit_named(app, name);
    f = with_model(f, [](CatalogModel& m) {
      m.gguf_sources.push_back(
          {"lmstudio-community/Mixtral-8x7B-Instruct-v0.1-GGUF", "lmstudio-community"});
    });
    f.notes.push_back(
        "A note long enough to need more than one line at any width below two "
        "hundred cells, which it wraps at its blanks instead of losing its end");
    const std::string repo_line = "    TheBloke/Mixtral-8x7B-Instruct-v0.1-GGUF \\";
    std::string seen;
    // Taken after the source and the note were added, because the limit depends on the number of
    // lines and on how they wrap at this size. The loop includes `last` itself, so even a limit of
    // 0 renders one frame.
    const std::size_t last = frame_viewport(app, width, height).detail_scroll_max;
    for (app.detail_scroll = 0; app.detail_scroll <= last; ++app.detail_scroll) {
      const CellBuffer frame = render_frame(app, width, height).buffer;
      seen += buffer_to_text(frame) + "\n";
    }
    // The search runs over the text of all scroll positions together, so it does not matter on
    // which of them a line comes into view. The trailing backslash in `repo_line` shows that the
    // line was kept up to its very end.
    EXPECT_NE(seen.find(repo_line), std::string::npos) << width;
    EXPECT_NE(seen.find("    --quant " + f.best_quant), std::string::npos) << width;
    EXPECT_NE(seen.find("最佳量化:     " + f.best_quant + " "), std::string::npos) << width;
    // These two belong together: the provider fills its column, and exactly this case would run
    // into the address if the blank were part of the padding.
    EXPECT_NE(seen.find("lmstudio-community hf.co/"), std::string::npos) << width;
    EXPECT_EQ(seen.find("lmstudio-communityhf.co"), std::string::npos) << width;
    // The note's last words, on whichever line its wrapping left them.
    EXPECT_NE(seen.find("its end "), std::string::npos) << width << "\n" << seen;
    EXPECT_NE(seen.find("Baseline estimated speed:"), std::string::npos) << width;
    EXPECT_NE(seen.find("Mem Usage:"), std::string::npos) << width;
  }
  // Narrower than the command: its lines are cut where the cut shows, never
  // broken into pieces that would not paste.
  TuiApp app = detail_of(name);
  std::string seen;
  const std::size_t last = frame_viewport(app, 40, 24).detail_scroll_max;
  for (app.detail_scroll = 0; app.detail_scroll <= last; ++app.detail_scroll)
    seen += buffer_to_text(render_frame(app, 40, 24).buffer) + "\n";
  // One border cell, four blanks, 33 characters of the name and the "…" make 39 cells, which
  // leaves the 40th for the right border.
  EXPECT_NE(seen.find("│    TheBloke/Mixtral-8x7B-Instruct-v0…"), std::string::npos) << seen;
  // The end of the repository line must not turn up on a line of its own, as it would if the
  // command were wrapped like a value.
  EXPECT_EQ(seen.find("GGUF \\"), std::string::npos) << seen;
}

// Only the strategy line depends on the run mode. The heading and the expert counts describe the
// model and have to stay in all four modes.
TEST(DetailView, MoeSectionFollowsTheRunMode) {
  struct Case {
    RunMode mode;
    const char* strategy;  // nullptr: no strategy line
  };
  const Case cases[] = {
      {RunMode::MoeOffload, "专家卸载 (激活的在显存，未激活的在内存)"},
      {RunMode::Gpu, "所有专家加载到显存 (最优)"},
      {RunMode::CpuOffload, nullptr},
      {RunMode::CpuOnly, nullptr},
  };
  for (const Case& c : cases) {
    TuiApp app = detail_of("mistralai/Mixtral-8x7B-Instruct-v0.1");
    // Set directly on the fit, with no new analysis, so the other figures stay as they were and a
    // change in the section comes from the mode alone.
    fit_named(app, "mistralai/Mixtral-8x7B-Instruct-v0.1").run_mode = c.mode;
    Frame f = render_frame(app, 160, 60);
    EXPECT_NE(row_with(f.buffer, "── MoE 架构 ──"), "");
    EXPECT_NE(row_with(f.buffer, "  专家网络:    2 激活 / 8 总共 (每 token)"), "");
    // Looks for the label and not for one of the two texts, so that a strategy line with some
    // other wording would be noticed in the CPU modes as well.
    EXPECT_EQ(find_text(f.buffer, "执行策略").has_value(), c.strategy != nullptr);
    if (c.strategy != nullptr) {
      EXPECT_NE(row_with(f.buffer, c.strategy), "");
    }
  }

  TuiApp dense = detail_of("Qwen/Qwen2.5-Coder-7B-Instruct");
  Frame f = render_frame(dense, 160, 60);
  EXPECT_EQ(find_text(f.buffer, "MoE 架构"), std::nullopt) << "a dense model has no MoE section";
  EXPECT_NE(row_with(f.buffer, "── 系统匹配 ──"), "");
}

// A line whose figure is absent is left out whole, not printed with a zero or a blank. The heading
// stays even when the figures under it are gone.
TEST(DetailView, MoeLinesNeedTheirFigures) {
  TuiApp app = detail_of("mistralai/Mixtral-8x7B-Instruct-v0.1");
  FitResult& f = fit_named(app, "mistralai/Mixtral-8x7B-Instruct-v0.1");
  f = with_model(f, [](CatalogModel& m) {
    m.active_experts.reset();
    m.active_parameters.reset();
  });
  f.moe_offloaded_gb.reset();
  f.active_vram_gb.reset();
  Frame frame = render_frame(app, 160, 60);
  EXPECT_NE(row_with(frame.buffer, "── MoE 架构 ──"), "");
  for (const char* absent : {"专家网络", "激活显存", "卸载内存"}) {
    EXPECT_EQ(find_text(frame.buffer, absent), std::nullopt) << absent;
  }
}

TEST(DetailView, InstallState) {
  // `any_runtime` sets only the llama.cpp flag. It decides between the last two cases, where
  // nothing is installed: with a runtime the row offers the download key, without one it says that
  // none was detected.
  auto runtimes = [](NameSet ollama, NameSet gguf, bool any_runtime) {
    RuntimeStatus s = testkit::no_runtimes();
    s.ollama_installed = std::move(ollama);
    s.gguf_installed = std::move(gguf);
    s.llamacpp_available = any_runtime;
    return s;
  };
  struct Case {
    const char* label;
    RuntimeStatus status;
    const char* want;
  };
  // The installed names are written in several ways: an Ollama tag with or without its variant,
  // and a GGUF name with or without vendor prefix and quantization. All of them have to be
  // recognised as the same catalog model. The "Ollama only" case also shows that the mark does not
  // need the llama.cpp flag.
  const std::vector<Case> cases = {
      {"Ollama and GGUF", runtimes({"llama3.1:8b"}, {"meta-llama-3.1-8b-instruct-q4_k_m"}, true),
       "  已安装:      ✓ Ollama  ✓ llama.cpp"},
      {"Ollama only", runtimes({"llama3.1:8b-instruct-q8_0"}, {}, false),
       "  已安装:      ✓ Ollama"},
      {"GGUF only", runtimes({}, {"llama-3.1-8b-instruct"}, true), "  已安装:      ✓ llama.cpp"},
      {"nowhere, runtime found", runtimes({}, {}, true), "  已安装:      ✗ 否  (按 d 下载)"},
      {"nowhere, no runtime", runtimes({}, {}, false), "  已安装:      - 未检测到运行时"},
  };
  for (const Case& c : cases) {
    TuiApp app = detail_of("meta-llama/Llama-3.1-8B-Instruct", c.status);
    Frame f = render_frame(app, 160, 60);
    std::string row = row_with(f.buffer, "已安装:");
    EXPECT_NE(row.find(std::string(c.want) + "  "), std::string::npos) << c.label << ": " << row;
  }
  TuiApp app = make_ui_app();
  app.runtimes.mlx_installed = {"llama-3.1-8b-instruct"};
  // Calls the text function directly and compares the whole string, so a mark for a second runtime
  // would fail here.
  EXPECT_EQ(install_state_text(app, *fit_named(app, "meta-llama/Llama-3.1-8B-Instruct").model),
            "✓ MLX");
}

TEST(DetailView, MinimumVramNoteDescribesTheMachine) {
  // Without a GPU the list is emptied first, so the loop has nothing to change and the other two
  // arguments have no effect.
  auto machine = [](bool gpu, bool unified, std::optional<double> vram) {
    SystemProfile s = testkit::ui_machine();
    if (!gpu) s.gpus.clear();
    for (GpuInfo& g : s.gpus) {
      g.unified_memory = unified;
      g.vram_gb = vram;
    }
    return s;
  };
  struct Case {
    SystemProfile system;
    const char* note;
  };
  // Shared memory of unknown size drops the figure from the note, while a separate GPU of unknown
  // size says "unknown". The two must not be merged into one wording.
  const std::vector<Case> cases = {
      {machine(false, false, std::nullopt), "  (no GPU)"},
      {machine(true, true, 64.0), "  (shared: 64.0 GB)"},
      {machine(true, true, std::nullopt), "  (shared memory)"},
      {machine(true, false, 24.0), "  (system: 24.0 GB)"},
      {machine(true, false, std::nullopt), "  (system: unknown)"},
  };
  for (const Case& c : cases) {
    TuiApp app = detail_of("Qwen/Qwen2.5-Coder-7B-Instruct");
    // Replaced after the fits were made, and nothing is analysed again. The 4.6 GB is the model's
    // own figure and stays the same in all cases; only the note after it follows the machine.
    app.system = c.system;
    Frame f = render_frame(app, 160, 60);
    std::string row = row_with(f.buffer, "Min VRAM:");
    EXPECT_NE(row.find(std::string("  Min VRAM:    4.6 GB") + c.note + " "), std::string::npos)
        << row;
  }
  TuiApp app = detail_of("Qwen/Qwen2.5-Coder-7B-Instruct");
  FitResult& fit = fit_named(app, "Qwen/Qwen2.5-Coder-7B-Instruct");
  // With no minimum in the catalog the line goes away altogether, including its note about the
  // machine.
  fit = with_model(fit, [](CatalogModel& m) { m.min_vram_gb.reset(); });
  EXPECT_EQ(find_text(render_frame(app, 160, 60).buffer, "Min VRAM"), std::nullopt);
}

// The figures of a Qwen2.5 7B file as the reader works them out, beside the
// catalog estimate of `model` at the same context.
InstalledFigures qwen_file_figures(const TuiApp& app, const CatalogModel& model) {
  // The header is built in memory and parsed from there, so the path given as `source` below is
  // only text for the view to show and no such file has to exist.
  const std::string header = testkit::shape_writer(testkit::qwen25_7b()).header();
  auto gguf = parse_gguf(header);
  EXPECT_TRUE(gguf) << gguf.message();
  auto shape = model_shape(*gguf);
  EXPECT_TRUE(shape) << shape.message();
  InstalledFigures in;
  in.source = "/models/Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf";
  in.figures = work_out_figures(*shape, app.system, model.context_length, CacheType::F16);
  in.catalog_quantization = *shape->quantization;
  // Uses the quantization from the header and the same context length as the figures above, so
  // that the ratio the view prints compares like with like.
  in.catalog_estimate_gb = estimate_memory_gb(model, in.catalog_quantization, model.context_length);
  // Moved last, because the figures and the quantization above are still read from `*shape`.
  in.shape = std::move(*shape);
  return in;
}

// A read can be underway, done, failed, or have found no file. The first is a name in `pending`,
// the others are entries in `read`. The kind of the error matters: a general error is shown with
// its message, while NotFound hides the section as if there were nothing to say.
TEST(DetailView, FileFiguresOfAnInstalledModelBesideTheEstimate) {
  const std::string name = "Qwen/Qwen2.5-Coder-7B-Instruct";
  const std::string heading = "── 文件实测 (GGUF 文件头, 精确值) ──";
  struct Case {
    const char* label;
    std::optional<Result<InstalledFigures>> read;  // absent: the read is underway
    std::vector<std::string> shown;                // empty: no section at all
  };
  TuiApp base = detail_of(name);
  const CatalogModel& model = *fit_named(base, name).model;
  const InstalledFigures in = qwen_file_figures(base, model);
  const ModelFigures& f = in.figures;
  // The expected lines are formatted from the same figures the view is given, so this checks the
  // wording, units and rounding and not the arithmetic behind the figures.
  const std::vector<Case> cases = {
      {"read",
       Result<InstalledFigures>(in),
       {heading, "  文件:        /models/Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf",
        fmt::format("  内存:        {:.2f} GB  @ {} tokens, f16 缓存",
                    f.memory_bytes / kBytesPerGiB, model.context_length),
        fmt::format("  目录估算:    {:.2f} GB  (Q4_K_M; 实测 / 估算 = {:.2f})",
                    in.catalog_estimate_gb, f.memory_bytes / kBytesPerGiB / in.catalog_estimate_gb),
        fmt::format("  KV 缓存/tok: f16 {:.1f} KB", f.kv_bytes_per_token[0] / 1024.0),
        fmt::format("  GPU 层数:    {} / 28", f.gpu_layers)}},
      {"reading", std::nullopt, {heading, "  读取文件头中..."}},
      {"unreadable",
       Result<InstalledFigures>(make_error("GGUF header: unknown version 9")),
       {heading, "  无法读取:    GGUF header: unknown version 9"}},
      {"no file", Result<InstalledFigures>(make_error("not installed", ErrorKind::NotFound)), {}},
  };
  for (const Case& c : cases) {
    TuiApp app = detail_of(name);
    if (c.read)
      app.background.file_figures.read.insert_or_assign(name, *c.read);
    else
      app.background.file_figures.pending.insert(name);
    const Frame frame = render_frame(app, 160, 70);
    EXPECT_EQ(find_text(frame.buffer, "文件实测").has_value(), !c.shown.empty()) << c.label;
    for (const std::string& text : c.shown)
      EXPECT_NE(row_with(frame.buffer, text), "") << c.label << ": " << text;
    // The catalog's own figures stay as they were.
    EXPECT_NE(row_with(frame.buffer, "  Rec RAM:     "), "") << c.label;
  }

  // On a small screen the section is reached by scrolling ("J"), as far as its last line.
  TuiApp app = detail_of(name);
  // Measured before the result is stored, while the section is still absent, to have a limit to
  // compare with.
  const std::size_t without = frame_viewport(app, 80, 24).detail_scroll_max;
  app.background.file_figures.read.insert_or_assign(name, Result<InstalledFigures>(in));
  const std::size_t with = frame_viewport(app, 80, 24).detail_scroll_max;
  EXPECT_GE(with, without + 9) << "nine lines, some of them wrapped";
  app.detail_scroll = with;
  EXPECT_NE(row_with(render_frame(app, 80, 24).buffer, "  GPU 层数:"), "");
}

TEST(DetailView, NoRowSelected) {
  TuiApp app = make_ui_app();
  // Setting the text alone changes nothing in the list. apply_filters has to run to empty
  // `app.filtered`, and only then is there no row for the cursor.
  app.filters.search.text = "nothing matches";
  apply_filters(app);
  app.view = View::Detail;
  EXPECT_TRUE(find_text(render_frame(app, 120, 30).buffer, " 未选择模型 ").has_value());
}

// The arrow gives the direction of the number and `better` gives the verdict, and the two part
// ways for utilization: from 50.0 to 46.8 the arrow points down and the result is better. No
// change counts as better for every kind tested here.
TEST(CompareView, DifferencesMarkersAndVerdicts) {
  struct Case {
    const char* label;
    Difference got;
    const char* text;
    bool better;
  };
  // Context lengths are unsigned, yet the difference has to come out signed: 4096 - 32768 must
  // give -28672, where plain 32-bit unsigned subtraction would wrap to 4294938624. A score change
  // of 0.04 falls within the dead band and shows "=", while one of 0.1 already counts.
  const std::vector<Case> cases = {
      {"utilization 3.2 lower", utilization_difference(50.0, 46.8), " (-3.2%) ↓", true},
      {"utilization higher", utilization_difference(40.0, 41.0), " (+1.0%) ↑", false},
      {"utilization equal", utilization_difference(40.0, 40.0), " (+0.0%) =", true},
      {"equal context", context_difference(4096, 4096), " (+0) =", true},
      {"shorter context", context_difference(32768, 4096), " (-28672) ↓", false},
      {"longer context", context_difference(4096, 8192), " (+4096) ↑", true},
      {"score within the dead band", score_difference(80.0, 80.04), " (+0.0) =", true},
      {"score lower", score_difference(80.0, 79.9), " (-0.1) ↓", false},
      {"speed higher", tps_difference(20.0, 30.5), " (+10.5) ↑", true},
      {"speed lower", tps_difference(30.5, 20.0), " (-10.5) ↓", false},
      {"parameters larger", params_difference(7.0, 7.4), " (+0.40B) ↑", true},
      {"parameters nearly equal", params_difference(7.0, 7.005), " (+0.00B) =", true},
      {"parameters smaller", params_difference(8.0, 7.6), " (-0.40B) ↓", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.text, c.text) << c.label;
    EXPECT_EQ(c.got.better, c.better) << c.label;
  }
}

TEST(CompareView, RightColumnShowsDifferencesInTheirColours) {
  const ThemeColors& colors = theme_colors(Theme::Default);
  TuiApp app = make_ui_app();
  // The marked model is the base and the one under the cursor is the other, so the differences
  // read as gemma minus Llama.
  app.marked = fit_named(app, "meta-llama/Llama-3.1-8B-Instruct").model;
  app.selected = row_of(app, "google/gemma-2-2b-it");
  app.view = View::Compare;
  FitResult& base = fit_named(app, "meta-llama/Llama-3.1-8B-Instruct");
  FitResult& other = fit_named(app, "google/gemma-2-2b-it");
  // Both figures are derived from the base, so the expected "-3.2%" and "+0" hold whatever values
  // the test state gives the two models.
  other.utilization_pct = base.utilization_pct - 3.2;
  other =
      with_model(other, [&](CatalogModel& m) { m.context_length = base.model->context_length; });
  Frame f = render_frame(app, 120, 30);
  struct Case {
    const char* text;
    UiColor color;
  };
  const Case cases[] = {
      {"(-3.2%) ↓", colors.good},  // lower memory share is better
      {"(+0) =", colors.good},     // equal context counts as better
      {"(-5.40B) ↓", colors.warning},
  };
  for (const Case& c : cases) {
    auto at = find_text(f.buffer, c.text);
    ASSERT_TRUE(at.has_value()) << c.text << "\n" << buffer_to_text(f.buffer);
    // At 120 cells the middle is at 60, so a match beyond it cannot start in the left half.
    EXPECT_GT(at->x, 60) << "differences are in the right column";
    EXPECT_EQ(f.buffer.cell(at->x, at->y)->fg, c.color) << c.text;
  }
  EXPECT_NE(row_with(f.buffer, " 对比 meta-llama/Llama-3.1-8B-Instruct  vs  google/gemma-2-2b-it"),
            "");
  // rfind() with position 0 can match only at the start of the string, which makes this a test for
  // a prefix.
  EXPECT_EQ(row_text(f.buffer, testkit::bands_of(app, 120, 30).main.y)
                .rfind("┌  差异提示: ↑ 数值增加", 0),
            0u)
      << "the legend is the header's title, after its corner";
}

TEST(CompareView, MissingModelsShowAMessage) {
  TuiApp app = make_ui_app();
  app.view = View::Compare;
  const CatalogModel elsewhere{.name = "no/such-model"};  // in no catalog of the state
  // `marked` is a plain pointer, so `elsewhere` has to live until the render is over. A pointer
  // that is set but matches no fit must lead to the message just as a missing one would.
  app.marked = &elsewhere;
  EXPECT_TRUE(find_text(render_frame(app, 120, 30).buffer, " 未选择模型 ").has_value());
}

// Six cells less, 74 against 80, cost a whole column. A width of 1 still gives one column, which
// is the lower bound. The upper end depends on the width alone, as the function knows nothing of
// how many models are compared.
TEST(MultiCompare, ColumnsPerPage) {
  EXPECT_EQ(compare_columns_per_page(80), 3u);
  EXPECT_EQ(compare_columns_per_page(74), 2u);
  EXPECT_EQ(compare_columns_per_page(35), 1u);
  EXPECT_EQ(compare_columns_per_page(1), 1u);
  EXPECT_EQ(compare_columns_per_page(400), 19u);
}

TEST(MultiCompare, PagesAndTitles) {
  TuiApp app = make_ui_app();
  // Stores the indexes into `app.fits` and not the row numbers, so the compared models stay the
  // same if the table is sorted or filtered anew.
  for (std::size_t row = 0; row < 7; ++row) app.compare_rows.push_back(app.filtered[row]);
  app.view = View::MultiCompare;
  struct Case {
    int width;
    std::size_t scroll;
    const char* title;
    std::size_t first;  // first shown model
    std::size_t shown;
  };
  // The scroll is limited to the number of models minus the columns shown. With 7 models and 3
  // columns a scroll of 6 becomes 7 - 3 = 4, and the title counts from one, hence "5/7". At width
  // 200 all seven fit, so the scroll of 5 falls to 0 and the title gives the count instead of a
  // position.
  const Case cases[] = {
      {80, 0, " 对比 (1/7)  ←/→ 滚动 ", 0, 3},
      {80, 3, " 对比 (4/7)  ←/→ 滚动 ", 3, 3},
      {80, 6, " 对比 (5/7)  ←/→ 滚动 ", 4, 3},  // the last page stays full
      {200, 5, " 对比 (7 个模型) ", 0, 7},
  };
  for (const Case& c : cases) {
    app.compare_scroll = c.scroll;
    Frame f = render_frame(app, c.width, 24);
    EXPECT_TRUE(find_text(f.buffer, c.title).has_value()) << c.title;
    const auto model_row = find_text(f.buffer, "│Model ");
    ASSERT_TRUE(model_row.has_value());
    for (std::size_t j = 0; j < c.shown; ++j) {
      // The model columns are 20 cells wide after the 12-cell label column, a blank apart.
      std::string cells;
      // One border cell, 12 for the label and one blank put the first column at x = 14. Each
      // further one starts 21 cells on, so the second covers 35 to 54.
      for (int x = 14 + 21 * static_cast<int>(j); x < 34 + 21 * static_cast<int>(j); ++x)
        cells += f.buffer.cell(x, model_row->y)->symbol;
      // A name longer than the column is cut and ends with "…".
      const std::string& name = app.fits[app.compare_rows[c.first + j]].model->name;
      EXPECT_EQ(cells.rfind(cut_to_width(name, 20), 0), 0u)
          << c.title << " column " << j << ": " << cells;
    }
    EXPECT_EQ(find_text(f.buffer, "至少需要"), std::nullopt);
  }
  // The second index lies past the end of `app.fits`. It has to be passed over, which leaves one
  // usable model, fewer than a comparison needs.
  app.compare_rows = {app.filtered[0], app.fits.size() + 4};
  EXPECT_TRUE(
      find_text(render_frame(app, 80, 24).buffer, "  至少需要 2 个模型才能对比。").has_value());
}

// The best value of a row is sought among all six models, not just the three on the page.
// Otherwise paging would change which cells are highlighted.
TEST(MultiCompare, BestValuesCountEveryComparedModel) {
  const ThemeColors& colors = theme_colors(Theme::Default);
  TuiApp app = make_ui_app();
  for (std::size_t row = 0; row < 6; ++row) app.compare_rows.push_back(app.filtered[row]);
  app.view = View::MultiCompare;
  // Model 0 has the best score; model 4 the best speed, lowest memory share and longest context.
  for (std::size_t i = 0; i < 6; ++i) {
    FitResult& f = app.fits[app.compare_rows[i]];
    f.score = i == 0 ? 90.0 : 60.0 - static_cast<double>(i);
    f.estimated_tps = i == 4 ? 80.0 : 10.0 + static_cast<double>(i);
    f.utilization_pct = i == 4 ? 20.0 : 50.0 + static_cast<double>(i);
    // Comes after the other assignments and keeps them, as the fit it returns is made from `f`
    // with only the model changed.
    f = with_model(f, [i](CatalogModel& m) { m.context_length = i == 4 ? 65536 : 4096; });
  }
  // Has to follow the loop, which gives this model a score of 55.
  app.fits[app.compare_rows[5]].score = 89.95;  // within 0.1 of the best
  // `column` counts from the left of the page and not through the models: at a scroll of 3, column
  // 0 is model 3. The cell returned is the first of the value, at x = 14, 35 or 56.
  auto style_at = [](const Frame& f, const char* label, int column) {
    auto row = find_text(f.buffer, std::string("│") + label);
    // The label column is 12 wide, then 20 per model, one blank between.
    return *f.buffer.cell(1 + 13 + column * 21, row->y);
  };

  app.compare_scroll = 3;  // models 3, 4, 5 at width 80
  Frame page = render_frame(app, 80, 24);
  Cell score3 = style_at(page, "Score", 0);
  // Model 3 scores 60 - 3 = 57, which is in the middle range from 50 to below 70.
  EXPECT_EQ(score3.fg, colors.score_mid) << "the best score is on another page";
  EXPECT_FALSE(score3.bold);
  Cell score5 = style_at(page, "Score", 2);
  EXPECT_EQ(score5.fg, colors.good);
  EXPECT_TRUE(score5.bold);
  EXPECT_EQ(style_at(page, "tok/s", 1).fg, colors.good);
  EXPECT_EQ(style_at(page, "tok/s", 0).fg, colors.fg);
  EXPECT_EQ(style_at(page, "Mem %", 1).fg, colors.good);
  EXPECT_TRUE(style_at(page, "Mem %", 1).bold);
  EXPECT_EQ(style_at(page, "Context", 1).fg, colors.good);
  // A context that is not the longest is shown muted, unlike the speed above, which falls back to
  // the normal text colour.
  EXPECT_EQ(style_at(page, "Context", 2).fg, colors.muted);

  app.compare_scroll = 0;
  EXPECT_EQ(style_at(render_frame(app, 80, 24), "Score", 0).fg, colors.good);
}

TEST(PlanView, InputsPlaceholdersAndCursor) {
  const ThemeColors& colors = theme_colors(Theme::Default);
  TuiApp app = make_ui_app();
  app.selected = row_of(app, "meta-llama/Llama-3.1-8B-Instruct");
  // Needs the selected row, so it comes after `selected` is set. The quantization is cleared
  // afterwards, its cursor goes back to 0 to match the empty text, and compute_plan then works
  // from the changed inputs.
  open_plan(app);
  app.plan.quant.text.clear();
  app.plan.field = PlanField::Quant;
  app.plan.quant.cursor = 0;
  compute_plan(app);
  Frame f = render_frame(app, 120, 40);
  EXPECT_NE(row_with(f.buffer, "  量化:       <自动>  "), "");
  EXPECT_NE(row_with(f.buffer, "  目标 TPS:   <无> tok/s"), "");
  // The label takes 14 cells: two blanks, five for "量化:" and seven blanks. With the border before
  // it the input starts at x = 15, and a cursor of 0 in an empty input sits right there, on the
  // placeholder.
  EXPECT_EQ(f.cursor, (Position{15, testkit::bands_of(app, 120, 40).main.y + 7}));
  auto active = find_text(f.buffer, "<自动>");
  EXPECT_EQ(f.buffer.cell(active->x, active->y)->fg, colors.active);
  EXPECT_TRUE(f.buffer.cell(active->x, active->y)->bold);
  auto inactive = find_text(f.buffer, "8192");
  EXPECT_EQ(f.buffer.cell(inactive->x, inactive->y)->fg, colors.fg);
  EXPECT_FALSE(f.buffer.cell(inactive->x, inactive->y)->bold);

  // A cursor that would fall outside the view is not shown.
  app.plan.field = PlanField::TargetTps;
  // With the cursor after 200 digits it would stand at about x = 215, far beyond the 120 cells of
  // the frame.
  app.plan.target_tps.text = std::string(200, '9');
  app.plan.target_tps.cursor = 200;
  EXPECT_EQ(render_frame(app, 120, 40).cursor, std::nullopt);
  // Nor in another mode.
  app.mode = InputMode::Normal;
  // Position 0 is inside the view again, so the missing cursor can only be due to the mode.
  app.plan.target_tps.cursor = 0;
  EXPECT_EQ(render_frame(app, 120, 40).cursor, std::nullopt);
}

TEST(PlanView, PlanLinesAndErrors) {
  const ThemeColors& colors = theme_colors(Theme::Default);
  TuiApp app = make_ui_app();
  app.selected = row_of(app, "meta-llama/Llama-3.1-8B-Instruct");
  open_plan(app);
  ASSERT_TRUE(app.plan.result.has_value());
  // Edits the computed plan in place, which gives known values without depending on the test
  // machine. This works only after open_plan has filled the result, and before compute_plan runs
  // again.
  HardwarePlan& plan = *app.plan.result;
  plan.minimum = HardwareSpec{std::nullopt, 8.04, 4};
  plan.run_paths[0].feasible = false;
  plan.run_paths[0].estimated_tps.reset();
  plan.run_paths[0].fit_level.reset();
  plan.upgrade_deltas.clear();
  Frame f = render_frame(app, 120, 40);
  EXPECT_NE(row_with(f.buffer, "  显存: 无   内存: 8.0 GB   CPU: 4 核 "), "");
  auto gpu = find_text(f.buffer, "  - GPU: 否  tps=-  匹配=- ");
  ASSERT_TRUE(gpu.has_value());
  // The offsets count from the start of the match: "  - " takes four cells, so the name is at 4,
  // and "GPU: " takes five more, so the answer is at 9. For "CPU offload: " it is 4 + 13 = 17.
  EXPECT_EQ(f.buffer.cell(gpu->x + 4, gpu->y)->fg, colors.fg);
  EXPECT_TRUE(f.buffer.cell(gpu->x + 4, gpu->y)->bold);
  EXPECT_EQ(f.buffer.cell(gpu->x + 9, gpu->y)->fg, colors.error);
  auto offload = find_text(f.buffer, "  - CPU offload: 是  tps=");
  ASSERT_TRUE(offload.has_value());
  EXPECT_EQ(f.buffer.cell(offload->x + 17, offload->y)->fg, colors.good);
  EXPECT_NE(row_with(f.buffer, "  - 无需升级硬件"), "");

  // Zero is a number but not a positive one, so it must be refused. The text has no effect until
  // compute_plan reads it.
  app.plan.target_tps.text = "0";
  compute_plan(app);
  f = render_frame(app, 120, 40);
  auto error = find_text(f.buffer, "  Error: Target TPS must be a positive number");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(f.buffer.cell(error->x + 9, error->y)->fg, colors.error);
  EXPECT_EQ(find_text(f.buffer, "Minimum Hardware"), std::nullopt);
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// A model measured here: its table cell, the status bar's keys and the detail
// view show the measured speed beside the estimate; a calibrated estimate
// says what it was scaled from. Measured at another quantization than the
// row's (Q4_K_M against Q8_0), the cell says so with "◇" and the detail view
// gives the estimate of the quantization that ran, which the measurement
// compares with.
TEST(MeasuredSpeed, TableStatusBarAndDetail) {
  const std::string name = "meta-llama/Llama-3.1-8B-Instruct";
  TuiApp app = make_ui_app();
  MeasuredSpeed s;
  s.tps = 81.26;
  s.tps_deviation = 1.5;
  s.prompt_tps = 2345.6;
  s.runtime = "llamacpp";
  s.runtime_version = "b4321";
  s.quantization = "Q4_K_M";
  s.measured_at = "2026-03-01T12:00:00Z";
  SpeedCalibration calibration;
  calibration.modes.push_back({RunMode::Gpu, 1.17, 1});
  // The table is first drawn without calibration, hence its 69, which is the 69.3 that the detail
  // view later names as the original estimate. The 81 beside it is the measured 81.26, rounded.
  use_measurements(app, {{name, s}}, calibration, false);

  Frame table = render_frame(app, 224, 24);
  EXPECT_NE(row_with(table.buffer, name).find(" 69 ◇81   Q8_0 "), std::string::npos)
      << row_with(table.buffer, name);
  // Row 23 is the last of the 24 and holds the status bar.
  const std::string bar = row_text(table.buffer, 23);
  EXPECT_NE(bar.find("b:校准"), std::string::npos) << bar;
  EXPECT_NE(bar.find("◆:实测"), std::string::npos) << bar;
  EXPECT_NE(bar.find("◇:实测的是另一量化"), std::string::npos) << bar;

  // The key switches calibration on for the detail view below. The row is looked up after it,
  // since a row number is valid only for the current order of the list.
  handle_key(app, key_char('b'));
  app.selected = row_of(app, name);
  app.view = View::Detail;
  Frame detail = render_frame(app, 140, 50);
  // The detail view keeps one decimal, so 81.26 becomes 81.3, and it shortens the time of the
  // measurement to its date.
  EXPECT_NE(row_with(detail.buffer, "本机实测:")
                .find("◆ 81.3 ± 1.5 tok/s  (llama.cpp b4321, "
                      "Q4_K_M, 2026-03-01)"),
            std::string::npos)
      << row_with(detail.buffer, "本机实测:");
  EXPECT_NE(row_with(detail.buffer, "提示词处理:").find("2345.6 tok/s"), std::string::npos);
  EXPECT_NE(row_with(detail.buffer, "已校准:").find("×1.17 (原预估 69.3 tok/s)"), std::string::npos)
      << row_with(detail.buffer, "已校准:");
  const FitResult& fit = app.fits[*selected_fit(app)];
  // The expected speed comes from the same helper and is not written out, so the test fixes the
  // wording and the two quantizations but not the estimate.
  EXPECT_NE(row_with(detail.buffer, "同量化预估:")
                .find(fmt::format("{:.1f} tok/s  (Q4_K_M, 实测的量化; 上面的预估按 Q8_0)",
                                  *estimate_at_measured_quant(app, fit))),
            std::string::npos)
      << row_with(detail.buffer, "同量化预估:");
  // A run mode without measurements is left as estimated, and says why.
  app.fits[*selected_fit(app)].calibrated.reset();
  // Clearing the value on the fit is enough to change the line, although the calibration given
  // above does have an entry for the GPU mode.
  EXPECT_NE(
      row_with(render_frame(app, 140, 50).buffer, "已校准:").find("否 (GPU 模式没有本机实测)"),
      std::string::npos);
}

}  // namespace
}  // namespace vantor
