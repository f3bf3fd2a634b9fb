/*
 * Turns the application state into the cells of the main screen: system bar, filter bar, model
 * table, status bar, and the checklist and download popups. The draw functions read a const TuiApp
 * and write to the buffer, while separate helpers build the texts, colours and widths they place.
 * Widths are counted in terminal cells, since the labels mix wide and narrow characters. Where
 * room runs short, content steps down in stages: shorter forms first, then fewer items or cut
 * text. The filter bar's layout also feeds the table title, which names active filters whose boxes
 * were dropped, so bar and table must be given the same width.
 */
#include "tui_ui/main_screen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "display/diff_report.hpp"
#include "display/exact_view.hpp"
#include "tui_app/key_help.hpp"
#include "tui_ui/layout.hpp"
#include "tui_ui/view_styles.hpp"
#include "util/text.hpp"

namespace vantor {

namespace {

// Used between items in their full form; lay_bar has a narrower one for the compact form.
constexpr std::string_view kSeparator = "  │  ";

// The fixed row backgrounds: the model being fetched, and a range selection.
constexpr UiColor kTransferRowBg = UiColor::hex(0x323200);
constexpr UiColor kVisualRowBg = UiColor::hex(0x282850);

Style bold_style(UiColor fg) { return Style{fg, std::nullopt, true}; }

// " 全部" when every box is checked, else " {checked}/{total}".
Span checked_summary(const Checklist& list, const ThemeColors& c) {
  const std::size_t checked = list.checked_count();
  // An empty checklist also lands here, 0 of 0 being equal, so it reads as unfiltered instead of
  // as a red " 0/0".
  if (checked == list.checked.size()) return Span{" 全部", fg_style(c.good)};
  return Span{fmt::format(" {}/{}", checked, list.checked.size()),
              fg_style(checked == 0 ? c.error : c.warning)};
}

// The widest summary a checklist of `n` items can show.
int checked_summary_width(std::size_t n) {
  // " n/n" is an upper bound, since a full list shows " 全部" instead. For n = 10 it reserves the 6
  // cells of " 10/10", although the widest fraction shown is " 9/10".
  return std::max(text_width(" 全部"), text_width(fmt::format(" {}/{}", n, n)));
}

// The text is also used on its own by table_title, which discards the colour. A new enumerator
// needs a case here, and box_content_widths must still name the widest of these texts.
Span fit_filter_span(FitFilter f, const ThemeColors& c) {
  switch (f) {
    case FitFilter::All:
      return Span{"全部", fg_style(c.fg)};
    case FitFilter::Perfect:
      return Span{"完美", fg_style(c.good)};
    case FitFilter::Good:
      return Span{"良好", fg_style(c.warning)};
    case FitFilter::Marginal:
      return Span{"勉强", fg_style(c.fit_marginal)};
    case FitFilter::TooTight:
      return Span{"内存不足", fg_style(c.error)};
    case FitFilter::Runnable:
      return Span{"可运行", fg_style(c.good)};
  }
  // Reached only by a value outside the enumerators above; the switch has no default, so a
  // compiler can warn about a missing case.
  return Span{};
}

Span availability_filter_span(AvailabilityFilter f, const ThemeColors& c) {
  switch (f) {
    case AvailabilityFilter::All:
      return Span{"全部", fg_style(c.fg)};
    case AvailabilityFilter::HasGguf:
      return Span{"有GGUF", fg_style(c.info)};
    case AvailabilityFilter::Installed:
      return Span{"已安装", fg_style(c.good)};
  }
  return Span{};
}

std::vector<Span> table_header(const TuiApp& app, const ThemeColors& c,
                               const ColumnLayout& layout) {
  std::vector<Span> header;
  // The column whose key orders the rows; it gets the direction arrow when it is among the columns
  // laid out.
  const std::size_t sorted = sort_key_column(app.sort_column);
  for (std::size_t col : layout.columns) {
    std::string_view label = kTableColumns[col].label;
    // The column cursor is tested before the sort column, so while it stands on the sorted column
    // the arrow gives way to the cursor marks.
    if (app.mode == InputMode::ColumnSelect && col == app.column_cursor) {
      header.push_back(Span{fmt::format("▸{}◂", label), Style{c.fg, c.active, true}});
    } else if (col == sorted) {
      header.push_back(
          Span{fmt::format("{} {}", label, app.sort_reverse ? "▲" : "▼"), bold_style(c.active)});
    } else {
      header.push_back(Span{std::string(label), bold_style(c.accent)});
    }
  }
  return header;
}

// Both tests are needed: the name says which model, and the engaged task says that a transfer is
// under way.
bool transfer_running_for(const TuiApp& app, const std::string& name) {
  return app.transfer.task.has_value() && app.transfer.name == name;
}

Span install_cell(const TuiApp& app, const FitResult& f, const ThemeColors& c) {
  // The order of the tests sets the priority: an installed model keeps its check mark even while a
  // transfer runs for the same name, and a running transfer hides the availability letters.
  if (f.installed) return Span{" ✓", fg_style(c.good)};
  if (transfer_running_for(app, f.model->name)) {
    return Span{transfer_cell_text(app.transfer.tick, app.transfer.progress), fg_style(c.warning)};
  }
  auto it = app.background.availability.find(f.model->name);
  // No entry means that no answer is known for this model yet, which is shown differently from the
  // "—" of a known Unavailable.
  if (it == app.background.availability.end()) return Span{" …", fg_style(c.muted)};
  switch (it->second) {
    case DownloadAvailability::Unavailable:
      return Span{" —", fg_style(c.muted)};
    case DownloadAvailability::OllamaOnly:
      return Span{" O", fg_style(c.info)};
    case DownloadAvailability::GgufOnly:
      return Span{" L", fg_style(c.info)};
    case DownloadAvailability::Both:
      return Span{"OL", fg_style(c.info)};
  }
  return Span{" …", fg_style(c.muted)};
}

StyledRow table_row(const TuiApp& app, std::size_t row, const ThemeColors& c,
                    const ColumnLayout& layout, int name_width) {
  // `row` is a position in the filtered list, which in turn holds indices into fits. Neither index
  // is checked here, so the caller must keep row below filtered.size(), as draw_model_table does
  // by capping its loop.
  const FitResult& f = app.fits[app.filtered[row]];
  // The mark in the first cell compares addresses, not names, so app.marked must point at the very
  // CatalogModel that the fit refers to.
  const CatalogModel& m = *f.model;
  // One colour shared by the dot, the memory percentage and the fit label, so that the three agree
  // in a row.
  const UiColor fit = fit_color(c, f.fit_level);
  // One cell per column of kTableColumns, in its order.
  Span cells[] = {
      Span{app.marked == &m ? "●*" : "●", fg_style(fit)},
      install_cell(app, f, c),
      Span{model_name_in_width(m.name, name_width), fg_style(c.fg)},
      Span{m.provider, fg_style(c.muted)},
      Span{m.parameter_count, fg_style(c.fg)},
      Span{fmt::format("{:.0f}", f.score), fg_style(score_color(c, f.score))},
      f.measured
          ? Span{table_measured_text(f.estimated_tps, f.measured->tps, !measured_other_quant(f)),
                 fg_style(c.info)}
          : Span{table_tps_text(f.estimated_tps), fg_style(c.fg)},
      Span{f.best_quant, fg_style(c.fg)},
      Span{std::string(run_mode_label(f.run_mode)), fg_style(run_mode_color(c, f.run_mode))},
      Span{fmt::format("{:.0f}%{}", f.utilization_pct, is_exact(f) ? kExactMarker : ""),
           fg_style(fit)},
      Span{context_short_text(m.context_length), fg_style(c.muted)},
      Span{table_date_text(m.release_date), fg_style(c.muted)},
      Span{std::string(fit_level_label(f.fit_level)), fg_style(fit)},
      Span{std::string(use_case_label(f.use_case)), fg_style(c.muted)},
  };
  // Catches a column added to kTableColumns without a cell here. It compares counts only: a wrong
  // order still compiles and puts values under the wrong headers.
  static_assert(std::size(cells) == kTableColumns.size());
  StyledRow r;
  // The cells are moved out, so layout.columns must not name a column twice; the second use would
  // get a moved-from span.
  for (std::size_t col : layout.columns) r.cells.push_back(std::move(cells[col]));
  // The transfer background is tested first and wins over the range background, so a model being
  // fetched stays recognisable inside a selection.
  if (transfer_running_for(app, m.name)) {
    r.style.bg = kTransferRowBg;
  } else if (app.visual_anchor) {
    // The anchor can lie on either side of the cursor. With the anchor at 7 and the cursor at 4,
    // rows 4 to 7 are coloured, both ends included.
    std::size_t lo = std::min(*app.visual_anchor, app.selected);
    std::size_t hi = std::max(*app.visual_anchor, app.selected);
    if (row >= lo && row <= hi) r.style.bg = kVisualRowBg;
  }
  return r;
}

// The popup's labels are measured in cells: a wide label needs two per character.
int checklist_popup_width(const Checklist& list) {
  // With no labels to measure, a fixed width is used.
  if (list.labels.empty()) return 20;
  // The 10 cells added to the longest label hold the 5 of the " [x] " prefix, the 2 borders and 3
  // spare. A label of 12 cells asks for a popup 22 wide.
  int longest = 0;
  for (const std::string& l : list.labels) longest = std::max(longest, text_width(l));
  // The title is never cut: it needs its own width and the two corners.
  return std::max(longest + 10, text_width(list.title()) + 2);
}

// A popup's `width` x `height` capped at the screen less 4 cells, centred.
Rect popup_area(const Rect& screen, int width, int height) {
  // The inner max keeps the cap from going negative on a screen under 4 cells. On a screen 30
  // wide, a popup asking for 44 gets 26 and starts 2 cells in.
  width = std::min(width, std::max(0, screen.width - 4));
  height = std::min(height, std::max(0, screen.height - 4));
  return centered(screen, width, height);
}

// Lays the cursor background over row `index` of `inner`, across its whole width.
void highlight_row(CellBuffer& buf, const Rect& inner, int index, const ThemeColors& c) {
  // A row below the interior would be painted over the border or outside the popup. Negative
  // indices are not tested, so callers pass zero or more.
  if (index >= inner.height) return;
  set_area_style(buf, Rect{inner.x, inner.y + index, inner.width, 1},
                 Style{std::nullopt, c.highlight_bg, false});
}

// draw_model_table draws this symbol and table_columns_width subtracts its width, so the two stay
// in step. The two-cell indent of the empty-table message is a separate number and has to be
// changed along with it.
constexpr std::string_view kHighlightSymbol = "▶ ";

// The key hints of a mode: the text before them, the hints themselves (the
// key map's, with what the state adds), which of them is the key that
// leaves, and the hint of "?" where it opens the help.
struct Hints {
  std::string_view lead;
  std::vector<std::string> items;
  // An index into items. A value at or past the end means that there is no leaving key, which is
  // why it is compared with items.size() before each use.
  std::size_t leave = 0;
  std::string_view help;
};

// The table, its range and column selections and the help screen set their
// hints one cell in; the inputs, popups and the download choice two.
std::string_view hint_lead(const TuiApp& app) {
  // The help screen lies over whatever mode is active, so it is tested before the mode.
  if (app.help.open) return " ";
  switch (app.mode) {
    case InputMode::Normal:
    case InputMode::Visual:
    case InputMode::ColumnSelect:
      return " ";
    default:
      return "  ";
  }
}

// Counts both ends: anchor 7 and cursor 4 give 4 rows. The smaller index is subtracted from the
// larger because the values are unsigned and would wrap around.
std::size_t visual_range_size(const TuiApp& app) {
  if (!app.visual_anchor) return 0;
  const std::size_t a = *app.visual_anchor, b = app.selected;
  return (a > b ? a - b : b - a) + 1;
}

// Starts from the key map's hints and adds what depends on the state. Additions go at the end of
// the list because hints_in_width fills from the front, so the explanations are the first to go on
// a narrow bar.
Hints mode_hints(const TuiApp& app) {
  KeyHints keys = key_hints(app);
  Hints hints{hint_lead(app), std::move(keys.items), keys.leave, keys.help};
  // The help screen's hints are taken as they come, without the additions of the mode beneath it.
  if (app.help.open) return hints;
  switch (app.mode) {
    case InputMode::Normal: {
      // The comparison view gets the plain key hints; the marks explained below belong to the
      // table's cells.
      if (app.view == View::MultiCompare) return hints;
      // What the speeds are, and with measurements here what "◆" marks.
      const Measurements& measured = app.measurements;
      hints.items.emplace_back(measured.calibrated ? "tok/s*:校准预估" : "tok/s*:预估");
      if (measured.measured_models > 0) hints.items.emplace_back("◆:实测");
      if (app.exact.on) hints.items.emplace_back(fmt::format("{}:精确内存", kExactMarker));
      if (measured.measured_other_quant > 0) hints.items.emplace_back("◇:实测的是另一量化");
      return hints;
    }
    case InputMode::Visual:
      hints.items.push_back(fmt::format("(已选 {})", visual_range_size(app)));
      return hints;
    case InputMode::ColumnSelect: {
      // The memory column gets its own wording here; other columns use the label from their
      // header.
      std::string_view column = app.column_cursor == kMemColumn
                                    ? std::string_view("内存 %")
                                    : table_column_label(app.column_cursor);
      // A hint with "{}" is a template for the column's name. fmt::runtime is needed because the
      // format string is known only at run time. Such a hint may hold one "{}" and no other
      // unescaped braces, or fmt throws a format_error.
      for (std::string& item : hints.items)
        if (item.find("{}") != std::string::npos) item = fmt::format(fmt::runtime(item), column);
      return hints;
    }
    default:
      return hints;
  }
}

// The hints as one text; `leave_first` puts the leaving key and the help key first.
std::string join_hints(const Hints& hints, bool leave_first) {
  // These are views into `hints`, which outlives them here; the text is copied only when `out` is
  // built.
  std::vector<std::string_view> order;
  // The help key is added in this branch alone. With leave_first false the result lacks it, and
  // hints_in_width appends it itself.
  if (leave_first && hints.leave < hints.items.size()) {
    order.push_back(hints.items[hints.leave]);
    if (!hints.help.empty()) order.push_back(hints.help);
  }
  // With leave_first set, the leaving key is skipped here because it already stands at the front.
  for (std::size_t i = 0; i < hints.items.size(); ++i)
    if (!leave_first || i != hints.leave) order.push_back(hints.items[i]);
  std::string out(leave_first ? std::string_view(" ") : hints.lead);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out += "  ";
    out += order[i];
  }
  return out;
}

// The hints in `width` cells, whole items only: all of them with the help
// key last where they fit; else the leaving key and the help key first and
// then as many as fit, in order; the help key alone where no more fits.
std::string hints_in_width(const Hints& hints, int width) {
  // A worked case: items "a:one", "bb:two" and "q:quit" with the last one leaving, help "?:help",
  // width 24. The full text needs 30 cells, so the fallback builds " q:quit" (7), adds the help
  // key (15) and "a:one" (22), and stops at "bb:two", which would make 30.
  std::string all = join_hints(hints, false);
  if (!hints.help.empty()) all += fmt::format("  {}", hints.help);
  if (text_width(all) <= width) return all;
  std::string out;
  // Tries the item on a copy and keeps the copy only if it fits, so a refused item leaves `out` as
  // it was. The first item gets one leading blank, later ones two between them.
  auto add = [&](std::string_view item) {
    std::string next = out.empty() ? fmt::format(" {}", item) : fmt::format("{}  {}", out, item);
    if (text_width(next) > width) return false;
    out = std::move(next);
    return true;
  };
  const bool has_leave = hints.leave < hints.items.size();
  const bool has_help = !hints.help.empty();
  // If the two keys cannot stand together, the help key wins, since the help it opens is another
  // way to find the rest. Without this test the leaving key would be added first and push the help
  // key out.
  if (has_leave && has_help &&
      text_width(fmt::format(" {}  {}", hints.items[hints.leave], hints.help)) > width) {
    add(hints.help);
    return out;
  }
  if (has_leave) add(hints.items[hints.leave]);
  if (has_help) add(hints.help);
  // Stops at the first item that does not fit instead of trying shorter ones behind it, so what is
  // shown keeps its order without gaps, apart from the leaving key moved to the front.
  for (std::size_t i = 0; i < hints.items.size(); ++i)
    if (i != hints.leave && !add(hints.items[i])) break;
  return out;
}
}  // namespace

