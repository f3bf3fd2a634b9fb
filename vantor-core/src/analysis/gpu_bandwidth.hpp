#pragma once
// Memory bandwidth of GPUs, looked up by the names their tools print
// (nvidia-smi, rocm-smi, system_profiler, Windows adapters, vulkaninfo). The
// speed estimate turns it into tokens per second and the hardware planner
// reuses it; a GPU the table does not know falls back to per-backend constants.

#include <optional>
#include <span>
#include <string_view>

namespace vantor {

// One row of the table: the first row whose `needle` occurs in the matched
// name gives the bandwidth. A `whole_word` needle is a short model number
// that also occurs inside longer ones ("a10" in "a1000", "m2" in "m2000"); it
// only counts when no letter or digit comes before it and no digit after it.
struct GpuBandwidth {
  std::string_view needle;
  double gbps = 0.0;
  bool whole_word = false;
};

// Memory bandwidth in GB/s of a GPU known by (a part of) its name; nothing
// otherwise. The name is read lower-cased, with "-" and "_" as spaces and runs
// of spaces collapsed, so "A100-SXM4-80GB" is read as "a100 sxm4 80gb".
std::optional<double> gpu_memory_bandwidth_gbps(std::string_view gpu_name);

// The rows in search order. Used by tests to check that no row hides another.
std::span<const GpuBandwidth> gpu_bandwidth_table();

}  // namespace vantor
