// The built vantor inside a memory cgroup that this test creates (as root,
// where the machine lets it): the limit is the memory it reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "memory_cgroup.hpp"

namespace {

TEST(CgroupEndToEnd, ReportsTheLimitAsTotalMemory) {
  if (::geteuid() != 0) GTEST_SKIP() << "creating a memory cgroup needs root";
  const vantor::testkit::MemoryCgroup cgroup("vantor-e2e", 4294967296ULL);
  if (cgroup.path.empty())
    GTEST_SKIP() << "this machine does not let the test create a memory cgroup";
  // The shell moves itself into the cgroup, then becomes vantor.
  auto r =
      e2e::run_program("sh", {"-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$1\" system --json",
                              cgroup.path, VANTOR_BINARY});
  ASSERT_EQ(r.status, 0) << r.err;
  auto system = nlohmann::json::parse(r.out)["system"];
  EXPECT_NEAR(system["total_ram_gb"].get<double>(), 4.0, 0.01) << r.out;
  EXPECT_LE(system["available_ram_gb"].get<double>(), 4.0);
  ASSERT_TRUE(system.contains("memory_limit")) << r.out;
  EXPECT_NE(system["memory_limit"].get<std::string>().find(cgroup.path), std::string::npos);

  auto text = e2e::run_program("sh", {"-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$1\" system",
                                      cgroup.path, VANTOR_BINARY});
  EXPECT_NE(text.out.find("Total RAM: 4.00 GB\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Memory limit: cgroup v"), std::string::npos) << text.out;
}

}  // namespace
