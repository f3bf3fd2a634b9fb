/*
 * Connects the probing code to the real system through a table of callables, and looks up programs
 * the way execvp does. The run callable resolves a name with find_program before starting
 * anything, so a missing tool costs some file checks instead of a process. Filesystem errors
 * become an empty result or false rather than exceptions.
 */
#include "hardware/probe_host.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "util/text.hpp"

namespace vantor {
namespace {

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  // An error part way ends the loop, and the names gathered so far are still returned.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  return names;
}

bool regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

ProbeHost make_system_host() {
  ProbeHost host;
  host.run = [](const std::string& program, const std::vector<std::string>& args) {
    // Most vendor tools are absent on any one machine; looking them up first
    // saves a process start (about 0.3 ms each) for every one of them.
    auto found = find_program(program, get_env("PATH"));
    if (!found) return ProgramResult{};
    return run_program(*found, args);
  };
  host.read_file = [](const std::string& path) { return read_file(path); };
  host.list_dir = list_directory;
  host.is_regular_file = regular_file;
  host.get_env = [](const char* name) { return get_env(name); };
  return host;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name,
                                        const std::optional<std::string>& path) {
  if (name.empty()) return std::nullopt;
  // A name with a slash bypasses the search and comes back unchecked, so the caller learns of a
  // missing file when running it.
  if (name.find('/') != std::string::npos) return name;
  // Without PATH, execvp searches the C library's default path.
  const std::string dirs = path.value_or("/bin:/usr/bin");
  std::size_t start = 0;
  while (true) {
    std::size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH element means the current directory: "/a::/b" tries /a/name, then name, then
    // /b/name.
    std::string candidate = dir.empty() ? name : dir + "/" + name;
    // Directories usually carry the execute bit too, so access alone would accept them.
    if (regular_file(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

// Built on the first call and shared from then on; the reference stays valid until program exit.
const ProbeHost& system_probe_host() {
  static const ProbeHost host = make_system_host();
  return host;
}

bool is_usable(const ProgramResult& result) { return result.ok() && is_valid_utf8(result.output); }

}  // namespace vantor