// Shortens in steps and stops at the first that fits: the whole name, the owner cut with the rest
// whole, the part after the slash alone, and last that part with its middle left out.
std::string model_name_in_width(std::string_view name, int width) {
  if (text_width(name) <= width) return std::string(name);
  // One cell or less cannot hold a start, the "…" and an end. Width 0 does occur: draw_model_table
  // passes it when the model column is not laid out.
  if (width <= 1) return cut_to_width(name, width);
  const std::size_t slash = name.find('/');
  // Splits at the first slash only, so any later slash stays in the model's own part.
  const std::string_view own = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const int own_width = text_width(own);
  // An owner cut to fewer than four characters says little: left out then.
  if (slash != std::string_view::npos && slash > 0 && own_width + 6 <= width) {
    // The owner's longest start that leaves room for "…/" and the name.
    const std::string owner = cut_to_width(name.substr(0, slash), width - own_width - 1);
    // For "organization/model-7b" in 16 cells: the own part takes 8, and 8 + 6 fits, so the owner
    // is cut to 16 - 8 - 1 = 7 cells, "…" included. That gives "organi…/model-7b", exactly 16.
    return owner + "/" + std::string(own);
  }
  if (own_width <= width) return std::string(own);
  // A third for the start, the rest for the end, "…" between.
  const int head = (width - 1) / 3;
  return cut_to_width(own, head + 1) + std::string(tail_of_width(own, width - 1 - head));
}

