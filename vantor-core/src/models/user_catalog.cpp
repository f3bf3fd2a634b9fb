/*
 * Lays a person's JSON catalog file over the embedded model list, and writes new entries back into
 * such a file. On loading, the environment gives the path, the host reads the file up to a size
 * cap, and the parsed entries are checked and merged one by one into a CatalogLoad, which gathers
 * models and warnings together. Trouble with the person's file only adds warnings there, while
 * adding an entry returns an error instead, so that a file which can't be understood is left
 * alone. Both directions drop a leading byte order mark before parsing.
 */
#include "models/user_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "models/catalog_checks.hpp"
#include "models/catalog_reader.hpp"
#include "models/entry_builder.hpp"
#include "util/data_file.hpp"
#include "util/file_update.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Indexes count from 0. An entry whose name could not be read is known by its index alone.
std::string entry_label(std::size_t index, std::string_view name) {
  if (name.empty()) return fmt::format("entry {}", index);
  return fmt::format("entry {} (\"{}\")", index, name);
}

std::string skipped(const std::string& path, std::size_t index, std::string_view name,
                    std::string_view field, std::string_view why) {
  // Some reasons name their field themselves, such as "missing field `x`"; they come with an empty
  // field and get no prefix.
  std::string where = field.empty() ? std::string() : fmt::format("field `{}`: ", field);
  // The warning quotes the file (a key, a name): it must stay one clean line
  // on any terminal, whatever bytes the file holds.
  return printable_text(fmt::format("Warning: {}: {}: {}{}; entry skipped", path,
                                    entry_label(index, name), where, why));
}

std::optional<std::string> env_path(Host& host, const char* name) {
  auto v = host.get_env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// A leading byte order mark, as some editors write one: not part of the JSON.
std::string_view without_bom(std::string_view text) {
  // The result is a view into the caller's text, which must outlive it. Parse errors count their
  // columns from after the mark.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

}  // namespace

// The first variable that is set and not empty decides, even when no file exists at its path;
// there is no falling through to the next one.
std::optional<std::string> user_catalog_path(Host& host) {
  if (auto p = env_path(host, "VANTOR_CATALOG")) return p;
  if (auto config = env_path(host, "XDG_CONFIG_HOME")) return *config + "/vantor/models.json";
  if (auto home = env_path(host, "HOME")) return *home + "/.config/vantor/models.json";
  return std::nullopt;
}

void merge_user_catalog(CatalogLoad& catalog, std::string_view text, const std::string& path,
                        std::chrono::year_month_day today) {
  LenientCatalogRead read;
  try {
    read = read_catalog_entries_leniently(without_bom(text));
  } catch (const CatalogParseError& e) {
    catalog.warnings.push_back(fmt::format(
        "Warning: {}: not a JSON array of catalog entries: {}; file ignored", path, e.what()));
    // Nothing has been merged yet, so the models and user_entries stay as they were.
    return;
  }
  // Problems and entries come back apart; put the warnings in file order.
  std::vector<std::pair<std::size_t, std::string>> warnings;
  for (const auto& p : read.problems)
    warnings.emplace_back(p.index, skipped(path, p.index, p.name, p.field, p.why));

  std::unordered_map<std::string, std::size_t> position;  // lower-cased name -> index in catalog
  // Indexes stay valid through the merge because models are only replaced or appended, never
  // removed; pointers would not survive push_back.
  for (std::size_t i = 0; i < catalog.models.size(); ++i)
    position.emplace(to_lower(catalog.models[i].name), i);
  // Holds accepted entries only, so a valid entry may reuse the name of an earlier one that was
  // skipped.
  std::unordered_map<std::string, std::size_t> in_file;  // lower-cased name -> entry index

  // Entry indexes of the models read: the problems' indexes are the gaps.
  std::size_t index = 0, next_problem = 0;
  for (auto& m : read.models) {
    // With problems at 1 and 2 of four entries, the models read are entries 0 and 3: the first
    // gets index 0, then this loop steps over 1 and 2 and the second gets 3. It relies on the
    // problems being in ascending order.
    while (next_problem < read.problems.size() && read.problems[next_problem].index == index) {
      ++index;
      ++next_problem;
    }
    const std::size_t this_index = index++;
    if (auto fault = check_catalog_entry(m, today)) {
      warnings.emplace_back(this_index,
                            skipped(path, this_index, m.name, fault->field, fault->why));
      continue;
    }
    std::string key = to_lower(m.name);
    // Within the file the first entry of a name wins. This must come before the lookup in
    // position, which also learns the names added from this file; otherwise a repeat would replace
    // the first entry.
    if (auto first = in_file.find(key); first != in_file.end()) {
      warnings.emplace_back(this_index,
                            skipped(path, this_index, m.name, "name",
                                    fmt::format("the same name as entry {}", first->second)));
      continue;
    }
    in_file.emplace(key, this_index);
    m.capabilities = infer_capabilities(m);
    m.from_user_catalog = true;
    catalog.user_entries = true;
    // The whole embedded entry is replaced, not merged field by field: what the user entry leaves
    // out is not taken from the old one.
    if (auto at = position.find(key); at != position.end()) {
      catalog.models[at->second] = std::move(m);
    } else {
      // The size before push_back is the index the new model is about to get.
      position.emplace(std::move(key), catalog.models.size());
      catalog.models.push_back(std::move(m));
    }
  }
  // The reader's problems were queued first, so without sorting a problem in entry 2 would be
  // reported before a failed check in entry 0.
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& w : warnings) catalog.warnings.push_back(std::move(w.second));
}

