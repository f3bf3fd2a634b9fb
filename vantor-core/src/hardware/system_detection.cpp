#include "hardware/system_detection.hpp"

#include "hardware/gpu_probes.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

// Applies when the vm_stat header names no readable page size.
constexpr std::uint64_t kDefaultPageSize = 16384;

// Used when the platform reports no available memory at all.
double available_from_vm_stat(const ProbeHost& host, double total_ram_gb) {
  auto r = host.run("vm_stat", {});
  // A failed run or invalid UTF-8 yields an estimate: 32 GiB in total gives 25.6.
  if (!is_usable(r)) return 0.8 * total_ram_gb;
  double bytes = parse_vm_stat_available_bytes(r.output);
  // A sum of zero is treated as no answer, not as a full machine.
  if (bytes == 0) return 0.8 * total_ram_gb;
  return bytes / kBytesPerGiB;
}

std::uint64_t vm_stat_page_size(std::string_view first_line) {
  constexpr std::string_view kMarker = "page size of ";
  auto p = first_line.find(kMarker);
  if (p == std::string_view::npos) return kDefaultPageSize;
  auto rest = first_line.substr(p + kMarker.size());
  // The number ends at the next space: "page size of 4096 bytes)" gives 4096.
  auto size = parse_unsigned(rest.substr(0, rest.find(' ')));
  return size.value_or(kDefaultPageSize);
}

// "Pages free:    12345." → 12345
std::optional<std::uint64_t> vm_stat_counter(std::string_view line) {
  auto first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  auto value = line.substr(first + 1);
  // Text from a second colon on is dropped, so " 3: later" becomes "3". The loop below then strips
  // every trailing dot, because the number parser gets the whole remaining text.
  value = trim(value.substr(0, value.find(':')));
  while (!value.empty() && value.back() == '.') value.remove_suffix(1);
  return parse_unsigned(value);
}

}  // namespace

double parse_vm_stat_available_bytes(std::string_view output) {
  auto lines = split_lines(output);
  // The page size is looked for in the first line alone, which is scanned again as a counter line
  // below.
  double page = static_cast<double>(vm_stat_page_size(lines.empty() ? "" : lines.front()));
  std::uint64_t free = 0, inactive = 0, purgeable = 0;
  for (auto line : lines) {
    std::uint64_t* counter = line.starts_with("Pages free")        ? &free
                             : line.starts_with("Pages inactive")  ? &inactive
                             : line.starts_with("Pages purgeable") ? &purgeable
                                                                   : nullptr;
    if (!counter) continue;
    // An unreadable value leaves the counter as it was; of repeated lines, the last readable one
    // wins.
    if (auto v = vm_stat_counter(line)) *counter = *v;
  }
  // In floating point: garbage counters must not wrap around to a small number.
  return page * (static_cast<double>(free) + static_cast<double>(inactive) +
                 static_cast<double>(purgeable));
}

std::string choose_cpu_name(const std::vector<std::string>& brands) {
  for (const auto& brand : brands) {
    auto name = trim(brand);
    if (name.empty() || ascii_lower(name) == "unknown") continue;
    return std::string(name);
  }
  return "Unknown CPU";
}

SystemProfile build_system_profile(const PlatformSnapshot& snapshot, const ProbeHost& host) {
  SystemProfile profile;
  profile.total_ram_gb = static_cast<double>(snapshot.total_memory_bytes) / kBytesPerGiB;
  // A zero reading next to a non-zero total is a platform that cannot tell,
  // unless a cgroup limit says nothing is left.
  if (snapshot.total_memory_bytes != 0 && snapshot.available_memory_bytes == 0 &&
      !snapshot.memory_limit)
    profile.available_ram_gb = available_from_vm_stat(host, profile.total_ram_gb);
  else
    profile.available_ram_gb = static_cast<double>(snapshot.available_memory_bytes) / kBytesPerGiB;
  if (snapshot.memory_limit) profile.memory_limit_source = snapshot.memory_limit->source;
  profile.cpu_name = choose_cpu_name(snapshot.cpu_brands);
  profile.total_cpu_cores = snapshot.cpu_brands.size();
  profile.gpus = detect_gpus(profile.total_ram_gb, profile.cpu_name, host);
  return profile;
}

SystemProfile SystemProfile::detect() {
  // The probes that run whatever the others say start now, side by side,
  // while the kernel's files are read; every file and probe is read once.
  std::vector<ProbeCommand> ahead;
  for (auto& command : first_probe_commands())
    if (find_program_on_path(command.front())) ahead.push_back(std::move(command));
  const ProbeHost host = prefetching_probe_host(system_probe_host(), ahead);
  return build_system_profile(read_platform_snapshot(host.read_file), host);
}

}  // namespace vantor