std::string gpu_summary(const SystemProfile& system, bool compact) {
  if (system.gpus.empty()) return fmt::format("GPU: none ({})", backend_label(system.backend()));
  // Only the first entry is described; further entries are merely counted at the end.
  const GpuInfo& g = system.gpus.front();
  const std::string_view backend = backend_label(g.backend);
  std::string text;
  // Unified memory is tested before the size, so such a GPU is called shared whatever its size; an
  // unknown size prints as 0.0 GB.
  if (g.unified_memory) {
    text = fmt::format("{} ({:.1f} GB shared, {})", g.name, g.vram_gb.value_or(0.0), backend);
  } else if (g.vram_gb && *g.vram_gb > 0.0 && g.count < 2) {
    text = fmt::format("{} ({:.1f} GB, {})", g.name, *g.vram_gb, backend);
  } else if (g.vram_gb && *g.vram_gb > 0.0 && compact) {
    // The compact form gives just the total. Two cards of 24 GB read "x2 (48 GB, …)" here and "x2
    // (24.0 GB each = 48 GB total, …)" in the full form.
    text = fmt::format("{} x{} ({:.0f} GB, {})", g.name, g.count, *g.vram_gb * g.count, backend);
  } else if (g.vram_gb && *g.vram_gb > 0.0) {
    text = fmt::format("{} x{} ({:.1f} GB each = {:.0f} GB total, {})", g.name, g.count, *g.vram_gb,
                       *g.vram_gb * g.count, backend);
  } else if (g.vram_gb) {
    // A size that is known but not above zero is taken to mean shared memory, whereas an absent
    // size, below, leaves the memory unmentioned.
    text = fmt::format("{} (shared, {})", g.name, backend);
  } else {
    text = fmt::format("{} ({})", g.name, backend);
  }
  // This counts list entries, not cards: one entry with a count of 4 is still a single GPU entry,
  // and two entries give "+1 more".
  if (system.gpus.size() == 1) return "GPU: " + text;
  return fmt::format("GPU: {} +{} more", text, system.gpus.size() - 1);
}

