#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "util/system.hpp"

namespace vantor {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

// The temporary file: ".{name}.tmp-{pid}-XXXXXX" in the target's directory, so
// the rename stays within one file system, directory readers that skip dot
// files never pick it up, and a later writer can tell whether its writer is
// still running.
std::string temporary_template(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return fmt::format("{}.{}{}{}-XXXXXX", dir, name, kTemporaryMark, ::getpid());
}

// A process of that id exists (one of another user's counts: kill says EPERM).
bool running(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

std::optional<long> temporary_file_writer(std::string_view file_name,
                                          std::string_view target_name) {
  const std::string prefix = fmt::format(".{}{}", target_name, kTemporaryMark);
  if (!file_name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = file_name.substr(prefix.size());
  const auto dash = rest.find('-');
  // mkstemp puts six characters after the dash.
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || rest.size() != dash + 7)
    return std::nullopt;
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

std::error_code try_replace_file(const std::string& path, std::string_view content) {
  std::string tmp = temporary_template(path);
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return {errno, std::generic_category()};
  bool ok = write_all(fd, content) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  std::error_code error(ok ? 0 : errno, std::generic_category());
  if (::close(fd) != 0 && ok) {
    ok = false;
    error.assign(errno, std::generic_category());
  }
  if (ok) {
    std::filesystem::rename(tmp, path, error);
    if (!error) return {};
  }
  ::unlink(tmp.c_str());
  return error;
}

Result<void> replace_file(const std::string& path, std::string_view content) {
  if (auto error = try_replace_file(path, content))
    return make_error(fmt::format("cannot write {}: {}", path, error.message()));
  return {};
}

std::size_t remove_stale_temporaries(const std::string& path) {
  namespace fs = std::filesystem;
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

}  // namespace vantor
