#pragma once
// Builds a catalog entry for a model-hub repository from what the hub says
// about it: the safetensors total, the model's config.json, or the header of
// one of its GGUF files. Figures the catalog needs that these do not give are
// derived by the catalog's own rules (memory fields, size text, the use case
// from the hub's task tag and the usual name markers) or must be chosen by the
// person; no count is guessed from the name.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalog.hpp"
#include "util/result.hpp"

namespace vantor {

// What a config.json says, read from its text configuration when the model
// nests one (multimodal models: text_config, llm_config, language_config).
struct ModelConfigFacts {
  std::optional<std::uint32_t> context;
  std::optional<std::uint32_t> layers;
  std::optional<std::uint32_t> heads;
  std::optional<std::uint32_t> kv_heads;
  std::optional<std::uint32_t> head_dim;
  std::optional<std::uint32_t> sliding_window;  // only when every layer uses it
  std::optional<std::uint32_t> experts;
  std::optional<std::uint32_t> experts_per_token;
  std::optional<std::uint64_t> parameters;         // a GGUF header's count
  std::optional<std::uint64_t> active_parameters;  // a GGUF header's count
  bool vision = false;                             // the model has a vision part
};

Result<ModelConfigFacts> read_model_config(std::string_view json_text);

// The model's page on the hub (GET /api/models/REPO).
struct HubRepoFacts {
  std::optional<std::uint64_t> safetensors_total;
  std::optional<std::string> pipeline_tag;
  std::vector<std::string> files;
};

Result<HubRepoFacts> read_hub_repo_facts(std::string_view json_text);

// What the person chose on the command line; each overrides the hub.
struct EntryChoices {
  std::optional<std::string> provider;
  std::optional<std::string> use_case;
  std::optional<std::string> release_date;
  std::optional<std::string> quantization;  // default Q4_K_M
  std::optional<std::uint64_t> parameters;
  std::optional<std::uint64_t> active_parameters;
  std::optional<std::uint32_t> context;
};

// The entry, or an error that says which option supplies the missing figure.
// `catalog` gives the maker's display name for an owner the catalog knows;
// the entry is checked as the catalog checks a user entry on `today`.
Result<CatalogModel> build_catalog_entry(std::string_view repo, const HubRepoFacts& hub,
                                         const std::optional<ModelConfigFacts>& config,
                                         const EntryChoices& choices,
                                         const std::vector<CatalogModel>& catalog,
                                         std::chrono::year_month_day today);

// "7615616512", "7.6B", "350M", "1T": a parameter count as people write it.
std::optional<std::uint64_t> parse_parameter_count(std::string_view text);

// The catalog's size text: "8.0B", "350M", "80K".
std::string size_text(std::uint64_t parameters);

// The catalog's memory fields for a parameter count at a default
// quantization: weights w = P x bytes per weight / 2^30 GB; min_vram 1.1 w,
// min_ram 1.2 w, recommended 2 w, each to one decimal, halves up. Nothing for
// a quantization without a bytes-per-weight figure.
struct MemoryFields {
  double min_ram_gb, recommended_ram_gb, min_vram_gb;
};
std::optional<MemoryFields> catalog_memory_fields(std::uint64_t parameters,
                                                  std::string_view quantization);

// The entry in the document's form, only the keys it has, two-space indented.
std::string catalog_entry_text(const CatalogModel& entry);

// The user catalog file's new text with `entry` in it: replacing the entry of
// the same name (any letter case) where it stands, else appended. `existing`
// is the file's text, nothing when there is no file; text that is not a JSON
// array is an error (the file is never overwritten with less).
Result<std::string> catalog_file_with(const std::optional<std::string>& existing,
                                      const CatalogModel& entry);

}  // namespace vantor