namespace {

// One value of the system bar in full, and shorter for a narrow bar.
struct BarItem {
  std::vector<Span> full;
  std::vector<Span> compact;
};

std::vector<BarItem> system_bar_items(const TuiApp& app, const ThemeColors& c) {
  const SystemProfile& s = app.system;
  const Style muted = fg_style(c.muted);
  std::vector<BarItem> items;
  // For values without a shorter form: both variants are set alike, so lay_bar can choose either
  // one without a special case.
  auto same = [&](std::vector<Span> spans) { items.push_back({spans, spans}); };
  same({Span{"CPU: ", muted},
        Span{fmt::format("{} ({} cores)", s.cpu_name, s.total_cpu_cores), fg_style(c.fg)}});
  items.push_back({{Span{"RAM: ", muted}, Span{fmt::format("{:.1f} GB 可用 / {:.1f} GB 总共",
                                                           s.available_ram_gb, s.total_ram_gb),
                                               fg_style(c.accent)}},
                   {Span{"RAM: ", muted},
                    Span{fmt::format("{:.1f} / {:.1f} GB", s.available_ram_gb, s.total_ram_gb),
                         fg_style(c.accent)}}});
  items.push_back({{Span{gpu_summary(s), fg_style(c.active)}},
                   {Span{gpu_summary(s, true), fg_style(c.active)}}});

  const LocalRuntimes& rt = app.runtimes;
  // Each runtime's state; those without one say "✗".
  struct Runtime {
    std::string_view name;
    std::optional<Span> state;
  };
  std::vector<Runtime> runtimes;
  // The pending state is tested first, so that a runtime that has not answered yet is not reported
  // as absent.
  if (rt.ollama_pending) {
    runtimes.push_back({"Ollama", Span{"Ollama: … (等待应答)", fg_style(c.warning)}});
  } else if (rt.ollama_available) {
    runtimes.push_back({"Ollama", Span{fmt::format("Ollama: ✓ (已安装 {})", rt.ollama_model_count),
                                       fg_style(c.good)}});
  } else {
    runtimes.push_back({"Ollama", std::nullopt});
  }
  if (rt.mlx_available) {
    runtimes.push_back({"MLX", Span{fmt::format("MLX: ✓ (已安装 {})", rt.mlx_installed.size()),
                                    fg_style(c.good)}});
  } else if (!rt.mlx_installed.empty()) {
    // The runtime is not available but models of it are cached, which gets the warning colour
    // instead of the "✗".
    runtimes.push_back({"MLX", Span{fmt::format("MLX: (已缓存 {})", rt.mlx_installed.size()),
                                    fg_style(c.warning)}});
  } else {
    runtimes.push_back({"MLX", std::nullopt});
  }
  if (rt.llamacpp_available) {
    runtimes.push_back({"llama.cpp", Span{fmt::format("llama.cpp: ✓ (模型数 {})", rt.gguf_count),
                                          fg_style(c.good)}});
  } else if (!rt.gguf_installed.empty()) {
    runtimes.push_back({"llama.cpp", Span{fmt::format("llama.cpp: (已缓存 {})", rt.gguf_count),
                                          fg_style(c.warning)}});
  } else {
    runtimes.push_back({"llama.cpp", std::nullopt});
  }
  // Compact, neighbours that have nothing share one item ("Ollama/MLX: ✗"):
  // the first carries it, the others' compact form is empty.
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    const Runtime& r = runtimes[i];
    if (r.state) {
      same({*r.state});
      continue;
    }
    const Span none{fmt::format("{}: ✗", r.name), muted};
    // Only a direct neighbour counts. If MLX has a state and the two around it have none, both
    // keep their own "✗" item.
    const bool joins = i > 0 && !runtimes[i - 1].state;
    items.push_back({{none}, joins ? std::vector<Span>{} : std::vector<Span>{none}});
    if (!joins) continue;
    // size() - 2 is the item before the one just pushed. The walk back skips items already merged
    // away and must stop, since the first of a run keeps its compact text. With all three absent,
    // the text grows from "Ollama: ✗" to "Ollama/MLX: ✗" to "Ollama/MLX/llama.cpp: ✗".
    std::size_t first = items.size() - 2;
    while (items[first].compact.empty()) --first;
    std::string& text = items[first].compact.front().text;
    // Inserts the name just before the ending. The position is in bytes, as std::string needs, and
    // the literal must match the ending written by the format above, or the name lands in the
    // wrong place.
    text.insert(text.size() - std::string_view(": ✗").size(), fmt::format("/{}", r.name));
  }
  if (app.hidden_count > 0) {
    items.push_back(
        {{Span{fmt::format("已隐藏 {} 个模型 (不兼容的后端)", app.hidden_count), muted}},
         {Span{fmt::format("已隐藏 {}", app.hidden_count), muted}}});
  }
  return items;
}

int spans_width(const std::vector<Span>& spans) {
  int w = 0;
  for (const Span& span : spans) w += text_width(span.text);
  return w;
}

