#pragma once
// What the operating system says about memory and processors, taken in one
// go at the start of detection. Each platform has its own reader beside this
// header (platform_snapshot_linux.cpp reads the kernel's /proc files).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/cgroup_memory.hpp"

namespace vantor {

struct PlatformSnapshot {
  std::uint64_t total_memory_bytes = 0;
  std::uint64_t available_memory_bytes = 0;  // 0 when the platform does not say
  std::vector<std::string> cpu_brands;       // one entry per online logical processor
  std::optional<MemoryLimit> memory_limit;   // set when a cgroup limit replaced the memory figures
};

// Reads the snapshot of this machine (its files through `read`, by default
// straight from the file system). Unreadable sources leave zeros and an empty list.
PlatformSnapshot read_platform_snapshot();
PlatformSnapshot read_platform_snapshot(const FileReader& read);

// Linux: MemTotal and MemAvailable of /proc/meminfo (kB) into the snapshot.
void parse_linux_meminfo(std::string_view meminfo, PlatformSnapshot& snapshot);

// A cgroup limit below the machine's memory becomes the total, and what is
// available is what the cgroup may still take (never more than is free, never
// negative). A limit at or above the total changes nothing.
void apply_memory_limit(PlatformSnapshot& snapshot, const MemoryLimit& limit);

// Linux: one brand per "processor" block of /proc/cpuinfo ("model name", empty when absent).
std::vector<std::string> parse_linux_cpuinfo(std::string_view cpuinfo);

}  // namespace vantor
