#pragma once
// The memory limit a control group puts on this process. Inside a container
// the machine's /proc/meminfo shows the host's memory, while the container is
// killed at its cgroup's limit; a model that "fits" the host would not fit
// here. Detection reads the limit (cgroup v2 memory.max, cgroup v1
// memory.limit_in_bytes) of the process's own cgroup and of every parent up
// to the hierarchy's root, and the smallest one binds.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

struct MemoryLimit {
  std::uint64_t limit_bytes = 0;
  std::uint64_t usage_bytes = 0;  // what the limiting cgroup uses now (0 when unreadable)
  std::string source;             // "cgroup v2 /sys/fs/cgroup/app/memory.max"
};

using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The binding limit from the contents of /proc/self/cgroup and
// /proc/self/mountinfo, reading the cgroup files through `read_file`; nothing
// when no cgroup sets a limit ("max", the v1 "unlimited" value, absurd or
// unreadable values all mean none).
std::optional<MemoryLimit> find_cgroup_memory_limit(std::string_view self_cgroup,
                                                    std::string_view mountinfo,
                                                    const FileReader& read_file);

}  // namespace vantor