// The items laid into lines of `width` cells, each item whole, in order;
// nothing when they take more than `max_lines`.
std::optional<std::vector<Line>> lay_bar(const std::vector<BarItem>& items, bool compact, int width,
                                         std::size_t max_lines, const Style& muted) {
  const std::string_view separator = compact ? " │ " : kSeparator;
  std::vector<Line> lines;
  int used = 0;
  for (const BarItem& item : items) {
    const std::vector<Span>& spans = compact ? item.compact : item.full;
    if (spans.empty()) continue;  // said by an item before it
    const int w = spans_width(spans);
    // `used` already holds the leading blank. With full separators of 5 cells and width 40, items
    // of 20 and 12 share a line (1 + 20 + 5 + 12 = 38), while a third of 10 starts the next one.
    const bool fits_here = !lines.empty() && used + text_width(separator) + w <= width;
    if (fits_here) {
      lines.back().spans.push_back(Span{std::string(separator), muted});
      used += text_width(separator);
    } else {
      // Gives up when the line limit is reached or when the item would not fit even on a line of
      // its own. The caller then tries another form or more lines instead of showing a partial
      // bar.
      if (lines.size() == max_lines || 1 + w > width) return std::nullopt;
      lines.push_back(Line{{Span{" ", muted}}});
      used = 1;
    }
    lines.back().spans.insert(lines.back().spans.end(), spans.begin(), spans.end());
    used += w;
  }
  return lines;
}

}  // namespace

// Dereferencing the result is sound here: with an unlimited width no item needs a second line, and
// the CPU item is always present, so there is exactly one line.
Line system_bar_line(const TuiApp& app, const ThemeColors& c) {
  // The full line, whatever its width.
  return lay_bar(system_bar_items(app, c), false, std::numeric_limits<int>::max(), 1,
                 fg_style(c.muted))
      ->front();
}

std::vector<Line> system_bar_lines(const TuiApp& app, const ThemeColors& c, int width) {
  const std::vector<BarItem> items = system_bar_items(app, c);
  const Style muted = fg_style(c.muted);
  // The nesting sets the preference: one full line, one compact line, then two full lines and so
  // on. Fewer lines count for more than fuller text.
  for (std::size_t lines = 1; lines <= kMaxSystemBarLines; ++lines)
    for (bool compact : {false, true})
      if (auto laid = lay_bar(items, compact, width, lines, muted)) return *laid;
  // Narrower than any value: one item a line, each cut where the cut shows.
  std::vector<Line> out;
  // Reached when one compact item is wider than a line, or when the compact form needs more than
  // kMaxSystemBarLines. Items past that limit are dropped.
  for (const BarItem& item : items) {
    if (out.size() == kMaxSystemBarLines) break;
    // Merged runtimes have an empty compact form and would otherwise use up one of the few lines.
    if (item.compact.empty()) continue;
    Line line{{Span{" ", muted}}};
    line.spans.insert(line.spans.end(), item.compact.begin(), item.compact.end());
    out.push_back(cut_line(line, width));
  }
  return out;
}

std::string transfer_cell_text(std::uint64_t tick, std::optional<double> progress) {
  static constexpr std::array<std::string_view, 10> kSpinner = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                                "⠴", "⠦", "⠧", "⠇", "⠏"};
  static constexpr std::array<std::string_view, 5> kShades = {" ", "░", "▒", "▓", "█"};
  // The spinner moves one step every 3 ticks, a full turn taking 30. Tick 7 shows the third frame.
  std::string_view spinner = kSpinner[(tick / 3) % kSpinner.size()];
  if (!progress) return fmt::format(" {} ", spinner);
  std::string out(spinner);
  for (int i = 0; i < 3; ++i) {
    // Each of the three cells stands for a third of the bar, and `d` is how full it is. At 50
    // percent the scaled value is 1.5, giving fillings 1, 0.5 and 0, drawn as "█▒ ". The clamp
    // also keeps the shade index within 0 to 4 when progress lies outside 0 to 100.
    double d = std::clamp(*progress / 100.0 * 3.0 - i, 0.0, 1.0);
    out += kShades[static_cast<std::size_t>(std::round(4.0 * d))];
  }
  return out;
}

std::string table_tps_text(double tps) {
  // 42.37 becomes "42.4" and 123.4 becomes "123".
  return tps < 100.0 ? fmt::format("{:.1f}", tps) : fmt::format("{:.0f}", tps);
}

namespace {

// A speed in at most three characters: "9.5", "42", "850", "2k".
std::string compact_tps(double tps) {
  // The limits sit where rounding would add a character: 9.97 gives "10" and not "10.0", 999.7
  // gives "1k" and not "1000". Three characters suffice for speeds below 99,500.
  if (tps < 9.95) return fmt::format("{:.1f}", tps);
  if (tps < 999.5) return fmt::format("{:.0f}", tps);
  return fmt::format("{:.0f}k", tps / 1000.0);
}

}  // namespace

std::string table_measured_text(double estimated, double measured, bool same_quant) {
  // An estimate of 42.3 and a measured 38.6 on the same quantization read "42 ◆39"; the hollow
  // mark says that another quantization was measured.
  return fmt::format("{} {}{}", compact_tps(estimated), same_quant ? "◆" : "◇",
                     compact_tps(measured));
}

std::string table_date_text(const std::optional<std::string>& release_date) {
  // Keeps the year and month of a date such as "2024-07-23", giving "2024-07". The format is not
  // checked: any text of at least 7 characters is cut the same way.
  if (!release_date || char_count(*release_date) < 7) return "—";
  return std::string(first_chars(*release_date, 7));
}

// A height of 20 shows 17 rows. Areas too low for any row still report 1, so that the window
// computed from it has a size above zero.
std::size_t table_visible_rows(int area_height) {
  // Two borders and the header.
  return area_height >= 4 ? static_cast<std::size_t>(area_height - 3) : 1;
}

// Clamped at zero so that a very narrow area does not hand a negative width to the column layout.
int table_columns_width(int area_width) {
  // Two borders and the highlight symbol.
  return std::max(0, area_width - 2 - text_width(kHighlightSymbol));
}

// An index past the table gives an empty label instead of reading beyond the array.
std::string_view table_column_label(std::size_t column) {
  return column < kTableColumns.size() ? kTableColumns[column].label : std::string_view{};
}

