#pragma once
// The checks a catalog entry passes beyond the document's schema: a person's
// own catalog file is held to the same rules as the embedded one.

#include <chrono>
#include <optional>
#include <string>

#include "models/catalog.hpp"

namespace vantor {

struct EntryFault {
  std::string field;  // the document key at fault
  std::string why;
};

// The first fault of the entry, or nothing. Release dates after `today` are
// faults: nobody can have published weights tomorrow.
std::optional<EntryFault> check_catalog_entry(const CatalogModel& entry,
                                              std::chrono::year_month_day today);

// True for an owner/name hub repository id: two parts of letters, digits,
// ".", "_" and "-", neither beginning with one of those three nor holding "..".
bool is_repo_id(std::string_view text);

// Success for such an id, which is then safe to put into a request path; else
// "'{text}' is not a model-hub repository id (owner/name)".
Result<void> validate_repo_id(std::string_view text);

}  // namespace vantor
