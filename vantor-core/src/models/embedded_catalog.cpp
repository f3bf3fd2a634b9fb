#include "models/embedded_catalog.hpp"

#include <string>

namespace vantor {

extern const std::string_view embedded_catalog_json;

namespace {

std::string text_of(EmbeddedText t) { return std::string(kEmbeddedText + t.offset, t.size); }

std::optional<std::string> optional_text_of(EmbeddedText t) {
  if (t.size == kNoText.size) return std::nullopt;
  return text_of(t);
}

CatalogModel model_of(const EmbeddedModel& e) {
  CatalogModel m;
  m.name = text_of(e.name);
  m.provider = text_of(e.provider);
  m.parameter_count = text_of(e.parameter_count);
  m.parameters_raw = e.parameters_raw;
  m.min_ram_gb = e.min_ram_gb;
  m.recommended_ram_gb = e.recommended_ram_gb;
  m.min_vram_gb = e.min_vram_gb;
  m.quantization = text_of(e.quantization);
  m.context_length = e.context_length;
  m.use_case = text_of(e.use_case);
  m.is_moe = e.is_moe;
  m.num_experts = e.num_experts;
  m.active_experts = e.active_experts;
  m.active_parameters = e.active_parameters;
  m.release_date = optional_text_of(e.release_date);
  m.gguf_sources.reserve(e.source_count);
  for (std::uint32_t i = 0; i < e.source_count; ++i) {
    const EmbeddedSource& s = kEmbeddedSources[e.first_source + i];
    m.gguf_sources.push_back({text_of(s.repo), text_of(s.provider)});
  }
  m.capabilities.assign(kEmbeddedCapabilities + e.first_capability,
                        kEmbeddedCapabilities + e.first_capability + e.capability_count);
  m.format = e.format;
  m.ollama_tag = optional_text_of(e.ollama_tag);
  m.mlx_name = optional_text_of(e.mlx_name);
  m.known_gguf_repo = optional_text_of(e.known_gguf_repo);
  m.num_layers = e.num_layers;
  m.num_kv_heads = e.num_kv_heads;
  m.head_dim = e.head_dim;
  m.sliding_window = e.sliding_window;
  return m;
}

}  // namespace

std::string_view embedded_catalog_text() { return embedded_catalog_json; }

Result<std::vector<CatalogModel>> load_catalog() {
  std::vector<CatalogModel> models;
  models.reserve(kEmbeddedModelCount);
  for (std::size_t i = 0; i < kEmbeddedModelCount; ++i)
    models.push_back(model_of(kEmbeddedModels[i]));
  return models;
}

}  // namespace vantor