std::string table_title(const TuiApp& app, std::size_t boxes_shown) {
  std::string title = fmt::format(" 模型 ({}/{})", app.filtered.size(), app.fits.size());
  const Filters& f = app.filters;
  // Filters whose box a narrow bar left out say so here while they hide anything.
  auto left_out = [&](std::size_t box) { return box >= boxes_shown; };
  // The numbers are positions in kBoxTitles. Positions 3 and 6, sorting and theme, have no entry
  // in this function because they hide no models.
  const std::pair<std::size_t, const Checklist*> lists[] = {
      {0, &f.providers}, {1, &f.use_cases}, {2, &f.capabilities}};
  for (const auto& [box, list] : lists) {
    if (!left_out(box) || list->all_checked()) continue;
    title += fmt::format("  {} {}/{}", list->name, list->checked_count(), list->checked.size());
  }
  // Only the text of the span is used, so any theme would do for the colours.
  if (left_out(4) && f.fit != FitFilter::All)
    title += fmt::format("  匹配 {}", fit_filter_span(f.fit, theme_colors(Theme::Default)).text);
  if (left_out(5) && f.availability != AvailabilityFilter::All)
    title += fmt::format(
        "  可用 {}", availability_filter_span(f.availability, theme_colors(Theme::Default)).text);
  // Filters that have no box say so here while they hide anything.
  for (const Checklist* list :
       {static_cast<const Checklist*>(&f.quants), static_cast<const Checklist*>(&f.run_modes),
        static_cast<const Checklist*>(&f.param_buckets)}) {
    if (list->all_checked()) continue;
    // The list is recognised by its address, since the word wanted here is not taken from the
    // checklist itself.
    std::string_view word = list == &f.quants ? "量化" : list == &f.run_modes ? "模式" : "参数";
    title += fmt::format("  {} {}/{}", word, list->checked_count(), list->checked.size());
  }
  return title + " ";
}

std::string_view mode_badge(const TuiApp& app) { return app.help.open ? "帮助" : mode_name(app); }

std::string_view mode_name(const TuiApp& app) {
  switch (app.mode) {
    case InputMode::Normal:
      return app.view == View::MultiCompare ? "对比" : "常规";
    case InputMode::Visual:
      return "多选";
    case InputMode::ColumnSelect:
      return "单列过滤";
    case InputMode::Search:
      return "搜索";
    case InputMode::PlanEdit:
      return "规划";
    case InputMode::ProviderPopup:
      return "提供商过滤";
    case InputMode::UseCasePopup:
      return "用途过滤";
    case InputMode::CapabilityPopup:
      return "能力过滤";
    case InputMode::QuantPopup:
      return "量化过滤";
    case InputMode::RunModePopup:
      return "模式过滤";
    case InputMode::ParamsPopup:
      return "参数过滤";
    case InputMode::DownloadPicker:
      return "选择下载";
  }
  return "";
}

// The hints at full length, without the help key, which join_hints does not add in this order.
std::string mode_help(const TuiApp& app) { return join_hints(mode_hints(app), false); }

std::string mode_help_for_width(const TuiApp& app, int width) {
  // The 2 stands for the blanks that draw_status_bar puts around the badge; both places must
  // change together.
  return hints_in_width(mode_hints(app), width - text_width(mode_badge(app)) - 2);
}

void draw_system_bar(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c) {
  Rect inner = draw_block(buf, area, Block{" vantor ", bold_style(c.title), fg_style(c.border)});
  // The lines are laid out for the width inside the border, not for that of the whole area.
  draw_paragraph(buf, inner, system_bar_lines(app, c, inner.width));
}

namespace {

// This order of the boxes is shared by kBoxShortTitles, box_content_widths, kSpecified, the
// contents in draw_filter_bar and the box numbers in table_title. Adding or moving a box means
// changing all of them.
constexpr std::array<std::string_view, 7> kBoxTitles = {" 提供商 (P) ", " 用途 (U) ", " 能力 (C) ",
                                                        " 排序 [s] ",   " 匹配 [f] ", " 可用 [a] ",
                                                        " 主题 [t] "};
constexpr std::array<std::string_view, 7> kBoxShortTitles = {
    " 提供商 ", " 用途 ", " 能力 ", " 排序 ", " 匹配 ", " 可用 ", " 主题 "};

// The widest content each indicator box can show.
std::array<int, 7> box_content_widths(const TuiApp& app) {
  const Filters& f = app.filters;
  // Measured over the possible labels rather than the current one, so that the boxes keep their
  // widths when the choice changes. A new sort column or theme has to be added to these lists to
  // be counted.
  int sort_width = 0;
  for (SortColumn s : {SortColumn::Score, SortColumn::Tps, SortColumn::Params, SortColumn::Mem,
                       SortColumn::Ctx, SortColumn::Date, SortColumn::Use})
    sort_width = std::max(sort_width, text_width(fmt::format(" {}", sort_label(s))));
  int theme_width = 0;
  for (Theme t : {Theme::Default, Theme::Dracula, Theme::Solarized, Theme::Nord, Theme::Monokai,
                  Theme::Gruvbox})
    theme_width = std::max(theme_width, text_width(fmt::format(" {}", theme_name(t))));
  // The two literals are the widest texts of their filters: "内存不足" takes 8 cells, and "有GGUF"
  // takes 6, as does "已安装".
  return {checked_summary_width(f.providers.checked.size()),
          checked_summary_width(f.use_cases.checked.size()),
          checked_summary_width(f.capabilities.checked.size()),
          sort_width,
          text_width("内存不足"),
          text_width("有GGUF"),
          theme_width};
}

// The search box's width and the boxes beside it: their full widths where
// they all fit, else each box as wide as its title and widest content, with short
// titles where even that leaves the search box little, and the last boxes
// left out where the search box would have too little room for its text.
struct FilterBarLayout {
  std::vector<Constraint> widths;  // the search box, then one per box shown
  bool short_titles = false;
  std::size_t boxes = 7;
};

FilterBarLayout filter_bar_layout(const TuiApp& app, int width) {
  constexpr std::array kSpecified{18, 18, 16, 18, 20, 20, 16};
  constexpr int kSearchWidth = 30;
  constexpr int kNarrowSearchWidth = 20;  // below this, the boxes drop their key hints
  constexpr int kLeastSearchWidth = 14;   // below this, boxes are left out
  FilterBarLayout layout;
  layout.widths = {min_size(kSearchWidth)};
  // The specified boxes add up to 126 cells, so this branch needs a width of 156. Anything beyond
  // goes to the search box, the one Min segment: at 160 it gets 34.
  if (width >= kSearchWidth + std::accumulate(kSpecified.begin(), kSpecified.end(), 0)) {
    for (int w : kSpecified) layout.widths.push_back(length(w));
    return layout;
  }
  const std::array<int, 7> content = box_content_widths(app);
  auto sized = [&](bool use_short) {
    std::vector<int> out;
    // The 2 cells added to each box are its left and right borders.
    for (std::size_t i = 0; i < content.size(); ++i)
      out.push_back(
          std::max(text_width(use_short ? kBoxShortTitles[i] : kBoxTitles[i]), content[i]) + 2);
    return out;
  };
  std::vector<int> w = sized(false);
  // Shorter titles come before dropping boxes. They narrow just those boxes whose title was wider
  // than their content.
  if (width - std::accumulate(w.begin(), w.end(), 0) < kNarrowSearchWidth) {
    layout.short_titles = true;
    w = sized(true);
  }
  // Removes boxes from the right, the theme box first. If none is left, the search box takes the
  // whole width.
  while (!w.empty() && width - std::accumulate(w.begin(), w.end(), 0) < kLeastSearchWidth)
    w.pop_back();
  layout.boxes = w.size();
  // The minimum is 0 here, not 30: the search box simply takes what the boxes leave. With 30 the
  // bases might not fit, and split_sizes would then shrink the last boxes.
  layout.widths = {min_size(0)};
  for (int x : w) layout.widths.push_back(length(x));
  return layout;
}

}  // namespace

