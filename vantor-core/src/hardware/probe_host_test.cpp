/*
 * Checks the PATH search against fixture directories, one table row per rule. The fixtures'
 * execute permissions matter, because the search tests them.
 */
#include "hardware/probe_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantor {
namespace {

TEST(FindProgram, SearchesPathLikeExecvp) {
  // Without the variable the path is relative, so the tests must then start from the directory
  // that holds tests/fixtures.
  const char* root = std::getenv("VANTOR_FIXTURES");
  const std::string hw = std::string(root ? root : "tests/fixtures") + "/hardware";
  const std::string workstation = hw + "/workstation", fallback = hw + "/fallback";
  struct Case {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> found;
  };
  // The first row passes a missing directory and an empty element before its hit in fallback,
  // which precedes workstation.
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

}  // namespace
}  // namespace vantor
