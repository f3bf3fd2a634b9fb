/*
 * Builds the state behind the model table and keeps rows, selection and comparisons in step as
 * filters, order and installed models change. `fits` holds one result per analyzed model, each
 * pointing into the shared catalog; `filtered` holds indices into `fits`, and `selected` is a
 * position in `filtered`. New installed lists refresh the flags and lead to a re-sort, a re-sort
 * leads to filtering, and filtering ends with the availability check. Sorting moves the fits, so
 * an index kept across it must be found again through the model's catalog pointer, which stays the
 * same.
 */
#include "tui_app/tui_app.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "analysis/model_filter.hpp"
#include "analysis/ranking.hpp"
#include "themes/theme_file.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Unicode White_Space: where the search text is split into terms.
bool is_white_space(char32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D)) return true;
  // Apart from the space, nothing from 0x0E to 0x84 is white space, so ordinary ASCII letters and
  // digits are settled here.
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Splits at Unicode white space, dropping empty pieces. Invalid bytes are kept
// inside the terms (they are never white space).
std::vector<std::string_view> split_terms(std::string_view text) {
  // The terms are views into `text` and are valid only as long as it is. For "a  7b" the first
  // blank ends "a" and moves `start` to 2; at the second blank `i` equals `start`, so nothing is
  // added; the tail "7b" is added after the loop.
  std::vector<std::string_view> terms;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(text, i, cp);
    const std::size_t len = n > 0 ? n : 1;
    // A length of 0 marks an invalid byte, for which `cp` says nothing, so it must be tested
    // first.
    if (n > 0 && is_white_space(cp)) {
      if (i > start) terms.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (text.size() > start) terms.push_back(text.substr(start));
  return terms;
}

// The searched text of a fit is its six parts, lower-cased and joined by single
// spaces. A term holds no white space, so it occurs in that text exactly when
// it occurs in one lower-cased part; the parts are searched one by one and the
// joined text is never built.
bool search_text_contains(const FitResult& fit, std::string_view term) {
  const CatalogModel& m = *fit.model;
  for (std::string_view part :
       {std::string_view(m.name), std::string_view(m.provider), std::string_view(m.parameter_count),
        std::string_view(m.use_case)}) {
    // Only the part is lowered here; the term must already be lower-case, which FilterPass sees
    // to.
    if (contains_lowered(part, term)) return true;
  }
  // The labels are Chinese and have no letter case.
  if (contains(use_case_label(fit.use_case), term)) return true;
  return std::any_of(m.capabilities.begin(), m.capabilities.end(),
                     [&](Capability c) { return contains(capability_label(c), term); });
}

// The box of `value` in a checklist sorted by bytes (providers, quants);
// nothing when the value is not listed.
std::optional<bool> box_of_sorted(const ValueChecklist<std::string>& list, std::string_view value) {
  // The binary search relies on the sorting done in `create`. An unlisted value gives nothing
  // rather than false, so that each caller decides whether it passes.
  auto it = std::lower_bound(list.values.begin(), list.values.end(), value);
  auto i = static_cast<std::size_t>(it - list.values.begin());
  if (it == list.values.end() || *it != value || i >= list.checked.size()) return std::nullopt;
  return list.checked[i];
}

// What one filtering pass needs, worked out once instead of once per model.
struct FilterPass {
  // Must stay declared before `terms`: members are initialized in declaration order, and the terms
  // are cut from this string.
  std::string lowered;  // the search text, lower-cased; owns the terms
  std::vector<std::string_view> terms;
  // A fully ticked list is not consulted at all. This is more than a shortcut: it also lets
  // through models whose value would fail the lookup, such as those without capabilities.
  bool all_providers = true, all_use_cases = true, all_capabilities = true, all_quants = true,
       all_run_modes = true, all_buckets = true;

  explicit FilterPass(const TuiApp& app)
      : lowered(to_lower(app.filters.search.text)),
        terms(split_terms(lowered)),
        all_providers(app.filters.providers.all_checked()),
        all_use_cases(app.filters.use_cases.all_checked()),
        all_capabilities(app.filters.capabilities.all_checked()),
        all_quants(app.filters.quants.all_checked()),
        all_run_modes(app.filters.run_modes.all_checked()),
        all_buckets(app.filters.param_buckets.all_checked()) {}
  FilterPass(const FilterPass&) = delete;  // `terms` point into `lowered`
};

// Every term must occur, but each may do so in a different part: "coder 7b" can match the name and
// the parameter count. An empty search has no terms and keeps every model.
bool passes_search(const FitResult& fit, const FilterPass& pass) {
  return std::all_of(pass.terms.begin(), pass.terms.end(),
                     [&](std::string_view t) { return search_text_contains(fit, t); });
}

// The flag is a copy of what the name rules say about the current runtime lists, so it must be
// refreshed whenever those lists change and before the availability filter reads it.
void recompute_installed(TuiApp& app) {
  for (FitResult& fit : app.fits) fit.installed = installed_by(app, *fit.model).any();
}

bool passes(const TuiApp& app, const FitResult& fit, const FilterPass& pass) {
  const Filters& f = app.filters;
  const CatalogModel& m = *fit.model;
  if (!passes_search(fit, pass)) return false;
  // A provider or use case missing from its list passes.
  if (!pass.all_providers && !box_of_sorted(f.providers, m.provider).value_or(true)) return false;
  if (!pass.all_use_cases && !f.use_cases.box_of(fit.use_case).value_or(true)) return false;
  if (!shows_mlx_mention(m, app.system)) return false;
  if (!fit_filter_keeps(f.fit, fit.fit_level)) return false;
  switch (f.availability) {
    case AvailabilityFilter::All:
      break;
    case AvailabilityFilter::HasGguf:
      if (m.gguf_sources.empty()) return false;
      break;
    case AvailabilityFilter::Installed:
      if (!fit.installed) return false;
      break;
  }
  // One ticked capability is enough. A model with none is dropped as soon as any box is cleared,
  // because there is nothing to match.
  if (!pass.all_capabilities &&
      std::none_of(m.capabilities.begin(), m.capabilities.end(),
                   [&](Capability c) { return f.capabilities.box_of(c).value_or(false); }))
    return false;
  // Unlike a provider, a quantization missing from its list fails once any box is cleared; the run
  // mode and size checks below treat a missing value the same way.
  if (!pass.all_quants && !box_of_sorted(f.quants, fit.best_quant).value_or(false)) return false;
  if (!pass.all_run_modes && !f.run_modes.box_of(fit.run_mode).value_or(false)) return false;
  if (!pass.all_buckets && !f.param_buckets.box_of(std::string(param_bucket_of(m))).value_or(false))
    return false;
  return true;
}

}  // namespace

