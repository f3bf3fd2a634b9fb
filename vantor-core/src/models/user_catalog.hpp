#pragma once
// A person's own catalog file: entries in the embedded catalog's form that
// add models or replace embedded ones of the same name.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalog.hpp"

namespace vantor {

// Larger than any catalog a person writes by hand or with add-model; a bigger
// file is refused whole rather than read into memory at every start.
inline constexpr std::size_t kUserCatalogMaxBytes = std::size_t{8} << 20;

struct CatalogLoad {
  std::vector<CatalogModel> models;
  std::vector<std::string> warnings;  // whole lines, "Warning: ..."
  bool user_entries = false;          // at least one entry came from the user file
};

// VANTOR_CATALOG when set, else $XDG_CONFIG_HOME/vantor/models.json, else
// ~/.config/vantor/models.json; nothing when no home is known.
std::optional<std::string> user_catalog_path();

// Adds the valid entries of `text` (the file at `path`) to `catalog`: a new
// name is appended in file order, a known name (any letter case) replaces the
// embedded entry in place. Every skipped entry gives one warning.
void merge_user_catalog(CatalogLoad& catalog, std::string_view text, const std::string& path,
                        std::chrono::year_month_day today);

// The embedded catalog with the user file merged in. A missing file is
// silent; an unreadable or oversized one is a warning and no entries.
Result<CatalogLoad> load_catalog_with_user_file();

}  // namespace vantor
