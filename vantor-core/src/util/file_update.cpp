/*
 * Changes a file in place under a lock, reaching the disk through the Host it is given.
 * update_file first has link_target resolve the path, then uses that one resolved name for the
 * folder, the lock, the read and the replacement, so callers arriving through different links
 * still contend for the same lock file.
 */
#include "util/file_update.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace vantor {
namespace fs = std::filesystem;

Result<std::string> link_target(Host& host, const std::string& path) {
  // As many links in a row as the kernel itself follows before giving up.
  constexpr int kMaxLinks = 40;
  fs::path at(path);
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    if (host.link_status(at.string()).kind != FileStatus::Kind::Link) return at.string();
    std::error_code ec;
    fs::path next = host.read_link(at.string(), ec);
    if (ec) return make_error(fmt::format("cannot follow the link {}: {}", path, ec.message()));
    // `/home/relative` holding `../dotfiles/real` becomes `/home/../dotfiles/real`; the `..` stays
    // in the path for the system to resolve.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return make_error(fmt::format("cannot follow the link {}: {}", path, std::strerror(ELOOP)));
}

Result<void> update_file(Host& host, const std::string& path, std::size_t max_bytes,
                         const MergeFile& merge) {
  auto target = link_target(host, path);
  if (!target) return target.error();
  FileUpdate update{*target, {}};
  const fs::path file(update.target);
  // A bare file name has no folder to make. Otherwise the folder must come before the lock, whose
  // file lies in it.
  if (file.has_parent_path()) {
    if (auto ec = host.create_directories(file.parent_path().string()))
      return make_error(
          fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));
  }
  const std::string lock_path = update.target + ".lock";
  std::error_code locked;
  // Held by this local until the function returns, so it covers the merge and the replacement too.
  auto lock = host.lock(lock_path, locked);
  if (!lock) return make_error(fmt::format("cannot lock {}: {}", lock_path, locked.message()));

  host.remove_leftovers(update.target);
  // Read again under the lock: another writer may have changed it since.
  update.current = host.read_data_file(update.target, max_bytes);
  auto content = merge(update);
  if (!content) return content.error();
  if (auto ec = host.replace_file(update.target, *content))
    return make_error(fmt::format("cannot write {}: {}", update.target, ec.message()));
  return {};
}

}  // namespace vantor
