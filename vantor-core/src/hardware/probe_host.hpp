#pragma once
// Everything detection needs from the outside world, in one place: running a
// vendor program, reading a file, listing a directory, finding a file and
// reading an environment variable, plus the kernel paths it reads. Detection
// uses system_probe_host(), a view of util/host's system_host(); tests build
// a host that answers from recordings.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/host.hpp"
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

// A program and its arguments, as ProbeHost::run takes them.
using ProbeCommand = std::vector<std::string>;

// A host over `base` that starts every command of `start_now` at once, side
// by side, and answers each command line and each file from the first time
// it was asked for: a probe that several steps of detection ask for runs
// once, a file they read is read once, and the commands started ahead are
// usually done by the time they are asked for. Every answer is the base
// host's, so detection gives what it gives over `base`. `base` must allow
// calls from several threads at once; so does the host returned.
ProbeHost prefetching_probe_host(ProbeHost base, const std::vector<ProbeCommand>& start_now);

// find_program on this process's PATH, each name searched once per value of
// PATH (detection asks for some programs several times).
std::optional<std::string> find_program_on_path(const std::string& name);

// A program run that counts as usable: it started, exited with 0 and printed valid UTF-8.
bool is_usable(const ProgramResult& result);

}  // namespace vantor
