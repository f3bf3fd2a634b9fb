/*
 * Checks the lookup of programs on a given PATH and the answer-once behaviour of
 * prefetching_probe_host. CountingHost is the base host of the second test: it tallies every
 * request under its mutex and holds the listed programs back until all have started or a timeout
 * passes, so their output shows whether they overlapped. The lookup test needs the fixture tree,
 * found through VANTOR_FIXTURES or relative to the working directory.
 */
#include "hardware/probe_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vantor {
namespace {

TEST(FindProgram, SearchesPathLikeExecvp) {
  const char* root = std::getenv("VANTOR_FIXTURES");
  const std::string hw = std::string(root ? root : "tests/fixtures") + "/hardware";
  const std::string workstation = hw + "/workstation", fallback = hw + "/fallback";
  struct Case {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> found;
  };
  // The first two cases list the same directories in the same order: fallback wins where it has
  // the program, and the search goes on to workstation where it does not.
  const Case cases[] = {
      {"nvidia-smi", "/nonexistent::" + fallback + ":" + workstation, fallback + "/nvidia-smi"},
      {"rocm-smi", fallback + ":" + workstation, workstation + "/rocm-smi"},
      {"lspci-arc.txt", hw + "/recorded", std::nullopt},  // present but not executable
      {"recorded", hw, std::nullopt},                     // a directory
      {"no-such-tool", workstation, std::nullopt},
      {"sh", std::nullopt, "/bin/sh"},  // no PATH: the C library's default
      {"", workstation, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_program(c.name, c.path), c.found) << c.name;
}

// A base host that counts what it is asked, and whose programs in `together`
// each wait (a generous while) until all of them have started: run one after
// another, the first would wait alone.
struct CountingHost {
  // Set this before the first run, since waiting programs compare `started` with its size.
  std::vector<ProbeCommand> together;
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t started = 0;
  std::map<std::string, int> asked;

  ProbeHost host() {
    ProbeHost h;
    // The lambdas hold a plain pointer to this object, so it must outlive every host made from it.
    // In the test below it is declared first and therefore destroyed last.
    h.run = [this](const std::string& program, const std::vector<std::string>& args) {
      ProbeCommand command{program};
      command.insert(command.end(), args.begin(), args.end());
      std::string line;
      for (const auto& word : command) line += word + " ";
      std::unique_lock lock(mutex);
      ++asked[line];
      ProgramResult r;
      r.started = true;
      r.output = line;
      if (std::find(together.begin(), together.end(), command) == together.end()) return r;
      ++started;
      arrived.notify_all();
      // Waiting releases the mutex, which lets the other programs get in and raise `started`. The
      // last one to arrive finds the condition already true and does not wait.
      const bool all = arrived.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return started == together.size(); });
      r.output += all ? "together" : "alone";
      return r;
    };
    h.read_file = [this](const std::string& path) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      ++asked["file " + path];
      if (path == "/missing") return std::nullopt;
      return "text of " + path;
    };
    return h;
  }
};

TEST(PrefetchingProbeHost, StartsProbesSideBySideAndAnswersEachOnce) {
  CountingHost counting;
  counting.together = {{"lspci", "-nnD"}, {"vulkaninfo", "--summary"}, {"npu-smi", "info", "-l"}};
  const ProbeHost host = prefetching_probe_host(counting.host(), counting.together);
  // The second round must come from stored answers. A rerun would raise `started` to 4, which no
  // longer equals 3, so it would time out and end in "alone".
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(host.run("vulkaninfo", {"--summary"}).output, "vulkaninfo --summary together");
    EXPECT_EQ(host.run("lspci", {"-nnD"}).output, "lspci -nnD together");
    EXPECT_EQ(host.run("npu-smi", {"info", "-l"}).output, "npu-smi info -l together");
  }
  // Another command runs when asked for, in the caller; other arguments are another command.
  {
    // The block ends the lock before the next run, which takes the same mutex on this very thread
    // and would otherwise deadlock.
    std::lock_guard lock(counting.mutex);
    EXPECT_EQ(counting.asked.count("vulkaninfo "), 0u);
  }
  EXPECT_EQ(host.run("vulkaninfo", {}).output, "vulkaninfo ");
  EXPECT_EQ(host.run("vulkaninfo", {}).output, "vulkaninfo ");
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(host.read_file("/proc/meminfo"), "text of /proc/meminfo");
    // A missing file is an answer too, and it is remembered like any other.
    EXPECT_EQ(host.read_file("/missing"), std::nullopt);
  }
  std::lock_guard lock(counting.mutex);
  for (const auto& [what, times] : counting.asked) EXPECT_EQ(times, 1) << what;
  // Three commands started ahead, vulkaninfo without arguments and two files make 6.
  EXPECT_EQ(counting.asked.size(), 6u);
}

}  // namespace
}  // namespace vantor
