#include "json_docs/models_json.hpp"

#include "json_docs/json_output.hpp"
#include "util/json_writer.hpp"

namespace vantor {
namespace {

// The record form; `mark_origin`: say which catalog the entry came from, as a
// last key.
void write_listed_model(JsonWriter& w, const CatalogModel& m, bool mark_origin) {
  w.begin_object();
  write_model_record_members(w, m);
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
  for (const auto& m : models) write_listed_model(w, m, mark_origin);
  w.end_array();
  text = w.take();
  text += '\n';
  return text;
}

void print_models_json(const std::vector<CatalogModel>& models, bool mark_origin) {
  print_json_text([&] { return models_json_text(models, mark_origin); });
}

}  // namespace vantor
