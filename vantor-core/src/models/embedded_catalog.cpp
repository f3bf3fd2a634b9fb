/*
 * Turns the constant records compiled into the program back into catalog models that own their
 * data. load_catalog() walks the records, and model_of() picks the load() overload that fits each
 * field, so offsets become copied strings and ranges become vectors. Nothing is parsed on the way.
 */
#include "models/embedded_catalog.hpp"

#include <string>

namespace vantor {

extern const std::string_view embedded_catalog_json;

namespace {

std::string text_of(EmbeddedText t) { return std::string(kEmbeddedText + t.offset, t.size); }

// Each field from its constant form (EmbeddedField).
void load(EmbeddedText t, std::string& out) { out = text_of(t); }

// Absence is told by the size alone, since offset 0 with size 0 is a valid empty text.
void load(EmbeddedText t, std::optional<std::string>& out) {
  if (t.size != kNoText.size) out = text_of(t);
}

void load(EmbeddedRange r, std::vector<GgufSource>& out) {
  out.reserve(r.count);
  for (std::uint32_t i = 0; i < r.count; ++i) {
    const EmbeddedSource& s = kEmbeddedSources[r.first + i];
    out.push_back({text_of(s.repo), text_of(s.provider)});
  }
}

void load(EmbeddedRange r, std::vector<Capability>& out) {
  out.assign(kEmbeddedCapabilities + r.first, kEmbeddedCapabilities + r.first + r.count);
}

template <typename T>
void load(const T& value, T& out) {
  out = value;
}

CatalogModel model_of(const EmbeddedModel& e) {
  CatalogModel m;
// Expands once per listed field, so a new field needs a change here only when no load() overload
// fits its constant form.
#define VANTOR_CATALOG_FIELD(member, ...) load(e.member, m.member);
#include "models/catalog_fields.def"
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
