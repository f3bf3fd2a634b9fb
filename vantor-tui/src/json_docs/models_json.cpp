#include "json_docs/models_json.hpp"

#include "json_docs/json_output.hpp"
#include "json_docs/json_writer.hpp"

namespace vantor {
namespace {

template <typename T>
void integer_or_null(JsonWriter& w, const std::optional<T>& v) {
  if (v)
    w.integer(std::uint64_t{*v});
  else
    w.null();
}

// The record form of model_to_json, member for member.
// `mark_origin`: say which catalog the entry came from, as a last key.
void write_model_record(JsonWriter& w, const CatalogModel& m, bool mark_origin) {
  w.begin_object();
  w.key("name");
  w.string(m.name);
  w.key("provider");
  w.string(m.provider);
  w.key("parameter_count");
  w.string(m.parameter_count);
  w.key("parameters_raw");
  integer_or_null(w, m.parameters_raw);
  w.key("min_ram_gb");
  w.number(m.min_ram_gb);
  w.key("recommended_ram_gb");
  w.number(m.recommended_ram_gb);
  w.key("min_vram_gb");
  if (m.min_vram_gb)
    w.number(*m.min_vram_gb);
  else
    w.null();
  w.key("quantization");
  w.string(m.quantization);
  w.key("context_length");
  w.integer(std::uint64_t{m.context_length});
  w.key("use_case");
  w.string(m.use_case);
  w.key("is_moe");
  w.boolean(m.is_moe);
  w.key("num_experts");
  integer_or_null(w, m.num_experts);
  w.key("active_experts");
  integer_or_null(w, m.active_experts);
  w.key("active_parameters");
  integer_or_null(w, m.active_parameters);
  w.key("release_date");
  w.string_or_null(m.release_date);
  w.key("gguf_sources");
  w.begin_array();
  for (const auto& s : m.gguf_sources) {
    w.begin_object();
    w.key("repo");
    w.string(s.repo);
    w.key("provider");
    w.string(s.provider);
    w.end_object();
  }
  w.end_array();
  w.key("capabilities");
  w.begin_array();
  for (auto c : m.capabilities) w.string(capability_name(c));
  w.end_array();
  w.key("format");
  w.string(model_format_name(m.format));
  if (mark_origin) {
    w.key("source");
    w.string(m.from_user_catalog ? "user" : "embedded");
  }
  w.end_object();
}

}  // namespace

std::string models_json_text(const std::vector<CatalogModel>& models, bool mark_origin) {
  std::string text;
  text.reserve(64 + models.size() * 640);  // a pretty record is about 600 bytes
  JsonWriter w(JsonLayout::Pretty, std::move(text));
  w.begin_array();
  for (const auto& m : models) write_model_record(w, m, mark_origin);
  w.end_array();
  text = w.take();
  text += '\n';
  return text;
}

void print_models_json(const std::vector<CatalogModel>& models, bool mark_origin) {
  print_json_text([&] { return models_json_text(models, mark_origin); });
}

}  // namespace vantor
