#pragma once
// The embedded catalog as constant data. The build reads hf_models.json once,
// with the same reader as every catalog file, and writes its models as these
// records (vantor-core/tools/catalog_data.cpp), so a run starts from data
// instead of parsing the document. load_catalog() turns them into models.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// A list of the catalog: where its items stand in the array of their kind
// (kEmbeddedSources, kEmbeddedCapabilities).
struct EmbeddedRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// How a field of a catalog model is kept as constant data: texts as
// EmbeddedText (kNoText for an absent optional one), lists as ranges, the
// rest as they are.
template <typename T>
struct EmbeddedFieldOf {
  using type = T;
};
template <>
struct EmbeddedFieldOf<std::string> {
  using type = EmbeddedText;
};
template <>
struct EmbeddedFieldOf<std::optional<std::string>> {
  using type = EmbeddedText;
};
template <typename T>
struct EmbeddedFieldOf<std::vector<T>> {
  using type = EmbeddedRange;
};
template <typename T>
using EmbeddedField = typename EmbeddedFieldOf<T>::type;

// A catalog model as constant data, field for field (catalog_fields.def).
struct EmbeddedModel {
#define VANTOR_CATALOG_FIELD(member, Type, ...) EmbeddedField<Type> member{};
#include "models/catalog_fields.def"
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
