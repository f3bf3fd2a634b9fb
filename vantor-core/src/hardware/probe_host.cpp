#include "hardware/probe_host.hpp"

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
    return run_program(program, args);
  };
  host.read_file = [](const std::string& path) { return read_file(path); };
  host.list_dir = list_directory;
  host.is_regular_file = regular_file;
  host.get_env = [](const char* name) { return get_env(name); };
  return host;
}

}  // namespace

const ProbeHost& system_probe_host() {
  static const ProbeHost host = make_system_host();
  return host;
}

bool is_usable(const ProgramResult& result) { return result.ok() && is_valid_utf8(result.output); }

}  // namespace vantor
