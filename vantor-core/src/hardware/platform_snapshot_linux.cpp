/*
 * Turns the kernel's /proc text into a PlatformSnapshot. read_platform_snapshot fetches the files
 * through the given reader and passes their text to the parsers, which touch no files themselves
 * and so also work on recorded text. The memory figures must be read before the cgroup limit,
 * because apply_memory_limit compares the limit with them and may replace them. The processor list
 * depends on neither.
 */
#include "hardware/platform_snapshot.hpp"

#include <unistd.h>

#include "util/host.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// "Key:   value" of a /proc line: the trimmed key and value.
bool split_key_value(std::string_view line, std::string_view& key, std::string_view& value) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = trim(line.substr(0, colon));
  value = trim(line.substr(colon + 1));
  return true;
}

std::uint64_t kilobytes_to_bytes(std::string_view value) {
  // The number ends at the first blank, so "1024 kB" gives 1024 and then 1048576 bytes. UINT64_MAX
  // / 1024 is the largest count whose product with 1024 still fits in 64 bits.
  auto kb = parse_unsigned(value.substr(0, value.find_first_of(" \t")), UINT64_MAX / 1024);
  return kb ? *kb * 1024 : 0;
}

}  // namespace

void parse_linux_meminfo(std::string_view meminfo, PlatformSnapshot& snapshot) {
  for (auto line : split_lines(meminfo)) {
    std::string_view key, value;
    if (!split_key_value(line, key, value)) continue;
    if (key == "MemTotal")
      snapshot.total_memory_bytes = kilobytes_to_bytes(value);
    else if (key == "MemAvailable")
      snapshot.available_memory_bytes = kilobytes_to_bytes(value);
  }
}

void apply_memory_limit(PlatformSnapshot& snapshot, const MemoryLimit& limit) {
  // An unknown total (0) gives nothing to compare with, so then the limit is applied whatever its
  // size.
  if (snapshot.total_memory_bytes != 0 && limit.limit_bytes >= snapshot.total_memory_bytes) return;
  // The subtraction is unsigned: without the comparison, usage above the limit would wrap around
  // to a huge figure.
  const std::uint64_t room =
      limit.limit_bytes > limit.usage_bytes ? limit.limit_bytes - limit.usage_bytes : 0;
  snapshot.total_memory_bytes = limit.limit_bytes;
  // A reading of 0 means unknown here, so the room replaces it. With a limit of 8 GiB and 3 GiB
  // used the room is 5 GiB: it replaces 20 GiB free, but 2 GiB free stays.
  if (snapshot.available_memory_bytes == 0 || room < snapshot.available_memory_bytes)
    snapshot.available_memory_bytes = room;
  // Keeping the limit also tells build_system_profile that 0 available is a real figure, not a
  // missing one.
  snapshot.memory_limit = limit;
}

std::vector<std::string> parse_linux_cpuinfo(std::string_view cpuinfo) {
  // The kernel prints one block per online processor, each opened by "processor".
  std::vector<std::string> brands;
  for (auto line : split_lines(cpuinfo)) {
    std::string_view key, value;
    if (!split_key_value(line, key, value)) continue;
    // Each block adds its entry before its name is known, so a processor without a name still
    // counts. A name ahead of the first block has no entry to go to and is dropped.
    if (key == "processor")
      brands.emplace_back();
    else if (key == "model name" && !brands.empty())
      brands.back() = replace_invalid_utf8(value);
  }
  return brands;
}

#if defined(__linux__)
PlatformSnapshot read_platform_snapshot() {
  return read_platform_snapshot(
      [](const std::string& path) { return system_host().read_file(path); });
}

PlatformSnapshot read_platform_snapshot(const FileReader& read) {
  PlatformSnapshot snapshot;
  if (auto meminfo = read("/proc/meminfo")) parse_linux_meminfo(*meminfo, snapshot);
  // Inside a container the limit of its cgroup is what the process can use.
  auto cgroup = read("/proc/self/cgroup");
  auto mountinfo = read("/proc/self/mountinfo");
  if (cgroup && mountinfo)
    if (auto limit = find_cgroup_memory_limit(*cgroup, *mountinfo, read))
      apply_memory_limit(snapshot, *limit);
  if (auto cpuinfo = read("/proc/cpuinfo")) snapshot.cpu_brands = parse_linux_cpuinfo(*cpuinfo);
  if (snapshot.cpu_brands.empty()) {
    // Without /proc/cpuinfo the count still comes from the kernel's online mask.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) snapshot.cpu_brands.resize(static_cast<std::size_t>(online));
  }
  return snapshot;
}
#endif

}  // namespace vantor