// draw_model_table calls this with its own width, so the answer matches the bar on screen only if
// both areas are equally wide.
std::size_t filter_boxes_shown(const TuiApp& app, int width) {
  return filter_bar_layout(app, width).boxes;
}

std::optional<Position> draw_filter_bar(CellBuffer& buf, const Rect& area, const TuiApp& app,
                                        const ThemeColors& c) {
  const Filters& f = app.filters;
  const Span contents[] = {
      checked_summary(f.providers, c),
      checked_summary(f.use_cases, c),
      checked_summary(f.capabilities, c),
      Span{fmt::format(" {}", sort_label(app.sort_column)), fg_style(c.accent)},
      fit_filter_span(f.fit, c),
      availability_filter_span(f.availability, c),
      Span{fmt::format(" {}", theme_name(app.theme)), fg_style(c.info)},
  };
  const FilterBarLayout layout = filter_bar_layout(app, area.width);
  const std::vector<Constraint>& widths = layout.widths;
  // r[0] is the search box, so box i lies at r[i + 1].
  std::vector<Rect> r = split_horizontal(area, widths);

  const bool searching = app.mode == InputMode::Search;
  const UiColor search_color = searching ? c.active : c.muted;
  Rect search =
      draw_block(buf, r[0], Block{" 搜索 ", fg_style(search_color), fg_style(search_color)});
  const std::string_view text = f.search.text;
  // The cursor is an offset in bytes, capped in case it lies beyond the text.
  const std::string_view before = text.substr(0, std::min(f.search.cursor, text.size()));
  // While typing, the text scrolls so that the cursor stays inside the box.
  std::size_t start = 0;
  // One cell is kept free for the cursor behind the text. With 20 ASCII characters, the cursor at
  // the end and 10 cells inside, the last 9 characters are kept, so start is 11 and the cursor
  // stands in the tenth cell. A short text before the cursor leaves start at 0.
  if (searching && !search.empty())
    start = before.size() - tail_of_width(before, search.width - 1).size();
  // The prompt is limited to Normal mode, so it disappears as soon as typing starts.
  if (app.mode == InputMode::Normal && text.empty()) {
    draw_line(buf, search, Line{"按 / 搜索...", fg_style(c.muted)});
  } else {
    draw_line(buf, search, Line{std::string(text.substr(start)), fg_style(c.fg)});
  }

  for (std::size_t i = 0; i < layout.boxes; ++i) {
    const std::string_view title = layout.short_titles ? kBoxShortTitles[i] : kBoxTitles[i];
    Rect inner =
        draw_block(buf, r[i + 1], Block{std::string(title), fg_style(c.muted), fg_style(c.border)});
    draw_line(buf, inner, Line{{contents[i]}});
  }

  // No position means that there is no text cursor to place, either because nothing is being typed
  // or because the box has no interior.
  if (!searching || search.empty()) return std::nullopt;
  // Measured from the scrolled start, then held inside the box's last cell.
  int x = std::min(search.x + text_width(before.substr(start)), search.right() - 1);
  return Position{x, search.y};
}

std::string empty_table_text(const TuiApp& app) {
  const Filters& f = app.filters;
  const bool other_filters = f.fit != FitFilter::All || f.availability != AvailabilityFilter::All ||
                             !f.providers.all_checked() || !f.use_cases.all_checked() ||
                             !f.capabilities.all_checked() || !f.quants.all_checked() ||
                             !f.run_modes.all_checked() || !f.param_buckets.all_checked();
  // A search of blanks and tabs alone counts as none, so the message does not quote an
  // empty-looking text.
  if (f.search.text.find_first_not_of(" \t") == std::string::npos)
    return other_filters ? "没有符合当前过滤条件的模型" : "没有可显示的模型";
  std::string text = fmt::format("没有与 “{}” 匹配的模型", f.search.text);
  if (other_filters) text += "  (其他过滤条件也在生效)";
  return text;
}

void draw_model_table(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c) {
  const std::size_t n = app.filtered.size();
  // One layout serves the header, the widths and the rows, which keeps cells under their headers.
  const ColumnLayout layout = layout_table_columns(table_columns_width(area.width));
  Table t;
  t.block = Block{table_title(app, filter_boxes_shown(app, area.width)), fg_style(c.fg),
                  fg_style(c.border)};
  t.header = table_header(app, c, layout);
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    t.widths.push_back(length(layout.widths[i]));
    t.cut_marked.push_back(kTableColumns[layout.columns[i]].cut_marked);
  }
  t.highlight_symbol = std::string(kHighlightSymbol);
  t.highlight_style = Style{std::nullopt, c.highlight_bg, true};

  // Stays 0 if the model column was not laid out; its cell is then built but not shown.
  int name_width = 0;
  for (std::size_t i = 0; i < layout.columns.size(); ++i)
    if (layout.columns[i] == kModelColumn) name_width = layout.widths[i];
  // Only the rows inside this window are built, so the cost of a frame depends on the height of
  // the table and not on the number of models.
  const TableWindow w = table_window(n, app.selected, table_visible_rows(area.height));
  const std::size_t end = std::min(n, w.offset + w.visible);
  for (std::size_t row = w.offset; row < end; ++row)
    t.rows.push_back(table_row(app, row, c, layout, name_width));
  // The table counts from the first row of the window. The subtraction is unsigned and relies on
  // the window containing the selected row.
  if (n > 0) t.selected = app.selected - w.offset;
  draw_table(buf, area, t);
  // An empty table says why, where its first row would be.
  const Rect inner = inset(area, 1);
  if (n == 0 && inner.height >= 2) {
    // One row down skips the header, and two cells in lines the text up with cells behind the
    // highlight symbol.
    const Rect row{inner.x + 2, inner.y + 1, inner.width - 2, 1};
    draw_line(buf, row, Line{cut_to_width(empty_table_text(app), row.width), fg_style(c.warning)});
  }

  // Compared as signed numbers because height - 3 can be negative, which would turn into a huge
  // value if unsigned. At height 20, 17 models need no scrollbar and 18 do.
  if (static_cast<long long>(n) > static_cast<long long>(area.height) - 3) {
    draw_scrollbar(buf, area, Scrollbar{n, app.selected, w.visible, Style{}});
  }
}

