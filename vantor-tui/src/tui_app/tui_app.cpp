#include "tui_app/tui_app.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

#include "analysis/ranking.hpp"
#include "themes/theme_file.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Unicode White_Space: where the search text is split into terms.
bool is_white_space(utf8proc_int32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D)) return true;
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Splits at Unicode white space, dropping empty pieces. Invalid bytes are kept
// inside the terms (they are never white space).
std::vector<std::string_view> split_terms(std::string_view text) {
  std::vector<std::string_view> terms;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
    if (n > 0 && is_white_space(cp)) {
      if (i > start) terms.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (text.size() > start) terms.push_back(text.substr(start));
  return terms;
}

void append_lowered(std::string& out, std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out += to_lower(s);
      return;
    }
  }
  for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

// The six searched parts of a fit, lower-cased and joined by single spaces.
void build_search_text(std::string& out, const FitResult& fit) {
  const CatalogModel& m = fit.model;
  out.clear();
  append_lowered(out, m.name);
  out += ' ';
  append_lowered(out, m.provider);
  out += ' ';
  append_lowered(out, m.parameter_count);
  out += ' ';
  append_lowered(out, m.use_case);
  out += ' ';
  out += use_case_label(fit.use_case);
  out += ' ';
  for (std::size_t i = 0; i < m.capabilities.size(); ++i) {
    if (i > 0) out += ' ';
    out += capability_label(m.capabilities[i]);
  }
}

bool all_checked(const std::vector<bool>& boxes) {
  return std::all_of(boxes.begin(), boxes.end(), [](bool b) { return b; });
}

// The checkbox of `value` in a value list; nothing when the value is not listed.
template <typename T, typename V>
std::optional<bool> checkbox_of(const std::vector<T>& values, const std::vector<bool>& boxes,
                                const V& value) {
  for (std::size_t i = 0; i < values.size() && i < boxes.size(); ++i)
    if (values[i] == value) return boxes[i];
  return std::nullopt;
}

bool passes_search(const FitResult& fit, const std::vector<std::string_view>& terms,
                   std::string& scratch) {
  if (terms.empty()) return true;
  build_search_text(scratch, fit);
  return std::all_of(terms.begin(), terms.end(),
                     [&](std::string_view t) { return contains(scratch, t); });
}

bool is_installed(const TuiApp& app, const CatalogModel& model) {
  return is_installed_in_ollama(model.name, app.ollama_installed) ||
         is_installed_in_mlx(model.name, app.mlx_installed) ||
         is_downloaded_gguf(model.name, app.gguf_installed);
}

void recompute_installed(TuiApp& app) {
  for (FitResult& fit : app.fits) fit.installed = is_installed(app, fit.model);
}

// The first fit whose model is called `name`.
std::optional<std::size_t> fit_named(const TuiApp& app, std::string_view name) {
  for (std::size_t i = 0; i < app.fits.size(); ++i)
    if (app.fits[i].model.name == name) return i;
  return std::nullopt;
}

bool passes_filters_with(const TuiApp& app, const FitResult& fit,
                         const std::vector<std::string_view>& terms, std::string& scratch) {
  const CatalogModel& m = fit.model;
  if (!passes_search(fit, terms, scratch)) return false;
  if (!checkbox_of(app.providers, app.provider_selected, m.provider).value_or(true)) return false;
  if (!checkbox_of(app.use_cases, app.use_case_selected, fit.use_case).value_or(true)) return false;
  if (mentions_mlx(m) && !(app.system.backend == GpuBackend::Metal && app.system.unified_memory))
    return false;
  if (!fit_filter_keeps(app.fit_filter, fit.fit_level)) return false;
  switch (app.availability_filter) {
    case AvailabilityFilter::All:
      break;
    case AvailabilityFilter::HasGguf:
      if (m.gguf_sources.empty()) return false;
      break;
    case AvailabilityFilter::Installed:
      if (!fit.installed) return false;
      break;
  }
  if (!all_checked(app.capability_selected)) {
    bool any = std::any_of(m.capabilities.begin(), m.capabilities.end(), [&](Capability c) {
      return checkbox_of(app.capabilities, app.capability_selected, c).value_or(false);
    });
    if (!any) return false;
  }
  if (!all_checked(app.quant_selected) &&
      !checkbox_of(app.quants, app.quant_selected, fit.best_quant).value_or(false))
    return false;
  if (!all_checked(app.run_mode_selected) &&
      !checkbox_of(app.run_modes, app.run_mode_selected, run_mode_label(fit.run_mode))
           .value_or(false))
    return false;
  if (!all_checked(app.param_bucket_selected) &&
      !checkbox_of(app.param_buckets, app.param_bucket_selected, param_bucket_of(m))
           .value_or(false))
    return false;
  return true;
}

