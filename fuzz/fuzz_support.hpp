#pragma once
// Shared by the fuzz harnesses: the input as text, and a property check that
// ends the run (libFuzzer then keeps the input that broke the property).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hardware/system_profile.hpp"

namespace vantor::fuzz {

// The fixed machine the analysing harnesses run on: 32 GB and one 8 GB card.
inline SystemProfile desktop_machine() {
  SystemProfile p;
  p.total_ram_gb = 32;
  p.available_ram_gb = 24;
  p.total_cpu_cores = 8;
  p.cpu_name = "Test CPU";
  p.gpus = {GpuInfo{.vram_gb = 8.0, .name = "NVIDIA GeForce RTX 3060", .count = 1}};
  return p;
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\nproperty broken at %s:%d: %s\n", file, line, what);
  std::abort();
}

// Splits the input at the record separator byte (0x1e), so one input can hold
// the answers of several sources.
inline std::vector<std::string_view> sections(std::string_view text, std::size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    auto sep = text.find('\x1e');
    if (sep == std::string_view::npos) break;
    out.push_back(text.substr(0, sep));
    text.remove_prefix(sep + 1);
  }
  out.push_back(text);
  out.resize(max);
  return out;
}

inline bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace vantor::fuzz

#define FUZZ_REQUIRE(cond)                                                   \
  do {                                                                       \
    if (!(cond)) ::vantor::fuzz::property_failed(#cond, __FILE__, __LINE__); \
  } while (0)
