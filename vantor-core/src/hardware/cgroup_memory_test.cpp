/*
 * Checks the two steps that bound memory by a container's limit: finding the smallest limit in the
 * cgroup tree, and applying it to a snapshot of the machine. Table cases give proc texts and a map
 * of cgroup files to the search, so path handling, fallbacks and unusable values are tested
 * without real mounts. Stored fuzz inputs then go through the same search, checked for exceptions
 * and for the upper bound on a limit rather than for exact results. The last test builds its
 * limits directly and needs no files.
 */
#include "hardware/cgroup_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "fuzz_regressions.hpp"

#include "hardware/platform_snapshot.hpp"

namespace vantor {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Mountinfo lines of the two layouts machines use.
constexpr const char* kUnified =
    "25 30 0:23 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw\n";
// The cpu mount comes before the memory one, so the search has to look at the super options and
// not take the first cgroup line. The cgroup2 mount at the end means both hierarchies can be found
// on one machine.
constexpr const char* kV1Memory =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// A container without its own cgroup namespace: the mount shows the
// container's cgroup at its root, while /proc/self/cgroup names the host path.
constexpr const char* kUnifiedInContainer =
    "1100 1050 0:23 /system.slice/docker-abc.scope /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n";

// An empty limit means no limit is expected, and usage and source are then not compared.
struct Case {
  const char* name;
  const char* self_cgroup;
  const char* mountinfo;
  std::map<std::string, std::string> files;
  std::optional<std::uint64_t> limit;
  std::uint64_t usage = 0;
  std::string source;
};

TEST(CgroupMemory, LimitsFromEitherHierarchy) {
  // This is 2^63 - 4096, the largest signed 64-bit value rounded down to a 4096-byte page. It lies
  // above the 2^60 cutoff and so counts as no limit.
  const std::string v1_unlimited = "9223372036854771712\n";
  // In the nested case the walk skips "max" at /a/b/c, takes 8 GiB at /a/b and keeps it, because
  // the 16 GiB at /a is larger. The absurd value is exactly 2^60, the first number treated as no
  // limit. In the last two cases the 1024-byte file sits where careless joining of mount point and
  // path would look, so reading it would give a smaller, wrong limit.
  const Case cases[] = {
      {"v2 limit",
       "0::/app\n",
       kUnified,
       {{"/sys/fs/cgroup/app/memory.max", "4294967296\n"},
        {"/sys/fs/cgroup/app/memory.current", "1073741824\n"}},
       4 * kGiB,
       kGiB,
       "cgroup v2 /sys/fs/cgroup/app/memory.max"},
      {"v2 max", "0::/app\n", kUnified, {{"/sys/fs/cgroup/app/memory.max", "max\n"}}, {}},
      {"v1 limit",
       "4:memory:/job\n0::/\n",
       kV1Memory,
       {{"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "2147483648"},
        {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1000"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", v1_unlimited}},
       2 * kGiB,
       1000,
       "cgroup v1 /sys/fs/cgroup/memory/job/memory.limit_in_bytes"},
      {"v1 unlimited sentinel",
       "4:memory:/job\n",
       kV1Memory,
       {{"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", v1_unlimited},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", v1_unlimited}},
       {}},
      // The parent's limit binds even though the process's own cgroup has none.
      {"nested, limit on a parent",
       "0::/a/b/c\n",
       kUnified,
       {{"/sys/fs/cgroup/a/b/c/memory.max", "max"},
        {"/sys/fs/cgroup/a/b/memory.max", "8589934592"},
        {"/sys/fs/cgroup/a/b/memory.current", "4096"},
        {"/sys/fs/cgroup/a/memory.max", "17179869184"}},
       8 * kGiB,
       4096,
       "cgroup v2 /sys/fs/cgroup/a/b/memory.max"},
      {"path outside the mount: the mount's root",
       "0::/system.slice/docker-abc.scope\n",
       kUnifiedInContainer,
       {{"/sys/fs/cgroup/memory.max", "3221225472"}, {"/sys/fs/cgroup/memory.current", "0"}},
       3 * kGiB,
       0,
       "cgroup v2 /sys/fs/cgroup/memory.max"},
      {"host path not under the mount",
       "0::/kubepods/pod1/ctr\n",
       kUnified,
       {{"/sys/fs/cgroup/memory.max", "1073741824"}},
       kGiB,
       0,
       "cgroup v2 /sys/fs/cgroup/memory.max"},
      {"garbage is no limit",
       "0::/app\n",
       kUnified,
       {{"/sys/fs/cgroup/app/memory.max", "lots"}, {"/sys/fs/cgroup/memory.max", "-5"}},
       {}},
      {"unreadable files", "0::/app\n", kUnified, {}, {}},
      {"absurd value",
       "0::/\n",
       kUnified,
       {{"/sys/fs/cgroup/memory.max", "1152921504606846976"}},
       {}},
      {"no cgroup mount", "0::/app\n", "", {{"/sys/fs/cgroup/app/memory.max", "1024"}}, {}},
      {"garbage proc files", "\x01\x02::::\n", "- - -\n", {}, {}},
      {"v1 mount line cut before its super options",
       "4:memory:/job\n",
       "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup\n",
       {{"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1024"}},
       {}},
      {"relative cgroup path",
       "0::app\n",
       kUnified,
       {{"/sys/fs/cgroupapp/memory.max", "1024"}, {"/sys/fs/cgroup/memory.max", "2048"}},
       2048,
       0,
       "cgroup v2 /sys/fs/cgroup/memory.max"},
      {"path that only shares a prefix with the mount's root",
       "0::/docker/abcdef\n",
       "1100 1050 0:23 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup rw\n",
       {{"/sys/fs/cgroupdef/memory.max", "1024"}, {"/sys/fs/cgroup/memory.max", "4096"}},
       4096,
       0,
       "cgroup v2 /sys/fs/cgroup/memory.max"},
  };
  for (const Case& c : cases) {
    // A missing entry is an unreadable file, and that steers the search: when the limit file of
    // the process's own cgroup cannot be read, the walk starts at the mount's root instead. A case
    // that leaves that file out is therefore testing the fallback.
    auto read = [&](const std::string& path) -> std::optional<std::string> {
      auto it = c.files.find(path);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    auto got = find_cgroup_memory_limit(c.self_cgroup, c.mountinfo, read);
    // Must be an ASSERT: it ends the test on a mismatch, before the lines below dereference an
    // optional that may be empty.
    ASSERT_EQ(got.has_value(), c.limit.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->limit_bytes, *c.limit) << c.name;
    EXPECT_EQ(got->usage_bytes, c.usage) << c.name;
    EXPECT_EQ(got->source, c.source) << c.name;
  }
}

// Inputs that once read past a mountinfo line or threw on a path without a
// leading '/'. Each holds, split at byte 0x1e, /proc/self/cgroup, mountinfo,
// the limit files' contents by their directory's depth (three) and the usage
// files' content, as the fuzz harness reads them.
TEST(CgroupMemory, FuzzRegressionInputs) {
  for (const auto& input : testkit::fuzz_regressions("cgroup_memory")) {
    std::vector<std::string> parts;
    std::string_view rest = input.bytes;
    // Cuts off at most five parts. Whatever follows becomes the sixth, including any further
    // separators.
    for (std::size_t sep; parts.size() < 5 && (sep = rest.find('\x1e')) != rest.npos;) {
      parts.emplace_back(rest.substr(0, sep));
      rest.remove_prefix(sep + 1);
    }
    parts.emplace_back(rest);
    // Short inputs are padded with empty strings, so the reader can index parts 2 to 5 whatever
    // the input holds.
    parts.resize(6);
    auto read = [&](const std::string& path) -> std::optional<std::string> {
      // Counting slashes gives each level of the walk its own content: /sys/fs/cgroup/memory.max
      // has 4, and 4 % 3 picks part 3, while one directory deeper has 5 and picks part 4.
      const auto depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
      if (path.ends_with("/memory.max") || path.ends_with("/memory.limit_in_bytes"))
        return parts[2 + depth % 3];
      if (path.ends_with("/memory.current") || path.ends_with("/memory.usage_in_bytes"))
        return parts[5];
      return std::nullopt;
    };
    std::optional<MemoryLimit> got;
    // The assignment sits inside the macro so the result can be checked afterwards; if the call
    // throws, got stays empty.
    EXPECT_NO_THROW(got = find_cgroup_memory_limit(parts[0], parts[1], read)) << input.name;
    if (got) {
      // Numbers from 2^60 up mean no limit, so none may come back as one.
      EXPECT_LT(got->limit_bytes, std::uint64_t{1} << 60) << input.name;
    }
  }
}

TEST(CgroupMemory, LimitReplacesTheMachinesFiguresOnlyBelowThem) {
  struct LimitCase {
    const char* name;
    std::uint64_t total, available, limit, usage;
    std::uint64_t want_total, want_available;
    bool applied;
  };
  // With 4 GiB allowed and 1 GiB used, 3 GiB remain, and that replaces the 50 GiB available. With
  // 8 GiB allowed, 7 GiB remain, but the machine has only 2 GiB free, so 2 GiB stands. Usage above
  // the limit must give 0, since the unsigned subtraction would otherwise wrap to a huge number.
  const LimitCase cases[] = {
      {"below the total", 64 * kGiB, 50 * kGiB, 4 * kGiB, kGiB, 4 * kGiB, 3 * kGiB, true},
      {"free memory is the smaller", 64 * kGiB, 2 * kGiB, 8 * kGiB, kGiB, 8 * kGiB, 2 * kGiB, true},
      {"usage above the limit", 64 * kGiB, 50 * kGiB, 4 * kGiB, 5 * kGiB, 4 * kGiB, 0, true},
      {"limit above the total", 16 * kGiB, 8 * kGiB, 32 * kGiB, 0, 16 * kGiB, 8 * kGiB, false},
  };
  for (const auto& c : cases) {
    PlatformSnapshot s;
    s.total_memory_bytes = c.total;
    s.available_memory_bytes = c.available;
    apply_memory_limit(s, MemoryLimit{c.limit, c.usage, "cgroup v2 x"});
    EXPECT_EQ(s.total_memory_bytes, c.want_total) << c.name;
    EXPECT_EQ(s.available_memory_bytes, c.want_available) << c.name;
    // The limit is recorded only when it was applied. available_memory_bytes depends on this to
    // tell a used-up limit from a kernel that reports no available figure.
    EXPECT_EQ(s.memory_limit.has_value(), c.applied) << c.name;
  }
}

}  // namespace
}  // namespace vantor