Result<CatalogLoad> load_catalog_with_user_file(Host& host) {
  auto embedded = load_catalog();
  // A failure of the embedded catalog is the only error returned here.
  if (!embedded) return make_error(embedded.message(), embedded.kind());
  CatalogLoad load;
  load.models = std::move(embedded).value();
  auto path = user_catalog_path(host);
  if (!path) return load;
  const DataFileRead file = host.read_data_file(*path, kUserCatalogMaxBytes);
  switch (file.state) {
    case DataFileRead::State::Missing:
      break;
    case DataFileRead::State::NotRegular:
    case DataFileRead::State::Unreadable:
      load.warnings.push_back(
          fmt::format("Warning: cannot read the catalog file {}: {}; file ignored", *path,
                      unread_reason(file, kUserCatalogMaxBytes)));
      break;
    case DataFileRead::State::TooLarge:
      // The shift turns bytes into MiB: 67108864 >> 20 = 64.
      load.warnings.push_back(
          fmt::format("Warning: {}: larger than {} MiB, not a catalog; file ignored", *path,
                      kUserCatalogMaxBytes >> 20));
      break;
    case DataFileRead::State::Read: {
      using namespace std::chrono;
      merge_user_catalog(load, file.text, *path, year_month_day{floor<days>(host.now())});
      break;
    }
  }
  return load;
}

Result<void> add_to_user_catalog(Host& host, const std::string& path, const CatalogModel& entry) {
  auto merge = [&](const FileUpdate& update) -> Result<std::string> {
    const DataFileRead& current = update.current;
    std::optional<std::string> existing;
    // existing stays empty only for a missing file, which keeps "no file yet" distinct from a file
    // with no text.
    if (current.state == DataFileRead::State::Read) {
      existing = std::string(without_bom(current.text));
    } else if (current.state != DataFileRead::State::Missing) {
      // Too large, unreadable and not regular all stop here; going on with no existing text would
      // write a file holding just the new entry.
      return make_error(
          fmt::format("cannot add to {}: {}", path, unread_reason(current, kUserCatalogMaxBytes)));
    }
    auto updated = catalog_file_with(existing, entry);
    if (!updated) return make_error(fmt::format("cannot add to {}: {}", path, updated.message()));
    return updated;
  };
  // Errors that arise outside merge, such as a folder that can't be created, come back without the
  // "cannot add to" prefix.
  return update_file(host, path, kUserCatalogMaxBytes, merge);
}

}  // namespace vantor
