#include "models/user_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "models/catalog_checks.hpp"
#include "models/catalog_reader.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

std::string entry_label(std::size_t index, std::string_view name) {
  if (name.empty()) return fmt::format("entry {}", index);
  return fmt::format("entry {} (\"{}\")", index, name);
}

std::string skipped(const std::string& path, std::size_t index, std::string_view name,
                    std::string_view field, std::string_view why) {
  std::string where = field.empty() ? std::string() : fmt::format("field `{}`: ", field);
  // The warning quotes the file (a key, a name): it must stay one clean line
  // on any terminal, whatever bytes the file holds.
  return printable_text(fmt::format("Warning: {}: {}: {}{}; entry skipped", path,
                                    entry_label(index, name), where, why));
}

std::optional<std::string> env_path(const char* name) {
  auto v = get_env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Reads at most the cap and a byte more, so a huge file is never read whole.
enum class FileState { Missing, Read, TooLarge, Unreadable };
FileState read_capped(const std::string& path, std::string& text, std::string& cause) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return FileState::Missing;
    cause = std::strerror(errno);
    return FileState::Unreadable;
  }
  struct stat st {};
  FileState state = FileState::Read;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    cause = "not a regular file";
    state = FileState::Unreadable;
  } else {
    text.resize(kUserCatalogMaxBytes + 1);
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        cause = std::strerror(errno);
        state = FileState::Unreadable;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (state == FileState::Read && got > kUserCatalogMaxBytes) state = FileState::TooLarge;
  }
  ::close(fd);
  return state;
}

}  // namespace

std::optional<std::string> user_catalog_path() {
  if (auto p = env_path("VANTOR_CATALOG")) return p;
  if (auto config = env_path("XDG_CONFIG_HOME")) return *config + "/vantor/models.json";
  if (auto home = env_path("HOME")) return *home + "/.config/vantor/models.json";
  return std::nullopt;
}

void merge_user_catalog(CatalogLoad& catalog, std::string_view text, const std::string& path,
                        std::chrono::year_month_day today) {
  LenientCatalogRead read;
  try {
    read = read_catalog_entries_leniently(text);
  } catch (const CatalogParseError& e) {
    catalog.warnings.push_back(fmt::format(
        "Warning: {}: not a JSON array of catalog entries: {}; file ignored", path, e.what()));
    return;
  }
  // Problems and entries come back apart; put the warnings in file order.
  std::vector<std::pair<std::size_t, std::string>> warnings;
  for (const auto& p : read.problems)
    warnings.emplace_back(p.index, skipped(path, p.index, p.name, p.field, p.why));

  std::unordered_map<std::string, std::size_t> position;  // lower-cased name -> index in catalog
  for (std::size_t i = 0; i < catalog.models.size(); ++i)
    position.emplace(to_lower(catalog.models[i].name), i);
  std::unordered_map<std::string, std::size_t> in_file;  // lower-cased name -> entry index

  // Entry indexes of the models read: the problems' indexes are the gaps.
  std::size_t index = 0, next_problem = 0;
  for (auto& m : read.models) {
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
    if (auto at = position.find(key); at != position.end()) {
      catalog.models[at->second] = std::move(m);
    } else {
      position.emplace(std::move(key), catalog.models.size());
      catalog.models.push_back(std::move(m));
    }
  }
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& w : warnings) catalog.warnings.push_back(std::move(w.second));
}

Result<CatalogLoad> load_catalog_with_user_file() {
  auto embedded = load_catalog();
  if (!embedded) return make_error(embedded.message(), embedded.kind());
  CatalogLoad load;
  load.models = std::move(embedded).value();
  auto path = user_catalog_path();
  if (!path) return load;
  std::string text, cause;
  switch (read_capped(*path, text, cause)) {
    case FileState::Missing:
      break;
    case FileState::Unreadable:
      load.warnings.push_back(
          fmt::format("Warning: cannot read the catalog file {}: {}; file ignored", *path, cause));
      break;
    case FileState::TooLarge:
      load.warnings.push_back(
          fmt::format("Warning: {}: larger than {} MiB, not a catalog; file ignored", *path,
                      kUserCatalogMaxBytes >> 20));
      break;
    case FileState::Read: {
      using namespace std::chrono;
      merge_user_catalog(load, text, *path, year_month_day{floor<days>(system_clock::now())});
      break;
    }
  }
  return load;
}

}  // namespace vantor
