#pragma once
// Runs the built vantor binary as a child process and captures what it prints.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace e2e {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables to set (a value) or unset (nullopt) on top of a clean base
  // environment: PATH=/usr/bin:/bin, HOME of a fresh temporary directory.
  std::map<std::string, std::optional<std::string>> env;
  std::vector<std::string> path_prepend;  // directories put first on PATH
  std::string stdin_text;
};

// Runs vantor with `args`.
RunResult run_vantor(const std::vector<std::string>& args, const RunOptions& opts = {});

// Runs any program with `args` in the same controlled environment.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& opts = {});

// Path of the directory holding recorded outputs and fake programs.
std::string fixtures_dir();

using vantor::testkit::TempDir;

}  // namespace e2e
