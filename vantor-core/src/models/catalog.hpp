#pragma once
// The model record every subsystem works with, and the embedded catalog it is
// loaded from. The catalog document is compiled into the executable; load it
// with load_catalog() once per run and keep the list for the whole run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How a field of a catalog model is read and written (see catalog_fields.def).
enum class FieldPresence { Required, Optional };
enum class FieldCheck { Any, NonNegative, Positive };
enum class FieldForm { Record, Extra, Document };

struct CatalogFieldInfo {
  std::string_view key;
  FieldPresence presence;
  FieldCheck check;
  FieldForm form;
};

// One catalog model: the entry as the document stores it, with capabilities
// extended by inference from the name and use-case text once loaded.
struct CatalogModel {
#define VANTOR_CATALOG_FIELD(member, Type, presence, check, form) Type member{};
#include "models/catalog_fields.def"
  // True for an entry the person's own catalog file added or replaced.
  bool from_user_catalog = false;

  bool operator==(const CatalogModel&) const = default;
};

// The catalog fields in document order.
inline constexpr CatalogFieldInfo kCatalogFields[] = {
#define VANTOR_CATALOG_FIELD(member, Type, presence, check, form) \
  {#member, FieldPresence::presence, FieldCheck::check, FieldForm::form},
#include "models/catalog_fields.def"
};

// Calls visit(info, value) for every field of `model`, in document order.
template <typename Model, typename Visit>
void visit_catalog_fields(Model& model, Visit&& visit) {
  std::size_t i = 0;
#define VANTOR_CATALOG_FIELD(member, Type, presence, check, form) \
  visit(kCatalogFields[i++], model.member);
#include "models/catalog_fields.def"
}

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

class JsonWriter;

// Writes the record form: the fields of Form Record, and those of Form Extra
// the model has, in document order, as the members of an object the caller
// opens and closes.
void write_model_record_members(JsonWriter& w, const CatalogModel& model);
// The record form as one object.
void write_model_record(JsonWriter& w, const CatalogModel& model);

// Writes the entry as a catalog document holds it: the required fields, and
// the optional ones the model has (an absent value, an empty list, false, the
// default format are left out).
void write_catalog_entry(JsonWriter& w, const CatalogModel& model);

}  // namespace vantor
