#pragma once
// Runs the built vantor binary as a child process and captures what it prints.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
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
  bool timed_out = false;  // killed at RunOptions::time_limit
};

struct RunOptions {
  // Variables to set (a value) or unset (nullopt) on top of a clean base
  // environment: PATH=/usr/bin:/bin, HOME of a fresh temporary directory.
  std::map<std::string, std::optional<std::string>> env;
  std::vector<std::string> path_prepend;  // directories put first on PATH
  std::string stdin_text;
  // Killed (SIGKILL) when still running after this long; 0: no limit. For
  // tests of what must never hang: a hang then fails the test, not the suite.
  std::chrono::milliseconds time_limit{0};
};

// Runs vantor with `args`.
RunResult run_vantor(const std::vector<std::string>& args, const RunOptions& opts = {});

// Runs any program with `args` in the same controlled environment.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& opts = {});

// Path of the directory holding recorded outputs and fake programs.
std::string fixtures_dir();

// A program left running in the background (a server) in the same controlled
// environment, its standard output and error collected in files. Killed, by
// its process id, when the object goes away, unless it has ended.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& opts = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Standard output once it holds `lines` lines, or what there is after `timeout`.
  std::string stdout_lines(int lines, std::chrono::milliseconds timeout);
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }

  // Whether it has not ended yet.
  bool running();
  // Sends SIGTERM; the exit status, or -1 when it has not ended after `timeout`.
  int terminate(std::chrono::milliseconds timeout);
  // Sends `signal`; the same outcome.
  int stop_with(int signal, std::chrono::milliseconds timeout);

 private:
  vantor::testkit::TempDir dir_;  // HOME, and the output files
  pid_t pid_ = -1;
  bool ended_ = false;
};

// `vantor` in the background.
class BackgroundVantor : public BackgroundProgram {
 public:
  explicit BackgroundVantor(const std::vector<std::string>& args, const RunOptions& opts = {});
};

// A loopback port nobody listens on right now.
std::uint16_t free_port();

using vantor::testkit::TempDir;

}  // namespace e2e
