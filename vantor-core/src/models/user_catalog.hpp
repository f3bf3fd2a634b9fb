#pragma once
// A person's own catalog file: entries in the embedded catalog's form that
// add models or replace embedded ones of the same name. A leading byte order
// mark (some editors write one) is ignored by the reader and by add-model.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalog.hpp"
#include "util/host.hpp"

namespace vantor {

// Room for about 130 000 entries of the embedded catalog's size (a mirror of
// a whole hub organisation, say), far beyond what a person writes by hand or
// with add-model; a bigger file is refused whole rather than read into memory
// at every start.
inline constexpr std::size_t kUserCatalogMaxBytes = std::size_t{64} << 20;

struct CatalogLoad {
  std::vector<CatalogModel> models;
  std::vector<std::string> warnings;  // whole lines, "Warning: ..."
  bool user_entries = false;          // at least one entry came from the user file
};

// VANTOR_CATALOG when set, else $XDG_CONFIG_HOME/vantor/models.json, else
// ~/.config/vantor/models.json, from the host's environment; nothing when
// no home is known.
std::optional<std::string> user_catalog_path(Host& host);

// Adds the valid entries of `text` (the file at `path`) to `catalog`: a new
// name is appended in file order, a known name (any letter case) replaces the
// embedded entry in place. Every skipped entry gives one warning.
void merge_user_catalog(CatalogLoad& catalog, std::string_view text, const std::string& path,
                        std::chrono::year_month_day today);

// The embedded catalog with the user file merged in. A missing file is
// silent; an unreadable or oversized one, or one that is not a regular file
// (a FIFO, a directory), is one warning and no entries, and is never waited
// on. Entries dated after the host's today are skipped.
Result<CatalogLoad> load_catalog_with_user_file(Host& host);

// Writes `entry` into the catalog file at `path` (replacing the entry of the
// same name) through util/file_update, so that two runs adding at once both
// keep their entry. A file that is not a catalog is never overwritten; the
// error then says why ("cannot add to {path}: ...").
Result<void> add_to_user_catalog(Host& host, const std::string& path, const CatalogModel& entry);

}  // namespace vantor
