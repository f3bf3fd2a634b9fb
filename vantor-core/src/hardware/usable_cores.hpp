#pragma once
// How many cores this process may use: the processors its affinity mask
// allows, capped by the cgroup's CPU quota (cpu.max: "QUOTA PERIOD", or
// "max"). `bench` hands the figure to llama-bench as its thread count, since
// the program counts the machine's cores whether or not it may use them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantor {

// Pure: `affinity` processors allowed, capped by the quota in `cpu_max`
// (rounded up; a malformed or unlimited quota caps nothing). At least 1.
std::uint32_t usable_cores(std::uint32_t affinity, std::optional<std::string_view> cpu_max);

// The same for this process: its affinity mask and /sys/fs/cgroup/cpu.max.
std::uint32_t read_usable_cores();

}  // namespace vantor
