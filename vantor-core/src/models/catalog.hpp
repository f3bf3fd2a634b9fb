#pragma once
// The model record every subsystem works with, and the embedded catalog it is
// loaded from. The catalog document is compiled into the executable; load it
// with load_catalog() once per run and keep the list for the whole run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace vantor {

enum class Capability { Vision, ToolUse };

// Order matters: awq and gptq are tested together as the pre-quantized group.
enum class ModelFormat { Gguf, Awq, Gptq, Mlx, Safetensors };

// A repository that publishes GGUF builds of a model.
struct GgufSource {
  std::string repo;      // owner/name of the GGUF repository
  std::string provider;  // the account that publishes it

  bool operator==(const GgufSource&) const = default;
};

// One catalog model: the entry as the document stores it, with capabilities
// extended by inference from the name and use-case text once loaded.
struct CatalogModel {
  std::string name;
  std::string provider;
  std::string parameter_count;
  std::optional<std::uint64_t> parameters_raw;
  double min_ram_gb = 0.0;
  double recommended_ram_gb = 0.0;
  std::optional<double> min_vram_gb;
  std::string quantization;
  std::uint32_t context_length = 0;
  std::string use_case;
  bool is_moe = false;
  std::optional<std::uint32_t> num_experts;
  std::optional<std::uint32_t> active_experts;
  std::optional<std::uint64_t> active_parameters;
  std::optional<std::string> release_date;
  std::vector<GgufSource> gguf_sources;
  std::vector<Capability> capabilities;
  ModelFormat format = ModelFormat::Gguf;
  // Where the runtimes find the model; not part of the record form.
  std::optional<std::string> ollama_tag;       // the Ollama tag that installs it
  std::optional<std::string> mlx_name;         // the name of its MLX builds (Name-4bit ...)
  std::optional<std::string> known_gguf_repo;  // the GGUF repository downloads take it from
  // Attention architecture, optional document keys outside the record form:
  // with them the exact cache size at a context can be worked out.
  std::optional<std::uint32_t> num_layers;
  std::optional<std::uint32_t> num_kv_heads;
  std::optional<std::uint32_t> head_dim;
  std::optional<std::uint32_t> sliding_window;  // every layer attends this far back at most
  // True for an entry the person's own catalog file added or replaced.
  bool from_user_catalog = false;

  bool operator==(const CatalogModel&) const = default;
};

// "vision" / "tool_use".
std::string_view capability_name(Capability c);
std::optional<Capability> parse_capability(std::string_view s);
// "gguf", "awq", "gptq", "mlx", "safetensors".
std::string_view model_format_name(ModelFormat f);
std::optional<ModelFormat> parse_model_format(std::string_view s);

// The embedded hf_models.json text.
std::string_view embedded_catalog_text();

// Parses a catalog document; the error names the problem with its line and column.
Result<std::vector<CatalogModel>> parse_catalog(std::string_view json_text);

// Loads the embedded catalog in document order. The error message is the whole
// line to show: "Failed to parse embedded hf_models.json: ...".
Result<std::vector<CatalogModel>> load_catalog();

// Declared capabilities plus those implied by the name and use-case text.
std::vector<Capability> infer_capabilities(const CatalogModel& entry);

// Models whose name, provider or size text contains the query (case-insensitive),
// in catalog order. An empty query matches everything.
std::vector<const CatalogModel*> find_models(const std::vector<CatalogModel>& catalog,
                                             std::string_view query);

// Parameter count in billions; falls back to the size text, then to 7.0.
double params_billions(const CatalogModel& model);

// True for MLX builds: lower-cased name contains "-mlx-" or ends with "-mlx".
bool is_mlx_model(const CatalogModel& model);

// True when the name contains "-mlx" in any letter case.
bool mentions_mlx(const CatalogModel& model);

// Serialized record form: the eighteen keys of the document schema in
// declaration order (the runtimes' fields are not among them).
nlohmann::ordered_json model_to_json(const CatalogModel& model);

}  // namespace vantor
