#pragma once
// Test support only: a ProbeHost that answers from tables instead of the
// machine, and remembers which programs were started, plus access to the
// recorded tool outputs under tests/fixtures/hardware/recorded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "hardware/probe_host.hpp"
#include "hardware/system_profile.hpp"
#include "util/system.hpp"

namespace vantor::testkit {

inline std::string recorded(const std::string& name) {
  const char* root = std::getenv("VANTOR_FIXTURES");
  std::string path = std::string(root ? root : "tests/fixtures") + "/hardware/recorded/" + name;
  auto text = read_file(path);
  if (!text) ADD_FAILURE() << "missing fixture " << path;
  return text.value_or("");
}

inline ProgramResult exits(int status, std::string output) {
  ProgramResult r;
  r.started = true;
  r.exit_status = status;
  r.output = std::move(output);
  return r;
}

inline ProgramResult prints(std::string output) { return exits(0, std::move(output)); }

struct FakeHost {
  // Keyed by the command line: program and arguments joined by single spaces.
  std::map<std::string, ProgramResult> programs;
  std::optional<ProgramResult> any_other_program;  // answer for unlisted command lines
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> dirs;
  std::map<std::string, std::string> env;
  std::vector<std::string> calls;

  ProbeHost host() {
    ProbeHost h;
    h.run = [this](const std::string& program, const std::vector<std::string>& args) {
      std::string line = program;
      for (const auto& a : args) line += " " + a;
      calls.push_back(line);
      auto it = programs.find(line);
      if (it != programs.end()) return it->second;
      return any_other_program.value_or(ProgramResult{});
    };
    h.read_file = [this](const std::string& path) -> std::optional<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    h.list_dir = [this](const std::string& path) -> std::optional<std::vector<std::string>> {
      auto it = dirs.find(path);
      if (it == dirs.end()) return std::nullopt;
      return it->second;
    };
    h.is_regular_file = [this](const std::string& path) { return files.count(path) > 0; };
    h.get_env = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    h.meminfo_path = "/fake/meminfo";
    h.drm_dir = "/fake/drm";
    return h;
  }

  bool ran(const std::string& line) const {
    for (const auto& c : calls)
      if (c == line) return true;
    return false;
  }
};

}  // namespace vantor::testkit

namespace vantor::testkit {

// One line per group, easy to compare and to read in a failure message.
inline std::string describe(const GpuInfo& g) {
  std::string vram = g.vram_gb ? fmt::format("{:.3f}", *g.vram_gb) : "none";
  return fmt::format("{}|{}|x{}|{}|{}", g.name, vram, g.count,
                     g.unified_memory ? "unified" : "dedicated", backend_name(g.backend));
}

inline std::vector<std::string> describe(const std::vector<GpuInfo>& gpus) {
  std::vector<std::string> out;
  for (const auto& g : gpus) out.push_back(describe(g));
  return out;
}

}  // namespace vantor::testkit
