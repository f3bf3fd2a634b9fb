/*
 * Reads a file with a size cap and puts the reasons for failure into words. The type check and the
 * reads use one descriptor, so a path swapped in between cannot change which file is read. Text is
 * kept only in state Read, and unread_reason needs the same max_bytes as the read.
 */
#include "util/data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vantor {

DataFileRead read_data_file(const std::string& path, std::size_t max_bytes) {
  DataFileRead out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file keeps the initial state Missing and is not an error.
    if (errno == ENOENT) return out;
    out.state = DataFileRead::State::Unreadable;
    out.cause = std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.state = DataFileRead::State::NotRegular;
    return out;
  }
  // The size fstat gives may change while reading: the cap holds on what is read.
  out.state = DataFileRead::State::Read;
  if (st.st_size > 0) out.text.reserve(std::min<std::size_t>(st.st_size, max_bytes) + 1);
  char buf[65536];
  // Reads up to one byte past the cap to tell a full file from a larger one: with a cap of 10, a
  // file of 10 bytes is Read and one of 11 is TooLarge.
  while (out.text.size() <= max_bytes) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes + 1 - out.text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.state = DataFileRead::State::Unreadable;
      out.cause = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.state == DataFileRead::State::Read && out.text.size() > max_bytes)
    out.state = DataFileRead::State::TooLarge;
  if (out.state != DataFileRead::State::Read) out.text = std::string();
  return out;
}

std::string unread_reason(const DataFileRead& read, std::size_t max_bytes) {
  switch (read.state) {
    case DataFileRead::State::NotRegular:
      return "not a regular file";
    case DataFileRead::State::TooLarge:
      // A unit is used only when it divides the cap exactly: 1572864 gives "1536 KiB", 1500 gives
      // "1500 bytes".
      if (max_bytes >= (std::size_t{1} << 20) && max_bytes % (std::size_t{1} << 20) == 0)
        return fmt::format("larger than {} MiB", max_bytes >> 20);
      if (max_bytes >= 1024 && max_bytes % 1024 == 0)
        return fmt::format("larger than {} KiB", max_bytes >> 10);
      return fmt::format("larger than {} bytes", max_bytes);
    case DataFileRead::State::Unreadable:
      return read.cause;
    case DataFileRead::State::Missing:
    case DataFileRead::State::Read:
      break;
  }
  return {};
}

}  // namespace vantor
