#pragma once
// A strict, allocation-light reader for the catalog document. Every command
// loads the catalog at start-up, so it reads the schema straight into records
// instead of building a generic JSON tree first.

#include <stdexcept>
#include <string_view>
#include <vector>

#include "models/catalog.hpp"

namespace vantor {

// Thrown by the reader for a document that does not match the schema; the
// recursive descent is simpler with one exit, and parse_catalog turns it into
// an error result at the boundary.
struct CatalogParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the document into entries (capabilities as declared, not inferred).
// Throws CatalogParseError naming the problem and its line and column.
std::vector<CatalogModel> read_catalog_entries(std::string_view text);

}  // namespace vantor
