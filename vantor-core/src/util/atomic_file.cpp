#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "util/system.hpp"

namespace vantor {
namespace {

// The temporary file: ".{name}.tmp-XXXXXX" in the target's directory, so the
// rename stays within one file system and directory readers that skip dot
// files never pick it up.
std::string temporary_template(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + name + ".tmp-XXXXXX";
}

}  // namespace

Result<void> replace_file(const std::string& path, std::string_view content) {
  auto failed = [&path](int error) {
    return make_error(fmt::format("cannot write {}: {}", path, std::strerror(error)));
  };
  std::string tmp = temporary_template(path);
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return failed(errno);
  bool ok = write_all(fd, content) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (!ec) return {};
    error = ec.value();
  }
  ::unlink(tmp.c_str());
  return failed(error);
}

}  // namespace vantor
