#pragma once
// The detection driver behind SystemProfile::detect: it turns a platform
// snapshot and the GPU probes into a profile. Split out so tests can run it on
// recorded snapshots and a fake probe host.

#include <string>
#include <string_view>
#include <vector>

#include "hardware/platform_snapshot.hpp"
#include "hardware/probe_host.hpp"
#include "hardware/system_profile.hpp"

namespace vantor {

// The full profile from a snapshot, running vm_stat and the GPU probes through `host`.
SystemProfile build_system_profile(const PlatformSnapshot& snapshot, const ProbeHost& host);

// Free bytes from vm_stat output: page size × (free + inactive + purgeable).
double parse_vm_stat_available_bytes(std::string_view output);

// The first usable processor brand, trimmed; "Unknown CPU" when there is none.
std::string choose_cpu_name(const std::vector<std::string>& brands);

}  // namespace vantor
