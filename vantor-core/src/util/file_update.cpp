#include "util/file_update.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "util/atomic_file.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Holds an exclusive lock on `path` for its lifetime.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return make_error(fmt::format("cannot lock {}: {}", path, std::strerror(errno)));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return make_error(fmt::format("cannot lock {}: {}", path, std::strerror(error)));
    }
    return FileLock(fd);
  }
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A process of that id exists (one of another user's counts: kill says EPERM).
bool running(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

Result<std::string> link_target(const std::string& path) {
  // As many links in a row as the kernel itself follows before giving up.
  constexpr int kMaxLinks = 40;
  fs::path at(path);
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return at.string();
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return make_error(fmt::format("cannot follow the link {}: {}", path, ec.message()));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return make_error(fmt::format("cannot follow the link {}: {}", path, std::strerror(ELOOP)));
}

std::size_t remove_stale_temporaries(const std::string& path) {
  const fs::path file(path);
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string name = file.filename().string();
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto writer = temporary_file_writer(it->path().filename().string(), name);
    if (!writer || running(*writer)) continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

Result<void> update_file(const std::string& path, std::size_t max_bytes, const MergeFile& merge) {
  auto target = link_target(path);
  if (!target) return target.error();
  FileUpdate update{*target, {}};
  const fs::path file(update.target);
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
      return make_error(
          fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));
  }
  auto lock = FileLock::acquire(update.target + ".lock");
  if (!lock) return lock.error();

  remove_stale_temporaries(update.target);
  // Read again under the lock: another writer may have changed it since.
  update.current = read_data_file(update.target, max_bytes);
  auto content = merge(update);
  if (!content) return content.error();
  return replace_file(update.target, *content);
}

}  // namespace vantor
