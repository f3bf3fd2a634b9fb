#pragma once
// The side-effect seams of the core: running an outside program, reading a
// file and reading an environment variable. Parsers never call the operating
// system themselves; they get text from here, so tests can feed them recordings
// (or put fake programs first on PATH).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

struct ProgramResult {
  bool started = false;      // false when the program could not be found or started
  int exit_status = -1;      // exit code; -1 when it did not exit normally
  std::string output;        // captured standard output (standard error is discarded)
  std::string error_output;  // captured standard error (run_program_capturing_stderr only)
  std::string start_error;   // why it could not be started
  bool timed_out = false;    // stopped at its time limit (run_program_limited only)
  bool stopped = false;      // stopped because the caller asked (run_program_limited only)
  bool ok() const { return started && exit_status == 0; }
};

// Runs `program` (looked up on PATH) with `args`, directly and never through a
// shell, and waits for it. Standard input is empty; standard error is dropped.
// Output beyond `max_output` bytes is read and discarded so the child never blocks.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          std::size_t max_output = 16u << 20);

// As run_program, but standard error is captured into `error_output` as well.
ProgramResult run_program_capturing_stderr(const std::string& program,
                                           const std::vector<std::string>& args,
                                           std::size_t max_output = 16u << 20);

// How long a program may run, and whether the caller still wants it to.
struct ProgramLimits {
  std::chrono::milliseconds timeout{0};  // 0: no limit
  // Asked about ten times a second while the program runs; false stops it.
  std::function<bool()> keep_going;
  bool capture_stderr = false;
};

// As run_program, within `limits`. The program runs in a process group of its
// own (so a terminal's Ctrl-C reaches only us, and we decide what to keep);
// at the time limit or when keep_going says no, the whole group is sent
// SIGTERM, then SIGKILL two seconds later, and what it printed until then is
// returned with `timed_out` or `stopped` set.
ProgramResult run_program_limited(const std::string& program, const std::vector<std::string>& args,
                                  const ProgramLimits& limits, std::size_t max_output = 16u << 20);

// Runs `program` with the terminal inherited (stdin, stdout and stderr) and
// waits for it. `started` is false (with `start_error`) when it could not start.
ProgramResult run_program_inheriting(const std::string& program,
                                     const std::vector<std::string>& args);

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

// Reads up to `length` bytes of a file, from `offset`, into `out` (fewer at
// the end of the file): how many; nothing when it cannot be opened or read.
// For readers that need the first megabytes of a file of many gigabytes.
std::optional<std::size_t> read_file_range(const std::string& path, std::uint64_t offset, char* out,
                                           std::size_t length);

// The size of a regular file (symbolic links followed); nothing when there is
// no such file.
std::optional<std::uint64_t> regular_file_size(const std::string& path);

// Writes all of `data` to the open file `fd`, retrying after interruptions
// and short writes; false when the system refuses (errno says why).
bool write_all(int fd, std::string_view data);

// Where execvp would find `name` on `path` (the C library's default when unset):
// the first executable regular file; nothing when there is none.
std::optional<std::string> find_program(const std::string& name,
                                        const std::optional<std::string>& path);

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> get_env(const char* name);

}  // namespace vantor
