/*
 * Works out the memory free for new work from the kernel's figures, then bounds it by the cgroup
 * limit if there is one. The reading function fetches the /proc texts and hands them to the
 * text-based one, which can thus run without a real machine.
 */
#include "hardware/available_memory.hpp"

#include "hardware/platform_snapshot.hpp"
#include "util/host.hpp"

namespace vantor {

std::optional<std::uint64_t> available_memory_bytes(std::string_view meminfo,
                                                    std::string_view self_cgroup,
                                                    std::string_view mountinfo,
                                                    const FileReader& read_file) {
  PlatformSnapshot snapshot;
  parse_linux_meminfo(meminfo, snapshot);
  if (snapshot.total_memory_bytes == 0) return std::nullopt;
  // The limit adjusts figures already in the snapshot, so meminfo must be parsed first.
  if (auto limit = find_cgroup_memory_limit(self_cgroup, mountinfo, read_file))
    apply_memory_limit(snapshot, *limit);
  // Zero without a limit is a kernel that does not say, not an empty machine.
  if (snapshot.available_memory_bytes == 0 && !snapshot.memory_limit) return std::nullopt;
  return snapshot.available_memory_bytes;
}

std::optional<std::uint64_t> read_available_memory_bytes() {
#if defined(__linux__)
  Host& host = system_host();
  auto read_file = [&host](const std::string& path) { return host.read_file(path); };
  auto meminfo = read_file("/proc/meminfo");
  if (!meminfo) return std::nullopt;
  // Unreadable cgroup texts become empty, which means no limit; only meminfo is required.
  return available_memory_bytes(*meminfo, read_file("/proc/self/cgroup").value_or(""),
                                read_file("/proc/self/mountinfo").value_or(""), read_file);
#else
  return std::nullopt;
#endif
}

}  // namespace vantor
