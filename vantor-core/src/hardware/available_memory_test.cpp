/*
 * Runs available_memory_bytes on made-up proc texts and a map that plays the cgroup file system,
 * so the results do not depend on the machine running the test. The cases separate a true zero
 * from an unknown figure.
 */
#include "hardware/available_memory.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vantor {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// What a scrape reads, on a 64 GiB machine with and without a container limit.
TEST(AvailableMemory, MemAvailableBoundedByTheCgroup) {
  // Meminfo counts in kB of 1024 bytes: 67108864 kB is 64 GiB and 41943040 kB is 40 GiB.
  const std::string meminfo = "MemTotal:       67108864 kB\nMemAvailable:   41943040 kB\n";
  const std::string no_available = "MemTotal:       67108864 kB\nMemFree:   1024 kB\n";
  const std::string unified = "25 30 0:23 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  struct Case {
    const char* name;
    std::string meminfo;
    std::string self_cgroup;
    std::map<std::string, std::string> files;
    std::optional<std::uint64_t> want;
  };
  // With a 4 GiB limit and 1 GiB in use, 3 GiB remain, less than the 40 GiB the kernel reports. A
  // used-up limit gives 0, not nothing. Without MemAvailable, a 2 GiB limit whose usage file is
  // absent counts as unused and gives 2 GiB.
  const Case cases[] = {
      {"no cgroup", meminfo, "", {}, 40 * kGiB},
      {"limit leaves less than is free",
       meminfo,
       "0::/app\n",
       {{"/sys/fs/cgroup/app/memory.max", "4294967296"},
        {"/sys/fs/cgroup/app/memory.current", "1073741824"}},
       3 * kGiB},
      {"limit above the machine",
       meminfo,
       "0::/app\n",
       {{"/sys/fs/cgroup/app/memory.max", "137438953472"}},
       40 * kGiB},
      {"limit used up",
       meminfo,
       "0::/app\n",
       {{"/sys/fs/cgroup/app/memory.max", "1073741824"},
        {"/sys/fs/cgroup/app/memory.current", "2147483648"}},
       0},
      {"kernel without MemAvailable", no_available, "", {}, std::nullopt},
      {"kernel without MemAvailable, limited",
       no_available,
       "0::/app\n",
       {{"/sys/fs/cgroup/app/memory.max", "2147483648"}},
       2 * kGiB},
      {"unreadable meminfo",
       "",
       "0::/app\n",
       {{"/sys/fs/cgroup/app/memory.max", "2147483648"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A path absent from the map reads as an unreadable file.
    auto read = [&](const std::string& path) -> std::optional<std::string> {
      auto it = c.files.find(path);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(available_memory_bytes(c.meminfo, c.self_cgroup, c.self_cgroup.empty() ? "" : unified,
                                     read),
              c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace vantor