void draw_status_bar(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c) {
  const Span badge{fmt::format(" {} ", mode_badge(app)), Style{c.badge_fg, c.badge_bg, true}};
  const int badge_width = text_width(badge.text);
  if (!app.status_message) {
    draw_line(buf, area,
              Line{{badge, Span{mode_help_for_width(app, area.width), fg_style(c.muted)}}});
    return;
  }
  // The message has its own place at the right end; the hints keep whole
  // items in what is left, and the message gives way only to the help key.
  std::string status = *app.status_message;
  // Added before measuring, so the percentage counts towards the room the message needs.
  if (app.transfer.progress) status += fmt::format(" [{:.0f}%]", *app.transfer.progress);
  const Hints hints = mode_hints(app);
  // Offering just the width of the help key makes hints_in_width fall back to that key, which
  // gives the least the hints must keep.
  const int least_hints =
      text_width(hints_in_width(hints, text_width(" " + std::string(hints.help))));
  // Two blanks and the message's own keep it apart from the hints' items.
  const int room = std::max(0, area.width - badge_width - least_hints - 2);
  // Example: width 80, badge 6, help key 7 leave room for 65. A message of 70 cells is cut to 63,
  // and with its two blanks fills those 65, so 80 - 6 - 65 - 2 = 7 cells remain for the help key.
  if (text_width(status) + 2 > room) status = cut_to_width(status, std::max(0, room - 2));
  // An empty message, or one cut to nothing, claims no cells, not even its two blanks.
  const int status_width = status.empty() ? 0 : text_width(status) + 2;
  const int hints_width = std::max(0, area.width - badge_width - status_width - 2);
  draw_line(buf, area, Line{{badge, Span{hints_in_width(hints, hints_width), fg_style(c.muted)}}});
  if (status_width == 0) return;
  const Rect place{area.right() - status_width, area.y, status_width, 1};
  draw_line(buf, place,
            Line{fmt::format(" {} ", status), fg_style(app.transfer.task ? c.warning : c.good)});
}

void draw_checkbox_popup(CellBuffer& buf, const Rect& screen, const TuiApp& app,
                         const ThemeColors& c, Popup popup) {
  const Checklist& list = checklist_of(app, popup);
  const int height = static_cast<int>(list.labels.size()) + 2;
  const Rect area = popup_area(screen, checklist_popup_width(list), height);
  draw_clear(buf, area);
  Rect inner = draw_block(buf, area, Block{list.title(), bold_style(c.active), fg_style(c.active)});

  // popup_area may have capped the height, so the visible rows are counted from the area and not
  // from the number of labels.
  const std::size_t shown = static_cast<std::size_t>(std::max(0, area.height - 2));
  const std::size_t cursor = list.cursor;
  // Scrolls just far enough to keep the cursor on the last row: with 10 rows and the cursor at 14,
  // rows 5 to 14 are shown. With no rows at all, first lies past the cursor and nothing is
  // highlighted below.
  const std::size_t first = cursor < shown ? 0 : cursor - shown + 1;
  std::vector<Line> lines;
  for (std::size_t i = first; i < list.labels.size() && i < first + shown; ++i) {
    // A label without a matching entry in `checked` counts as unchecked instead of reading past
    // the end.
    const bool checked = i < list.checked.size() && list.checked[i];
    // Being checked decides the colour before the cursor does, so on a checked row the cursor
    // shows through bold text and the background.
    Style style = fg_style(checked ? c.good : (i == cursor ? c.fg : c.muted));
    style.bold = i == cursor;
    lines.emplace_back(fmt::format(" [{}] {}", checked ? "x" : " ", list.labels[i]), style);
  }
  draw_paragraph(buf, inner, lines);
  if (cursor >= first && cursor < first + lines.size()) {
    highlight_row(buf, inner, static_cast<int>(cursor - first), c);
  }
}

void draw_download_picker(CellBuffer& buf, const Rect& screen, const TuiApp& app,
                          const ThemeColors& c) {
  // Less the borders this leaves 6 rows: the model's name, a blank and 4 choices. A lower screen
  // leaves fewer.
  const Rect area = popup_area(screen, 44, 8);
  draw_clear(buf, area);
  Rect inner = draw_block(buf, area, Block{" 下载方式 ", bold_style(c.active), fg_style(c.active)});
  const DownloadPicker& p = app.picker;
  std::vector<Line> lines;
  if (p.model) {
    lines.emplace_back(fmt::format(" 模型: {}", *p.model), fg_style(c.muted));
    lines.emplace_back();
  }
  // Recorded while the lines are built, because the heading moves the choices down by two when a
  // model is set. It stays empty if p.choice matches no entry, and no row is highlighted then.
  std::optional<int> chosen_line;
  for (std::size_t i = 0; i < p.choices.size(); ++i) {
    std::string_view runtime = download_kind_label(p.choices[i]);
    if (i == p.choice) {
      chosen_line = static_cast<int>(lines.size());
      lines.emplace_back(fmt::format(" > {}", runtime), bold_style(c.active));
    } else {
      lines.emplace_back(fmt::format("   {}", runtime), fg_style(c.fg));
    }
  }
  draw_paragraph(buf, inner, lines);
  if (chosen_line) highlight_row(buf, inner, *chosen_line, c);
}

}  // namespace vantor
