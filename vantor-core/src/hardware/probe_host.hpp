#pragma once
// Everything detection needs from the outside world, in one place: running a
// vendor program, reading a file, listing a directory, finding a file and
// reading an environment variable, plus the kernel paths it reads. Detection
// uses system_probe_host(); tests build a host that answers from recordings.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/system.hpp"

namespace vantor {

struct ProbeHost {
  std::function<ProgramResult(const std::string& program, const std::vector<std::string>& args)>
      run;
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  // Entry names of a directory in listing order; nothing when it cannot be listed.
  std::function<std::optional<std::vector<std::string>>(const std::string& path)> list_dir;
  std::function<bool(const std::string& path)> is_regular_file;
  std::function<std::optional<std::string>(const char* name)> get_env;
  std::string meminfo_path = "/proc/meminfo";
  std::string drm_dir = "/sys/class/drm";
};

// The host backed by the real operating system.
const ProbeHost& system_probe_host();

// Where execvp would find `name` on `path` (the C library's default when unset):
// the first executable regular file; nothing when there is none.
std::optional<std::string> find_program(const std::string& name,
                                        const std::optional<std::string>& path);

// A program run that counts as usable: it started, exited with 0 and printed valid UTF-8.
bool is_usable(const ProgramResult& result);

}  // namespace vantor
