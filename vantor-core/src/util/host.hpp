#pragma once
// Everything the core needs from outside the process, behind one interface
// (as ninja's DiskInterface): files and folders, capped reads, replacing a
// file, a lock, the environment, the clock and programs. The commands hand
// the core system_host(); tests hand it an in-memory host
// (tests/support/memory_host.hpp) where a real file system adds nothing to
// what they check, and keep the real one where it is the point (links,
// FIFOs, locks between processes).
//
// Failures give the system's own error (std::error_code, as std::filesystem
// does); the caller says what it was doing and names the path.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/data_file.hpp"
#include "util/system.hpp"

namespace vantor {

// What is at a path.
struct FileStatus {
  enum class Kind { Missing, Regular, Directory, Link, Other };
  Kind kind = Kind::Missing;
  std::uint64_t size = 0;  // of a regular file
};

// A lock held until this goes.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

class Host {
 public:
  virtual ~Host() = default;

  // A whole file; nothing when it cannot be opened or read.
  virtual std::optional<std::string> read_file(const std::string& path) = 0;
  // At most `max_bytes` of a file the person keeps, never waiting on a FIFO (util/data_file).
  virtual DataFileRead read_data_file(const std::string& path, std::size_t max_bytes) = 0;
  // Up to `length` bytes from `offset` into `out` (fewer at the end): how
  // many; nothing when the file cannot be read.
  virtual std::optional<std::size_t> read_range(const std::string& path, std::uint64_t offset,
                                                char* out, std::size_t length) = 0;
  // What is at `path`, a link followed.
  virtual FileStatus status(const std::string& path) = 0;
  // What is at `path` itself: a link is Kind::Link.
  virtual FileStatus link_status(const std::string& path) = 0;
  // What the link at `path` holds, as written.
  virtual std::string read_link(const std::string& path, std::error_code& ec) = 0;
  // The names in a folder; nothing when it cannot be listed.
  virtual std::optional<std::vector<std::string>> list_dir(const std::string& path) = 0;
  // Makes the folder and the ones above it that are missing.
  virtual std::error_code create_directories(const std::string& path) = 0;
  virtual std::error_code rename(const std::string& from, const std::string& to) = 0;
  // Replaces the file whole: a reader sees the old content or the new (util/atomic_file).
  virtual std::error_code replace_file(const std::string& path, std::string_view content) = 0;
  // Removes what a replace_file that was killed part way left beside `path`.
  virtual void remove_leftovers(const std::string& path) = 0;
  // An exclusive lock on the file at `path` (made when missing), waited for;
  // nothing, with `ec` set, when it cannot be had.
  virtual std::unique_ptr<HeldLock> lock(const std::string& path, std::error_code& ec) = 0;

  // The value of an environment variable; nothing when it is not set.
  virtual std::optional<std::string> get_env(const char* name) = 0;
  // The time of day.
  virtual std::chrono::system_clock::time_point now() = 0;

  // Where a program is found on PATH; nothing when it is not.
  virtual std::optional<std::string> find_program(const std::string& name) = 0;
  // Runs a program and waits for it (util/system's run_program).
  virtual ProgramResult run(const std::string& program, const std::vector<std::string>& args,
                            bool capture_stderr) = 0;
  // Runs a program in a process group of its own within `limits` (run_program_limited).
  virtual ProgramResult run_limited(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const ProgramLimits& limits) = 0;
};

// The host of the machine this runs on. It keeps no state, so any thread may use it.
Host& system_host();

}  // namespace vantor
