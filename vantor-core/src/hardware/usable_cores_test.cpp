#include "hardware/usable_cores.hpp"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(UsableCores, AffinityCappedByTheQuota) {
  struct Case {
    std::uint32_t affinity;
    std::optional<std::string_view> cpu_max;
    std::uint32_t cores;
  };
  const Case cases[] = {
      {15, std::nullopt, 15},      // no cgroup file
      {15, "max 100000\n", 15},    // no quota
      {15, "200000 100000\n", 2},  // two cores' worth
      {15, "150000 100000\n", 2},  // a core and a half: both run threads
      {1, "800000 100000\n", 1},   // the mask is the tighter
      {0, std::nullopt, 1},        // never none
      {8, "garbage", 8},          {8, "0 100000", 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(usable_cores(c.affinity, c.cpu_max), c.cores) << c.cpu_max.value_or("(none)");
}

}  // namespace
}  // namespace vantor