std::vector<std::string_view> search_terms(const std::string& lowered) {
  return split_terms(lowered);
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

std::string_view param_bucket_of(const CatalogModel& model) {
  double b = params_billions(model);
  if (b < 3) return "<3B";
  if (b < 7) return "3-7B";
  if (b < 14) return "7-14B";
  if (b < 30) return "14-30B";
  if (b < 70) return "30-70B";
  return "70B+";
}

TuiApp TuiApp::create(const std::vector<CatalogModel>& catalog, SystemProfile system,
                      std::optional<std::uint32_t> context_cap, RuntimeStatus runtimes,
                      std::optional<std::string> theme_path,
                      std::shared_ptr<TuiProviders> services) {
  TuiApp app;
  app.system = std::move(system);
  app.services = std::move(services);
  app.theme_path = std::move(theme_path);

  // Start-up detection, as found by the caller.
  app.ollama = std::move(runtimes.ollama);
  app.ollama_installed = std::move(runtimes.ollama_installed);
  app.ollama_available = runtimes.ollama_answered;
  app.ollama_model_count = runtimes.ollama_model_count;
  app.ollama_cli = runtimes.ollama_program;
  app.mlx = std::move(runtimes.mlx);
  app.mlx_installed = std::move(runtimes.mlx_installed);
  app.mlx_available = runtimes.mlx_available;
  app.llamacpp = std::move(runtimes.llamacpp);
  app.llamacpp_available = runtimes.llamacpp_available;
  app.gguf_installed = std::move(runtimes.gguf_installed);
  app.gguf_count = runtimes.gguf_count;

  app.fits.reserve(catalog.size());
  for (const CatalogModel& model : catalog) {
    if (!is_backend_compatible(model, app.system)) {
      ++app.hidden_count;
      continue;
    }
    app.fits.push_back(analyze_fit(model, app.system, context_cap));
    app.fits.back().installed = is_installed(app, model);
  }
  rank_by_score(app.fits);

  for (const FitResult& fit : app.fits) {
    app.providers.push_back(fit.model.provider);
    app.quants.push_back(fit.best_quant);
  }
  for (auto* list : {&app.providers, &app.quants}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  for (UseCase uc : {UseCase::General, UseCase::Coding, UseCase::Reasoning, UseCase::Chat,
                     UseCase::Multimodal, UseCase::Embedding}) {
    if (std::any_of(app.fits.begin(), app.fits.end(),
                    [uc](const FitResult& f) { return f.use_case == uc; }))
      app.use_cases.push_back(uc);
  }
  app.capabilities = {Capability::Vision, Capability::ToolUse};
  for (RunMode rm : {RunMode::Gpu, RunMode::MoeOffload, RunMode::CpuOffload, RunMode::CpuOnly})
    app.run_modes.emplace_back(run_mode_label(rm));
  app.param_buckets = {"<3B", "3-7B", "7-14B", "14-30B", "30-70B", "70B+"};
  app.provider_selected.assign(app.providers.size(), true);
  app.use_case_selected.assign(app.use_cases.size(), true);
  app.capability_selected.assign(app.capabilities.size(), true);
  app.quant_selected.assign(app.quants.size(), true);
  app.run_mode_selected.assign(app.run_modes.size(), true);
  app.param_bucket_selected.assign(app.param_buckets.size(), true);

  app.filtered.resize(app.fits.size());
  for (std::size_t i = 0; i < app.filtered.size(); ++i) app.filtered[i] = i;
  app.theme = load_theme(app.theme_path);

  apply_filters(app);  // ends with check_availability
  return app;
}

bool passes_filters(const TuiApp& app, const FitResult& fit) {
  std::string lowered = to_lower(app.search_text);
  std::string scratch;
  return passes_filters_with(app, fit, search_terms(lowered), scratch);
}

void apply_filters(TuiApp& app) {
  std::string lowered = to_lower(app.search_text);
  std::vector<std::string_view> terms = search_terms(lowered);
  std::string scratch;
  std::vector<std::size_t> rows;
  rows.reserve(app.fits.size());
  for (std::size_t i = 0; i < app.fits.size(); ++i)
    if (passes_filters_with(app, app.fits[i], terms, scratch)) rows.push_back(i);
  app.filtered = std::move(rows);
  if (app.filtered.empty()) {
    app.selected = 0;
  } else if (app.selected >= app.filtered.size()) {
    app.selected = app.filtered.size() - 1;
  }
  check_availability(app);
}

void resort(TuiApp& app) {
  // The plan view and the multi-model compare name their models by fit index;
  // keep them on the same models across the new order.
  std::optional<std::string> plan_name;
  if (app.plan_fit && *app.plan_fit < app.fits.size())
    plan_name = app.fits[*app.plan_fit].model.name;
  std::vector<std::string> compare_names;
  for (std::size_t i : app.compare_rows)
    if (i < app.fits.size()) compare_names.push_back(app.fits[i].model.name);

  rank_by_column(app.fits, app.installed_first, app.sort_column);
  if (app.sort_reverse) std::reverse(app.fits.begin(), app.fits.end());

  if (plan_name) app.plan_fit = fit_named(app, *plan_name);
  if (!app.compare_rows.empty()) {
    app.compare_rows.clear();
    for (const std::string& name : compare_names)
      if (auto i = fit_named(app, name)) app.compare_rows.push_back(*i);
  }
  apply_filters(app);
}

void refresh_installed(TuiApp& app) {
  OllamaListing ollama = app.services->refresh_ollama(app.ollama);
  app.ollama_installed = std::move(ollama.installed);
  app.ollama_model_count = ollama.count;
  app.mlx_installed = app.services->scan_mlx_cache();
  DownloadedNames gguf = app.services->scan_gguf_cache(app.llamacpp.models_dir);
  app.gguf_installed = std::move(gguf.names);
  app.gguf_count = gguf.count;
  recompute_installed(app);
  resort(app);
  check_availability(app);
}

std::optional<std::size_t> selected_fit(const TuiApp& app) {
  if (app.selected >= app.filtered.size()) return std::nullopt;
  return app.filtered[app.selected];
}

const FitResult* selected_fit_result(const TuiApp& app) {
  auto i = selected_fit(app);
  return i ? &app.fits[*i] : nullptr;
}

std::optional<std::size_t> marked_fit(const TuiApp& app) {
  if (!app.marked_name) return std::nullopt;
  return fit_named(app, *app.marked_name);
}

void mark_selected(TuiApp& app) {
  const FitResult* fit = selected_fit_result(app);
  if (!fit) {
    app.status_message = "No selected model to mark";
    return;
  }
  app.marked_name = fit->model.name;
  app.status_message = fmt::format("Marked '{}' for compare", fit->model.name);
}

void clear_mark(TuiApp& app) {
  app.marked_name.reset();
  app.show_compare = false;
  app.status_message = "Cleared compare mark";
}

void toggle_compare(TuiApp& app) {
  if (app.show_compare) {
    app.show_compare = false;
    return;
  }
  if (!app.marked_name) {
    app.status_message = "No marked model. Press m to mark one first";
    return;
  }
  auto base = marked_fit(app);
  const FitResult* other = selected_fit_result(app);
  if (base && other && app.fits[*base].model.name != other->model.name) {
    app.show_compare = true;
    app.show_detail = false;
    app.show_plan = false;
    return;
  }
  app.status_message = "Select a different model than the marked one to compare";
}

void compare_visual_range(TuiApp& app) {
  std::size_t anchor = app.visual_anchor.value_or(app.selected);
  // The list can shrink under the anchor (a finished download re-filters it).
  anchor = app.filtered.empty() ? app.selected : std::min(anchor, app.filtered.size() - 1);
  if (anchor == app.selected) {
    app.status_message = "Select at least 2 models to compare";
    return;
  }
  std::size_t lo = std::min(anchor, app.selected);
  std::size_t hi = std::max(anchor, app.selected);
  app.compare_rows.clear();
  for (std::size_t row = lo; row <= hi; ++row) app.compare_rows.push_back(app.filtered[row]);
  app.compare_scroll = 0;
  app.visual_anchor.reset();
  app.mode = InputMode::Normal;
  app.show_multi_compare = true;
  app.show_detail = false;
  app.show_compare = false;
  app.show_plan = false;
}

}  // namespace vantor
