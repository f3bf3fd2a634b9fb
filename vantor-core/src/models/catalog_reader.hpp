#pragma once
// A strict, allocation-light reader for the catalog document. Every command
// loads the catalog at start-up, so it reads the schema straight into records
// instead of building a generic JSON tree first.

#include <string_view>
#include <vector>

#include "models/catalog.hpp"

namespace vantor {

// Parses the document into entries (capabilities as declared, not inferred).
// Throws CatalogParseError naming the problem and its line and column.
std::vector<CatalogModel> read_catalog_entries(std::string_view text);

}  // namespace vantor
