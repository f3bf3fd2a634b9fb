/*
 * Works out a thread count from the affinity mask and the cgroup quota; reading the system is kept
 * apart from the arithmetic.
 */
#include "hardware/usable_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>

#include "util/host.hpp"
#include "util/text.hpp"

namespace vantor {

std::uint32_t usable_cores(std::uint32_t affinity, std::optional<std::string_view> cpu_max) {
  std::uint32_t cores = std::max<std::uint32_t>(affinity, 1);
  if (!cpu_max) return cores;
  const std::string_view text = trim(*cpu_max);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return cores;
  auto quota = parse_unsigned(text.substr(0, space), UINT32_MAX);
  auto period = parse_unsigned(trim(text.substr(space + 1)), UINT32_MAX);
  if (!quota || !period || *period == 0 || *quota == 0) return cores;
  // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2. Both numbers are nonzero here, so the
  // result is at least 1.
  const std::uint64_t allowed = (*quota + *period - 1) / *period;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(cores, allowed));
}

std::uint32_t read_usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Stands when the affinity call fails; it may be 0 when unknown, which usable_cores raises to 1.
  std::uint32_t affinity = std::thread::hardware_concurrency();
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    affinity = static_cast<std::uint32_t>(CPU_COUNT(&set));
  auto cpu_max = system_host().read_file("/sys/fs/cgroup/cpu.max");
  return usable_cores(affinity, cpu_max ? std::optional<std::string_view>(*cpu_max) : std::nullopt);
}

}  // namespace vantor
