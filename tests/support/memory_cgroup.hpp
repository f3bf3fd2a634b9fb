#pragma once
// Used only by tests: a fresh memory cgroup with a limit, under whichever
// hierarchy carries the memory controller (v1 or v2), where the machine lets
// a test create one (as root, with the controller writable); removed again
// at the end, once the processes put into it have ended.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace vantor::testkit {

class MemoryCgroup {
 public:
  MemoryCgroup(const std::string& name, std::uint64_t limit_bytes) {
    if (::geteuid() != 0) return;
    namespace fs = std::filesystem;
    const std::string unique = name + "-" + std::to_string(::getpid());
    for (const auto& [root, limit_file] :
         {std::pair<std::string, std::string>{"/sys/fs/cgroup/memory", "memory.limit_in_bytes"},
          {"/sys/fs/cgroup", "memory.max"}}) {
      std::error_code ec;
      if (!fs::exists(root + "/" +
                      (limit_file == "memory.max" ? "cgroup.controllers" : limit_file)))
        continue;
      const std::string dir = root + "/" + unique;
      if (!fs::create_directory(dir, ec)) continue;
      std::ofstream(dir + "/" + limit_file) << limit_bytes;
      std::ifstream check(dir + "/" + limit_file);
      std::uint64_t got = 0;
      // v1 rounds the limit down to whole pages.
      if (check >> got && got <= limit_bytes && got + 4096 > limit_bytes) {
        path = dir;
        return;
      }
      fs::remove(dir, ec);
    }
  }
  ~MemoryCgroup() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  // Moves process `pid` into the group; false when it cannot.
  bool add(pid_t pid) const {
    if (path.empty()) return false;
    std::ofstream procs(path + "/cgroup.procs");
    procs << pid;
    procs.flush();
    return static_cast<bool>(procs);
  }

  std::string path;  // empty when no group could be made
};

}  // namespace vantor::testkit
