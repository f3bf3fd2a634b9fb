#include "hardware/probe_host.hpp"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "util/text.hpp"

namespace vantor {
namespace {

std::string command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& a : args) line += '\0' + a;  // no argument holds a NUL
  return line;
}

// Detection's view of the system host.
ProbeHost make_system_host() {
  Host& system = system_host();
  ProbeHost host;
  host.run = [&system](const std::string& program, const std::vector<std::string>& args) {
    // Most vendor tools are absent on any one machine; looking them up first
    // saves a process start (about 0.3 ms each) for every one of them.
    auto found = find_program_on_path(program);
    if (!found) return ProgramResult{};
    return system.run(*found, args, false);
  };
  host.read_file = [&system](const std::string& path) { return system.read_file(path); };
  host.list_dir = [&system](const std::string& path) { return system.list_dir(path); };
  host.is_regular_file = [&system](const std::string& path) {
    return system.status(path).kind == FileStatus::Kind::Regular;
  };
  host.get_env = [&system](const char* name) { return system.get_env(name); };
  return host;
}

}  // namespace

std::optional<std::string> find_program_on_path(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::pair<std::optional<std::string>, std::string>, std::optional<std::string>>
      found;
  auto key = std::make_pair(get_env("PATH"), name);
  std::lock_guard lock(mutex);
  auto it = found.find(key);
  if (it == found.end()) it = found.emplace(key, find_program(name, key.first)).first;
  return it->second;
}

// Built on the first call and shared from then on; the reference stays valid until program exit.
const ProbeHost& system_probe_host() {
  static const ProbeHost host = make_system_host();
  return host;
}

ProbeHost prefetching_probe_host(ProbeHost base, const std::vector<ProbeCommand>& start_now) {
  // The answers, made once each. Tasks reach the base through a plain
  // pointer: the memo owns them, and its base (declared first) outlives the
  // waits for the ones still running when it goes.
  struct Memo {
    ProbeHost base;
    std::mutex mutex;
    std::map<std::string, std::shared_future<ProgramResult>> runs;  // by command line
    std::map<std::string, std::shared_future<std::optional<std::string>>> files;

    // The first ask starts the work: on a thread of its own when asked
    // ahead, else in the first caller to wait for it.
    std::shared_future<ProgramResult> run(const std::string& program,
                                          const std::vector<std::string>& args, std::launch how) {
      std::lock_guard lock(mutex);
      auto& slot = runs[command_line(program, args)];
      if (slot.valid()) return slot;
      auto task = [this, program, args] { return base.run(program, args); };
      try {
        slot = std::async(how, task);
      } catch (const std::system_error&) {
        slot = std::async(std::launch::deferred, task);  // no thread to be had: run when asked
      }
      return slot;
    }
    std::shared_future<std::optional<std::string>> read(const std::string& path) {
      std::lock_guard lock(mutex);
      auto& slot = files[path];
      if (!slot.valid())
        slot = std::async(std::launch::deferred, [this, path] { return base.read_file(path); });
      return slot;
    }
  };
  auto memo = std::make_shared<Memo>();
  memo->base = std::move(base);
  for (const auto& command : start_now)
    if (!command.empty())
      (void)memo->run(command.front(), {command.begin() + 1, command.end()}, std::launch::async);
  ProbeHost host = memo->base;
  host.run = [memo](const std::string& program, const std::vector<std::string>& args) {
    return memo->run(program, args, std::launch::deferred).get();
  };
  host.read_file = [memo](const std::string& path) { return memo->read(path).get(); };
  return host;
}

bool is_usable(const ProgramResult& result) { return result.ok() && is_valid_utf8(result.output); }

}  // namespace vantor
