// The catalog model's two JSON forms, both from the field list.
#include <type_traits>

#include "models/catalog.hpp"
#include "util/json_writer.hpp"

namespace vantor {

void write_json_value(JsonWriter& w, ModelFormat f) { w.string(model_format_name(f)); }
void write_json_value(JsonWriter& w, Capability c) { w.string(capability_name(c)); }
void write_json_value(JsonWriter& w, const GgufSource& s) {
  w.begin_object();
  w.key("repo");
  w.string(s.repo);
  w.key("provider");
  w.string(s.provider);
  w.end_object();
}

namespace {

// An optional is empty only when it holds nothing, so one holding 0 counts as present, while a
// plain 0 or false equals T{} and counts as empty. The has_value test comes first so that
// optionals never reach the comparison.
template <typename T>
bool is_empty(const T& v) {
  if constexpr (requires { v.has_value(); })
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return v == T{};
}

}  // namespace

// Writes members without the enclosing braces, so the caller must have an object open and may add
// keys of its own. Document fields are left out, and Extra fields appear only when they hold
// something.
void write_model_record_members(JsonWriter& w, const CatalogModel& model) {
  visit_catalog_fields(model, [&](const CatalogFieldInfo& info, const auto& value) {
    if (info.form == FieldForm::Document) return;
    if (info.form == FieldForm::Extra && is_empty(value)) return;
    w.key(info.key);
    write_json_value(w, value);
  });
}

void write_model_record(JsonWriter& w, const CatalogModel& model) {
  w.begin_object();
  write_model_record_members(w, model);
  w.end_object();
}

// Required fields are written even when empty, because the reader rejects an entry that lacks one.
void write_catalog_entry(JsonWriter& w, const CatalogModel& model) {
  w.begin_object();
  visit_catalog_fields(model, [&](const CatalogFieldInfo& info, const auto& value) {
    if (info.presence == FieldPresence::Optional && is_empty(value)) return;
    w.key(info.key);
    write_json_value(w, value);
  });
  w.end_object();
}

}  // namespace vantor
