#pragma once
// A strict, allocation-light reader for the catalog document: the build reads
// the embedded catalog with it (the program itself starts from compiled-in
// records), and every run that finds a person's own catalog file reads that.
// It reads the schema straight into records instead of building a generic
// JSON tree first.

#include <cstddef>
#include <stdexcept>
#include <string>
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

// An entry left out of a lenient read, and why.
struct CatalogEntryProblem {
  std::size_t index = 0;  // position in the array, from 0
  std::string name;       // its `name`, when it has a readable one
  std::string field;      // the member at fault, empty when the fault is not in one
  std::string why;        // the reader's message, with line and column
};

struct LenientCatalogRead {
  std::vector<CatalogModel> models;
  std::vector<CatalogEntryProblem> problems;
};

// As read_catalog_entries, but an entry that breaks the schema (a missing or
// mistyped field, a bad string) is left out and reported while the others are
// read. Still throws CatalogParseError when the text is not a JSON array.
LenientCatalogRead read_catalog_entries_leniently(std::string_view text);

}  // namespace vantor
