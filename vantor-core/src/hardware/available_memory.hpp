#pragma once
// Memory available to new work right now, for a process that keeps running
// long after its profile was detected (the REST server's /metrics). The rules
// are detection's: the kernel's MemAvailable, bounded by what the process's
// cgroup still allows.

#include <cstdint>
#include <optional>
#include <string_view>

#include "hardware/cgroup_memory.hpp"

namespace vantor {

// From the texts of /proc/meminfo, /proc/self/cgroup and /proc/self/mountinfo
// (the cgroup texts may be empty), reading cgroup files through `read_file`.
// Nothing when meminfo gives no total, or no available figure while no cgroup
// limit applies.
std::optional<std::uint64_t> available_memory_bytes(std::string_view meminfo,
                                                    std::string_view self_cgroup,
                                                    std::string_view mountinfo,
                                                    const FileReader& read_file);

// The same, read from this machine now; nothing where that is not possible.
std::optional<std::uint64_t> read_available_memory_bytes();

}  // namespace vantor
