/*
 * Writes the exact figures of a model file as JSON for two documents. Both entry points create an
 * object, add their own members and call figures_members for the shared ones, so a key added there
 * shows up in both. The values come from a shape, which describes the file, and figures computed
 * before this code runs; nothing is measured or rounded here.
 */
#include "json_docs/inspect_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vantor {
namespace {

// max_element on an empty list returns end(), which must not be dereferenced, so an empty list
// counts as 0.
std::uint32_t largest(const std::vector<std::uint32_t>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

nlohmann::json per_token_json(const ModelFigures& f) {
  nlohmann::json j = nlohmann::json::object();
  // Name and value are paired by position, so kv_bytes_per_token must follow the order of
  // kCacheTypes and be at least as long.
  for (std::size_t i = 0; i < kCacheTypes.size(); ++i)
    j[std::string(cache_type_name(kCacheTypes[i]))] = f.kv_bytes_per_token[i];
  return j;
}

// Members shared by `inspect --json` and the "file" object of `info --json`.
void figures_members(nlohmann::json& j, const ModelShape& s, const ModelFigures& f) {
  // Assigns into the caller's object, so a key already present under one of these names is
  // overwritten.
  j["kv_bytes_per_token"] = per_token_json(f);
  j["context"] = f.context;
  j["cache_type"] = cache_type_name(f.cache);
  j["kv_cache_bytes"] = f.kv_cache_bytes;
  nlohmann::json cache = nlohmann::json::object();
  cache["cells"] = f.kv_cache.cells;
  cache["swa_cells"] = f.kv_cache.swa_cells;
  cache["k_bytes"] = f.kv_cache.k_bytes;
  cache["v_bytes"] = f.kv_cache.v_bytes;
  cache["rotation_bytes"] = f.kv_cache.rotation_bytes;
  j["kv_cache"] = cache;
  nlohmann::json runtime = nlohmann::json::object();
  runtime["slots"] = f.runtime.slots;
  runtime["kv_unified"] = f.runtime.unified;
  runtime["swa_full"] = f.runtime.swa_full;
  runtime["flash_attn"] = f.runtime.flash_attn;
  runtime["ubatch"] = f.runtime.ubatch;
  runtime["assumed"] = runtime_assumption(f.runtime);
  j["runtime"] = runtime;
  j["compute_buffer_bytes"] = f.compute_buffer_bytes;
  j["memory_bytes"] = f.memory_bytes;
  // Null means no GPU figure exists, which differs from a figure of 0 bytes.
  j["gpu_memory_bytes"] =
      f.gpu_memory_bytes ? nlohmann::json(*f.gpu_memory_bytes) : nlohmann::json(nullptr);
  j["system_memory_bytes"] = f.system_memory_bytes;
  j["max_context_gpu"] = f.max_context_gpu;
  j["max_context_memory"] = f.max_context_memory;
  j["gpu_layers"] = f.gpu_layers;
  j["parameters"] = s.parameters;
  j["weights_bytes"] = s.weights_bytes;
  j["layers"] = s.layers;
  j["quantization"] = s.quantization ? nlohmann::json(*s.quantization) : nlohmann::json(nullptr);
}

template <typename T>
nlohmann::json optional_json(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json inspect_json(const InspectView& v) {
  const ModelShape& s = v.shape;
  nlohmann::json j = nlohmann::json::object();
  j["source"] = v.source;
  j["files"] = v.files;
  j["requests"] = v.requests;
  j["bytes_read"] = v.bytes_read;
  j["architecture"] = s.architecture;
  j["name"] = optional_json(s.name);
  j["tensors"] = s.tensor_count;
  nlohmann::json by_type = nlohmann::json::object();
  // Assignment by type name keeps one entry per type; a repeated type would replace the earlier
  // bytes, not add to them.
  for (const auto& t : s.weights_by_type) by_type[t.type] = t.bytes;
  j["weights_by_type"] = by_type;
  // A single number stands for all layers: head counts of 8, 8 and 4 give 8. The per-layer list is
  // added only when the counts are not uniform, so readers must treat that key as optional.
  j["heads"] = largest(s.heads);
  j["kv_heads"] = largest(s.kv_heads);
  if (!s.uniform_heads()) j["heads_per_layer"] = s.heads;
  if (!s.uniform_kv_heads()) j["kv_heads_per_layer"] = s.kv_heads;
  j["key_length"] = s.key_length;
  j["value_length"] = s.value_length;
  j["latent_cache_width"] = optional_json(s.latent_width);
  j["sliding_window"] = optional_json(s.sliding_window);
  j["sliding_window_layers"] = s.sliding_layer_count();
  j["chunked_window"] = s.chunked_window;
  j["cache_layers"] = s.cache_layer_count();
  j["context_trained"] = s.context_trained;
  j["experts"] = optional_json(s.experts);
  j["experts_used"] = optional_json(s.experts_used);
  figures_members(j, s, v.figures);
  j["notes"] = s.notes;
  j["rules"] = figure_rules();
  return j;
}

nlohmann::json installed_figures_json(const InstalledFigures& in) {
  nlohmann::json j = nlohmann::json::object();
  j["source"] = in.source;
  figures_members(j, in.shape, in.figures);
  // The catalog's quantization and estimate sit beside the file's own figures so that the two can
  // be compared.
  j["catalog_quantization"] = in.catalog_quantization;
  j["catalog_estimate_gb"] = in.catalog_estimate_gb;
  return j;
}

}  // namespace vantor
