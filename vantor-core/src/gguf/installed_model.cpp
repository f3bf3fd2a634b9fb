#include "gguf/installed_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "gguf/ollama_model.hpp"
#include "gguf/read_source.hpp"
#include "models/quantization.hpp"
#include "providers/hub_gguf.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

std::string last_segment_lower(std::string_view name) {
  auto slash = name.rfind('/');
  return to_lower(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The installed-name set entries of one Ollama name, as a tags answer gives them.
NameSet names_of(std::string_view ollama_name) {
  std::string lower = to_lower(ollama_name);
  NameSet set{lower.substr(0, lower.find(':'))};
  set.insert(std::move(lower));
  return set;
}

// The cached GGUF file of a catalog model, by the rule that marks it
// downloaded. The rule also accepts a file whose name is only part of the
// model's ("llama.gguf" for every Llama), so the closest one wins: named for
// the model exactly, then containing its name, then the rest; then file-name
// order (split parts from their first).
std::optional<std::string> cached_file(Host& host, const CatalogModel& model,
                                       const std::string& dir) {
  const std::string key = last_segment_lower(model.name);
  std::optional<std::string> best;
  int best_rank = 3;
  for (const auto& path : list_downloaded_gguf(host, dir)) {
    auto names = gguf_cache_file_names(fs::path(path).filename().string());
    if (names.empty()) continue;
    NameSet set(names.begin(), names.end());
    if (!is_downloaded_gguf(model, set)) continue;
    int rank = 2;
    for (const auto& n : names) rank = std::min(rank, n == key ? 0 : contains(n, key) ? 1 : 2);
    if (rank < best_rank || (rank == best_rank && path < *best)) {
      best = path;
      best_rank = rank;
    }
  }
  return best;
}

// The installed Ollama name that stands for the catalog model's tag: the tag
// itself when installed, else the first matching name in order.
std::optional<std::string> ollama_name_for(const CatalogModel& model,
                                           std::vector<std::string> names) {
  auto tag = model.ollama_tag;
  if (!tag) return std::nullopt;
  std::sort(names.begin(), names.end());
  std::optional<std::string> found;
  for (const auto& n : names) {
    if (!is_installed_in_ollama(model, names_of(n))) continue;
    if (to_lower(n) == *tag || (!contains(*tag, ":") && to_lower(n) == *tag + ":latest")) return n;
    if (!found) found = n;
  }
  return found;
}

}  // namespace

Warned<InstalledPlaces> installed_places(Host& host) {
  Warned<InstalledPlaces> out;
  out.value.gguf_dir = gguf_cache_dir(host);
  out.value.ollama_models_dir = ollama_models_dir(host);
  auto url = ollama_base_url(host);
  out.value.ollama.base_url = std::move(url.value);
  out.warnings = std::move(url.warnings);
  return out;
}

InstalledPlaces installed_places(Host& host, const RuntimeStatus& status) {
  // Only an answering server's set says what is installed; otherwise the
  // models folder (or a later ask) decides.
  std::optional<NameSet> installed;
  if (status.ollama_answered) installed = status.ollama_installed;
  return {status.llamacpp.models_dir, ollama_models_dir(host), status.ollama, std::move(installed)};
}

std::optional<ModelSource> find_installed_source(Host& host, const CatalogModel& model,
                                                 const InstalledPlaces& places) {
  if (auto path = cached_file(host, model, places.gguf_dir)) {
    ModelSource s;
    s.path = *path;
    return s;
  }
  if (!model.ollama_tag) return std::nullopt;
  std::optional<std::string> name;
  if (auto listed = ollama_manifest_names(host, places.ollama_models_dir)) {
    name = ollama_name_for(model, std::move(*listed));
  } else {
    // Ollama's folder is not readable here: the server says what is installed.
    NameSet installed = places.ollama_installed ? *places.ollama_installed
                                                : list_ollama_models(places.ollama).installed;
    if (is_installed_in_ollama(model, installed))
      name = ollama_name_for(model, std::vector<std::string>(installed.begin(), installed.end()));
  }
  if (!name) return std::nullopt;
  ModelSource s;
  s.kind = ModelSource::Kind::Ollama;
  s.name = *name;
  return s;
}

std::map<std::string, ModelShape, std::less<>> installed_shapes(
    Host& host, const std::vector<CatalogModel>& catalog, InstalledPlaces places) {
  std::map<std::string, ModelShape, std::less<>> out;
  auto manifests = ollama_manifest_names(host, places.ollama_models_dir);
  if (!places.ollama_installed && !manifests)
    places.ollama_installed = list_ollama_models(places.ollama).installed;
  // Nothing installed anywhere: no model need be looked for one by one.
  const bool no_ollama =
      manifests ? manifests->empty() : !places.ollama_installed || places.ollama_installed->empty();
  if (no_ollama && list_downloaded_gguf(host, places.gguf_dir).empty()) return out;
  SourceOptions options;
  options.ollama_models_dir = places.ollama_models_dir;
  options.ollama = places.ollama;
  for (const CatalogModel& model : catalog) {
    auto source = find_installed_source(host, model, places);
    if (!source) continue;
    auto read = read_model_source(host, *source, options);
    if (!read) continue;
    if (auto shape = model_shape(read->model)) out.emplace(model.name, std::move(*shape));
  }
  return out;
}

Result<InstalledFigures> installed_model_figures(Host& host, const CatalogModel& model,
                                                 const InstalledPlaces& places,
                                                 const SystemProfile& system, std::uint64_t context,
                                                 CacheType cache) {
  auto source = find_installed_source(host, model, places);
  if (!source)
    return make_error(fmt::format("{} is not installed", model.name), ErrorKind::NotFound);
  SourceOptions options;
  options.ollama_models_dir = places.ollama_models_dir;
  options.ollama = places.ollama;
  auto read = read_model_source(host, *source, options);
  if (!read) return read.error();
  auto shape = model_shape(read->model);
  if (!shape) {
    const std::string& where =
        source->kind == ModelSource::Kind::File ? source->path : "ollama:" + source->name;
    return make_error(fmt::format("{}: {}", where, shape.message()));
  }

  InstalledFigures out;
  out.source = source->kind == ModelSource::Kind::File ? source->path : "ollama:" + source->name;
  out.figures = work_out_figures(*shape, system, context, cache);
  out.catalog_quantization = shape->quantization.value_or(model.quantization);
  out.catalog_estimate_gb =
      estimate_memory_gb(model, out.catalog_quantization,
                         static_cast<std::uint32_t>(std::min<std::uint64_t>(context, UINT32_MAX)));
  out.shape = std::move(*shape);
  return out;
}

}  // namespace vantor
