#pragma once
// Reading a file the person keeps for vantor (their catalog, the measurements,
// the theme), whatever sits at its path. A FIFO, a device or a directory is
// looked at without being waited on and is never read; a link is followed; a
// file larger than its cap is never read whole (a link to /dev/zero would
// otherwise fill the memory). Each file names its own cap.

#include <cstddef>
#include <string>

namespace vantor {

struct DataFileRead {
  enum class State { Missing, Read, NotRegular, TooLarge, Unreadable };
  State state = State::Missing;
  std::string text;   // the whole content when Read
  std::string cause;  // the system's words when Unreadable
};

// Opens `path` without blocking (a FIFO with no writer would hold the open
// forever), checks that it is a regular file, then reads at most `max_bytes`.
DataFileRead read_data_file(const std::string& path, std::size_t max_bytes);

// Why the file was not read, for a message: "not a regular file", "larger
// than 8 MiB", or the system's cause. Empty for Missing and Read.
std::string unread_reason(const DataFileRead& read, std::size_t max_bytes);

}  // namespace vantor
