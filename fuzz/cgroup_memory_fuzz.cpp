// The control group's memory limit: /proc/self/cgroup, /proc/self/mountinfo and
// the limit and usage files they lead to. Sections (split at 0x1e): the two
// /proc files, then the limit files' contents by the depth of their directory
// (three sections), then every usage file's content.
#include <algorithm>

#include "fuzz_support.hpp"
#include "hardware/cgroup_memory.hpp"
#include "util/text.hpp"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::sections(fuzz::text_of(data, size), 6);
  std::size_t reads = 0;
  FileReader read = [&](const std::string& path) -> std::optional<std::string> {
    ++reads;
    const auto depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
    if (path.ends_with("/memory.max") || path.ends_with("/memory.limit_in_bytes"))
      return std::string(parts[2 + depth % 3]);
    if (path.ends_with("/memory.current") || path.ends_with("/memory.usage_in_bytes"))
      return std::string(parts[5]);
    return std::nullopt;
  };

  auto limit = find_cgroup_memory_limit(parts[0], parts[1], read);
  // The walk up to the root ends: a few reads per level of the longest path.
  FUZZ_REQUIRE(reads <= 8 * (parts[0].size() + 4));
  if (!limit) return 0;
  FUZZ_REQUIRE(limit->limit_bytes < (std::uint64_t{1} << 60));
  FUZZ_REQUIRE(limit->source.starts_with("cgroup v2 ") || limit->source.starts_with("cgroup v1 "));
  FUZZ_REQUIRE(limit->source.ends_with("/memory.max") ||
               limit->source.ends_with("/memory.limit_in_bytes"));
  // The limit is one of the numbers the limit files hold.
  bool found = false;
  for (std::size_t i = 2; i < 5; ++i)
    found = found || parse_unsigned(trim(parts[i])) == std::optional(limit->limit_bytes);
  FUZZ_REQUIRE(found);
  return 0;
}
