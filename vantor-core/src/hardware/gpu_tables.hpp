#pragma once
// What the program knows about graphics cards by name, in one table: a typical
// memory size (for when the vendor tool does not say), the memory bandwidth
// (for the speed estimate and the hardware planner) and, for vendor names, the
// backend that would drive a Windows display adapter. The GPU probes, the
// speed estimate and the planner all read it through the functions below.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hardware/system_profile.hpp"

namespace vantor {

// One row of the table. A name is matched against `pattern` after
// normalize_gpu_name; each fact is taken from the first matching row that
// states it (0 or no backend: the row does not say). A `whole_word` pattern is
// a short model number that also occurs inside longer ones ("a10" in "a1000",
// "m2" in "m2000"); it only counts when no letter or digit comes before it and
// no digit after it. `family` rows name a vendor or a product line rather than
// a card; they are consulted only after every card row (and, for memory, after
// the integrated-graphics rule).
struct GpuFacts {
  std::string_view pattern;
  double memory_gb = 0.0;
  double bandwidth_gbps = 0.0;
  bool whole_word = false;
  std::optional<GpuBackend> backend;
  bool family = false;
};

// The name as the table reads it, and the form in which the probes compare
// names: full Unicode lower case, letters and digits, every other run of
// characters one space, none at the ends ("A100-SXM4-80GB" reads "a100 sxm4
// 80gb", "Radeon(TM) RX 7900" reads "radeon tm rx 7900").
std::string normalize_gpu_name(std::string_view name);

// True when the row's pattern occurs in an already normalised name.
bool gpu_row_matches(std::string_view normalized_name, const GpuFacts& row);

// Typical memory per card in GB for a GPU name; 0 when the name is not recognised.
double estimate_vram_gb(std::string_view name);

// The backend that would run models on an adapter with this name.
GpuBackend gpu_vendor_backend(std::string_view name);

// Memory bandwidth in GB/s of a GPU known by (a part of) its name; nothing otherwise.
std::optional<double> gpu_memory_bandwidth_gbps(std::string_view gpu_name);

// The rows in search order. Used by tests to check that no row hides another.
std::span<const GpuFacts> gpu_facts_table();

}  // namespace vantor