std::string_view download_kind_label(DownloadKind kind) {
  switch (kind) {
    case DownloadKind::Ollama:
      return "Ollama";
    case DownloadKind::Mlx:
      return "MLX";
    case DownloadKind::LlamaCpp:
      return "llama.cpp";
  }
  return "";
}

std::string_view capability_label(Capability capability) {
  switch (capability) {
    case Capability::Vision:
      return "视觉";
    case Capability::ToolUse:
      return "工具调用";
  }
  return "";
}

// Each bucket includes its lower bound and excludes its upper one: 6.9 gives "3-7B" and 7.0 gives
// "7-14B". The strings are also the keys of the size checklist, so they must match the values
// listed in `create` exactly, or the models drop out once a box is cleared.
std::string_view param_bucket_of(const CatalogModel& model) {
  double b = params_billions(model);
  if (b < 3) return "<3B";
  if (b < 7) return "3-7B";
  if (b < 14) return "7-14B";
  if (b < 30) return "14-30B";
  if (b < 70) return "30-70B";
  return "70B+";
}

InstalledBy installed_by(const TuiApp& app, const CatalogModel& model) {
  return app.services->installed_by(model, app.runtimes.lists());
}

// The order of the steps matters: the services and runtimes must be in place before the installed
// flags are computed, the fits before the filter lists are gathered from them, and the lists
// before apply_filters reads their boxes.
TuiApp TuiApp::create(std::vector<CatalogModel> catalog, SystemProfile system,
                      std::optional<std::uint32_t> context_cap, RuntimeStatus runtimes,
                      std::optional<std::string> theme_path,
                      std::shared_ptr<TuiProviders> services) {
  TuiApp app;
  app.system = std::move(system);
  app.context_cap = context_cap;
  app.services = std::move(services);
  app.theme_path = std::move(theme_path);

  // Start-up detection, as found by the caller.
  LocalRuntimes& rt = app.runtimes;
  rt.ollama = std::move(runtimes.ollama);
  rt.ollama_installed = std::move(runtimes.ollama_installed);
  rt.ollama_available = runtimes.ollama_answered;
  rt.ollama_model_count = runtimes.ollama_model_count;
  rt.ollama_cli = runtimes.ollama_program;
  rt.mlx = std::move(runtimes.mlx);
  rt.mlx_installed = std::move(runtimes.mlx_installed);
  rt.mlx_available = runtimes.mlx_available;
  rt.llamacpp = std::move(runtimes.llamacpp);
  rt.llamacpp_available = runtimes.llamacpp_available;
  rt.gguf_installed = std::move(runtimes.gguf_installed);
  rt.gguf_count = runtimes.gguf_count;

  // Every compatible model is analyzed; the MLX mentions are left to the
  // filters, so the filter lists still name their providers and quantizations.
  app.catalog = std::make_shared<const std::vector<CatalogModel>>(std::move(catalog));
  // The analysis must read the shared catalog, not the moved-from parameter, since the fits keep
  // pointers to its models. That vector lives on the heap, so the pointers hold when the app
  // object itself is moved.
  CatalogAnalysis analysis = analyze_catalog(*app.catalog, app.system, context_cap);
  app.fits = std::move(analysis.results);
  app.hidden_count = analysis.hidden;
  recompute_installed(app);
  rank_by_score(app.fits);

  std::vector<std::string> providers;
  std::vector<std::string> quants;
  for (const FitResult& fit : app.fits) {
    providers.push_back(fit.model->provider);
    quants.push_back(fit.best_quant);
  }
  for (auto* list : {&providers, &quants}) {
    // `unique` removes only neighbouring duplicates, so sorting comes first: b, a, b becomes a, b,
    // b and then a, b. The box lookup needs this order too.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  std::vector<UseCase> use_cases;
  // Use cases appear in this fixed order, and only those that some fit has.
  for (UseCase uc : {UseCase::General, UseCase::Coding, UseCase::Reasoning, UseCase::Chat,
                     UseCase::Multimodal, UseCase::Embedding}) {
    if (std::any_of(app.fits.begin(), app.fits.end(),
                    [uc](const FitResult& f) { return f.use_case == uc; }))
      use_cases.push_back(uc);
  }
  auto same = [](const std::string& s) { return s; };
  Filters& f = app.filters;
  f.providers = make_checklist("提供商", std::move(providers), same);
  f.use_cases = make_checklist("用途", std::move(use_cases), use_case_label);
  f.capabilities = make_checklist("能力", std::vector{Capability::Vision, Capability::ToolUse},
                                  capability_label);
  f.quants = make_checklist("量化等级", std::move(quants), same);
  f.run_modes = make_checklist(
      "运行模式",
      std::vector{RunMode::Gpu, RunMode::MoeOffload, RunMode::CpuOffload, RunMode::CpuOnly},
      run_mode_label);
  f.param_buckets = make_checklist(
      "参数规模", std::vector<std::string>{"<3B", "3-7B", "7-14B", "14-30B", "30-70B", "70B+"},
      same);

  app.filtered.resize(app.fits.size());
  for (std::size_t i = 0; i < app.filtered.size(); ++i) app.filtered[i] = i;
  app.theme = load_theme(app.theme_path);

  apply_filters(app);  // ends with check_availability
  return app;
}

// Lowers and splits the search text anew on each call, which suits a single fit; apply_filters
// shares one pass among all of them.
bool passes_filters(const TuiApp& app, const FitResult& fit) {
  return passes(app, fit, FilterPass(app));
}

// Must run after any change to the filters, the fits or their installed flags. The rows keep the
// order of the fits, and the selection keeps its row number, not its model, so another model may
// end up selected.
void apply_filters(TuiApp& app) {
  FilterPass pass(app);
  std::vector<std::size_t> rows;
  rows.reserve(app.fits.size());
  for (std::size_t i = 0; i < app.fits.size(); ++i)
    if (passes(app, app.fits[i], pass)) rows.push_back(i);
  app.filtered = std::move(rows);
  if (app.filtered.empty()) {
    app.selected = 0;
  } else if (app.selected >= app.filtered.size()) {
    // With row 8 selected and three rows left, the selection moves to row 2, the last one.
    app.selected = app.filtered.size() - 1;
  }
  check_availability(app);
}

void resort(TuiApp& app) {
  // The plan view and the multi-model compare name their models by fit index;
  // keep them on the same models across the new order.
  const CatalogModel* plan_model = nullptr;
  // The pointer is taken before sorting because the index will name another model afterwards.
  if (app.plan.fit && *app.plan.fit < app.fits.size()) plan_model = app.fits[*app.plan.fit].model;
  std::vector<const CatalogModel*> compared;
  for (std::size_t i : app.compare_rows)
    if (i < app.fits.size()) compared.push_back(app.fits[i].model);

  rank_by_column(app.fits, app.installed_first, app.sort_column);
  // Reverses the finished ranking as a whole, so models that rank equal change places too.
  if (app.sort_reverse) std::reverse(app.fits.begin(), app.fits.end());

  if (plan_model) app.plan.fit = fit_of_model(app, plan_model);
  app.compare_rows.clear();
  // Looking the models up in their old sequence keeps the compared columns in the order they had.
  for (const CatalogModel* model : compared)
    if (auto i = fit_of_model(app, model)) app.compare_rows.push_back(*i);
  // The old rows are indices into the previous order, so they have to be rebuilt even though no
  // filter changed.
  apply_filters(app);
}

void apply_installed_lists(TuiApp& app, InstalledListsRead lists) {
  LocalRuntimes& rt = app.runtimes;
  rt.ollama_installed = std::move(lists.ollama.installed);
  rt.ollama_model_count = lists.ollama.count;
  rt.mlx_installed = std::move(lists.mlx);
  rt.gguf_installed = std::move(lists.gguf.names);
  rt.gguf_count = lists.gguf.count;
  FileFigures& files = app.background.file_figures;
  // The figures belong to the files of the old lists, so finished and pending reads are both
  // forgotten, and the new generation number sets later reads apart from earlier ones.
  files.read.clear();
  files.pending.clear();
  ++files.generation;
  // The flags come before the re-sort, whose filtering step reads them.
  recompute_installed(app);
  resort(app);
}

// Goes from row to fit: with `filtered` holding 2, 5, 9 and row 1 selected, the result is 5. An
// empty list gives nothing, since 0 is already past its end.
std::optional<std::size_t> selected_fit(const TuiApp& app) {
  if (app.selected >= app.filtered.size()) return std::nullopt;
  return app.filtered[app.selected];
}

// The pointer leads into `fits`, so after a re-sort it may show another model; don't keep it
// across one.
const FitResult* selected_fit_result(const TuiApp& app) {
  auto i = selected_fit(app);
  return i ? &app.fits[*i] : nullptr;
}

// Compares addresses, not names, so two catalog entries with the same name stay distinct.
std::optional<std::size_t> fit_of_model(const TuiApp& app, const CatalogModel* model) {
  for (std::size_t i = 0; i < app.fits.size(); ++i)
    if (app.fits[i].model == model) return i;
  return std::nullopt;
}

std::optional<std::size_t> fit_named(const TuiApp& app, std::string_view name) {
  for (std::size_t i = 0; i < app.fits.size(); ++i)
    if (app.fits[i].model->name == name) return i;
  return std::nullopt;
}

// Scrolls just far enough to put the selected row last in the window: row 12 with 10 visible gives
// offset 3, showing rows 3 to 12. A height of 0 counts as 1. As long as `selected` is below
// `rows`, the window never runs past the end.
TableWindow table_window(std::size_t rows, std::size_t selected, std::size_t visible) {
  TableWindow w;
  w.visible = std::max<std::size_t>(visible, 1);
  if (rows > w.visible && selected >= w.visible) w.offset = selected - w.visible + 1;
  return w;
}

// The mark is a catalog pointer, so sorting needs no fix-up for it, and the search covers all
// fits, so a marked model is found even when the filters hide it.
std::optional<std::size_t> marked_fit(const TuiApp& app) {
  if (!app.marked) return std::nullopt;
  return fit_of_model(app, app.marked);
}

void mark_selected(TuiApp& app) {
  const FitResult* fit = selected_fit_result(app);
  if (!fit) {
    app.status_message = "No selected model to mark";
    return;
  }
  app.marked = fit->model;
  app.status_message = fmt::format("Marked '{}' for compare", fit->model->name);
}

void clear_mark(TuiApp& app) {
  app.marked = nullptr;
  // The two-model view needs the mark, so it closes along with it.
  if (app.view == View::Compare) app.view = View::Table;
  app.status_message = "Cleared compare mark";
}

void toggle_compare(TuiApp& app) {
  if (app.view == View::Compare) {
    app.view = View::Table;
    return;
  }
  if (!app.marked) {
    app.status_message = "No marked model. Press m to mark one first";
    return;
  }
  auto base = marked_fit(app);
  const FitResult* other = selected_fit_result(app);
  // `other` is null when no row is left; that case ends in the same message as choosing the marked
  // model itself.
  if (base && other && app.fits[*base].model != other->model) {
    app.view = View::Compare;
    return;
  }
  app.status_message = "Select a different model than the marked one to compare";
}

void compare_visual_range(TuiApp& app) {
  std::size_t anchor = app.visual_anchor.value_or(app.selected);
  // The list can shrink under the anchor (a finished download re-filters it).
  anchor = app.filtered.empty() ? app.selected : std::min(anchor, app.filtered.size() - 1);
  // An empty list also ends here, because the anchor was set to the selection above. Mode and
  // anchor stay as they are, so the range can still be extended.
  if (anchor == app.selected) {
    app.status_message = "Select at least 2 models to compare";
    return;
  }
  // The selection may have moved up or down from the anchor, so the ends are put in order first.
  std::size_t lo = std::min(anchor, app.selected);
  std::size_t hi = std::max(anchor, app.selected);
  app.compare_rows.clear();
  // Stores fit indices, not row numbers: with `filtered` holding 4, 7, 1, 9, an anchor at row 3
  // and the selection at row 1, the result is 7, 1, 9. This is the form that `resort` later
  // carries over to a new order.
  for (std::size_t row = lo; row <= hi; ++row) app.compare_rows.push_back(app.filtered[row]);
  app.compare_scroll = 0;
  app.visual_anchor.reset();
  app.mode = InputMode::Normal;
  app.view = View::MultiCompare;
}

}  // namespace vantor
