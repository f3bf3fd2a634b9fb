#pragma once
// Used only by tests: golden frames. A frame is compared as text with a file
// under tests/fixtures/tui/; with VANTOR_UPDATE_GOLDEN=1 in the environment the
// file is rewritten from the frame instead, so a reviewer sees the change as a
// diff of screens.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tui_ui/cell_buffer.hpp"

namespace vantor::testing {

inline std::string golden_path(const std::string& name) {
  const char* dir = std::getenv("VANTOR_FIXTURES");
  return std::string(dir != nullptr ? dir : "tests/fixtures") + "/tui/" + name + ".txt";
}

inline bool updating_golden() {
  const char* v = std::getenv("VANTOR_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

// Compares the frame with the golden file `name`, line by line; the first
// differing line is reported with both versions.
inline void expect_golden(const std::string& name, const CellBuffer& frame) {
  const std::string text = buffer_to_text(frame) + "\n";
  const std::string path = golden_path(name);
  if (updating_golden()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << path
                         << " (run the test with VANTOR_UPDATE_GOLDEN=1 to create it)";
  std::stringstream want;
  want << in.rdbuf();
  if (want.str() == text) return;

  std::istringstream a(want.str());
  std::istringstream b(text);
  std::string wl;
  std::string gl;
  for (int line = 1;; ++line) {
    bool more_a = static_cast<bool>(std::getline(a, wl));
    bool more_b = static_cast<bool>(std::getline(b, gl));
    if (!more_a && !more_b) break;
    if (more_a && more_b && wl == gl) continue;
    ADD_FAILURE() << "frame differs from " << path << " at line " << line << "\n  want: |"
                  << (more_a ? wl : "<end>") << "|\n   got: |" << (more_b ? gl : "<end>") << "|\n"
                  << "whole frame:\n"
                  << text;
    return;
  }
  ADD_FAILURE() << "frame differs from " << path;
}

}  // namespace vantor::testing
