#pragma once
// The inputs that once broke a reader, kept under tests/fixtures/fuzz/<harness>/
// (the fuzz harness of that reader replays them too). Tests assert the
// reader's properties on each.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantor::testkit {

struct FuzzInput {
  std::string name;  // file name, for failure messages
  std::string bytes;
};

// Every input kept for `harness`, in file-name order; a test failure when there is none.
inline std::vector<FuzzInput> fuzz_regressions(const std::string& harness) {
  const char* root = std::getenv("VANTOR_FIXTURES");
  std::filesystem::path dir =
      std::filesystem::path(root ? root : "tests/fixtures") / "fuzz" / harness;
  std::vector<FuzzInput> inputs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    inputs.push_back({entry.path().filename().string(), bytes.str()});
  }
  std::sort(inputs.begin(), inputs.end(),
            [](const FuzzInput& a, const FuzzInput& b) { return a.name < b.name; });
  if (inputs.empty()) ADD_FAILURE() << "no regression inputs in " << dir;
  return inputs;
}

}  // namespace vantor::testkit
