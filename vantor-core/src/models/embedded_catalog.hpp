#pragma once
// The embedded catalog as constant data. The build reads hf_models.json once,
// with the same reader as every catalog file, and writes its models as these
// records (vantor-core/tools/catalog_data.cpp), so a run starts from data
// instead of parsing the document. load_catalog() turns them into models.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "models/catalog.hpp"

namespace vantor {

// A text of the catalog: where it stands in kEmbeddedText. Offsets instead of
// pointers keep the records free of relocations, so a run that never reads
// the catalog never touches them.
struct EmbeddedText {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};
// An optional text that is absent.
inline constexpr EmbeddedText kNoText{0, UINT32_MAX};

// A catalog model as constant data; the GGUF sources and capabilities are
// ranges of the two arrays beside the records.
struct EmbeddedModel {
  EmbeddedText name;
  EmbeddedText provider;
  EmbeddedText parameter_count;
  std::optional<std::uint64_t> parameters_raw;
  double min_ram_gb = 0.0;
  double recommended_ram_gb = 0.0;
  std::optional<double> min_vram_gb;
  EmbeddedText quantization;
  std::uint32_t context_length = 0;
  EmbeddedText use_case;
  bool is_moe = false;
  std::optional<std::uint32_t> num_experts;
  std::optional<std::uint32_t> active_experts;
  std::optional<std::uint64_t> active_parameters;
  EmbeddedText release_date;       // kNoText when absent, as the optional texts below
  std::uint32_t first_source = 0;  // into kEmbeddedSources
  std::uint32_t source_count = 0;
  std::uint32_t first_capability = 0;  // into kEmbeddedCapabilities
  std::uint32_t capability_count = 0;
  ModelFormat format = ModelFormat::Gguf;
  EmbeddedText ollama_tag;
  EmbeddedText mlx_name;
  EmbeddedText known_gguf_repo;
  std::optional<std::uint32_t> num_layers;
  std::optional<std::uint32_t> num_kv_heads;
  std::optional<std::uint32_t> head_dim;
  std::optional<std::uint32_t> sliding_window;
};

struct EmbeddedSource {
  EmbeddedText repo;
  EmbeddedText provider;
};

// Written by the build (catalog_data.cpp in the build folder).
extern const char kEmbeddedText[];
extern const EmbeddedModel kEmbeddedModels[];
extern const std::size_t kEmbeddedModelCount;
extern const EmbeddedSource kEmbeddedSources[];
extern const Capability kEmbeddedCapabilities[];

}  // namespace vantor
