/*
 * Finds the machine's GPUs and NPUs by running vendor tools and reading system files through a
 * ProbeHost, and turns their text output into GpuInfo entries. Each probe pairs a function that
 * runs commands with parsers that work on plain text. detect_gpus calls the probes in a fixed
 * order over one shared list: later ones compare names with what is already there, correct its
 * memory figures or add what is missing. A tool that is absent or fails adds nothing, and the next
 * probe carries on.
 */
#include "hardware/gpu_probes.hpp"

#include <algorithm>
#include <map>

#include "hardware/gpu_tables.hpp"
#include "hardware/platform_snapshot.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

// The probes detect_gpus runs whatever the others answer; first_probe_commands()
// lists them so they can be started ahead.
const ProbeCommand kNvidiaQuery{"nvidia-smi", "--query-gpu=addressing_mode,memory.total,name",
                                "--format=csv,noheader,nounits"};
const ProbeCommand kRocmMemory{"rocm-smi", "--showmeminfo", "vram"};
// Prints one "name|bytes" line per adapter, the form parse_powershell_adapters splits.
const ProbeCommand kPowershellAdapters{
    "powershell", "-NoProfile", "-Command",
    "Get-CimInstance Win32_VideoController | Select-Object Name,AdapterRAM | "
    "ForEach-Object { $_.Name + '|' + $_.AdapterRAM }"};
const ProbeCommand kLspci{"lspci", "-nnD"};
const ProbeCommand kAppleDisplays{"system_profiler", "SPDisplaysDataType"};
const ProbeCommand kNpuList{"npu-smi", "info", "-l"};
const ProbeCommand kVulkanSummary{"vulkaninfo", "--summary"};

// The first element is the program and the rest are its arguments, so a command must not be empty.
ProgramResult run_command(const ProbeHost& host, const ProbeCommand& command) {
  return host.run(command.front(), {command.begin() + 1, command.end()});
}

// The comparison is exact, so callers lower-case the text and pass needles in lower case.
bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (contains(s, n)) return true;
  return false;
}

// White-space-separated tokens of a line.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  constexpr std::string_view kSpace = " \t\r\v\f";
  std::size_t i = line.find_first_not_of(kSpace);
  while (i != std::string_view::npos) {
    std::size_t end = line.find_first_of(kSpace, i);
    out.push_back(line.substr(i, end == std::string_view::npos ? end : end - i));
    i = end == std::string_view::npos ? end : line.find_first_not_of(kSpace, end);
  }
  return out;
}

// The first white-space-separated token, or empty text.
std::string_view first_token(std::string_view text) {
  auto t = tokens(text);
  return t.empty() ? std::string_view() : t.front();
}

// The fields are views into `line` and must not outlive its text.
std::vector<std::string_view> trimmed_fields(std::string_view line, char sep) {
  auto fields = split(line, sep);
  for (auto& f : fields) f = trim(f);
  return fields;
}

// Text after the last ':' of a line, or the whole line without one; trimmed.
std::string_view after_last_colon(std::string_view line) {
  auto p = line.rfind(':');
  return trim(p == std::string_view::npos ? line : line.substr(p + 1));
}

// Windows lists software and remote-desktop adapters beside the real ones.
bool is_virtual_adapter(std::string_view name) {
  return contains_any(to_lower(name), {"microsoft", "basic", "virtual"});
}

// All cards sharing one exact name: the largest memory seen, how many there are, and whether any
// of them uses ATS.
struct NvidiaRow {
  double mib = 0.0;
  std::uint32_t count = 0;
  bool ats = false;
};

using NvidiaTable = std::map<std::string, NvidiaRow>;  // ordered by exact name

// Two cards of one name reporting 24576 and 24000 MiB become one row with count 2 and 24576 MiB,
// which nvidia_groups turns into 24 GB.
void record_card(NvidiaTable& table, std::string name, double mib, bool ats) {
  auto& row = table[std::move(name)];
  row.count += 1;
  row.mib = std::max(row.mib, mib);
  row.ats = row.ats || ats;
}

std::vector<GpuInfo> nvidia_groups(const NvidiaTable& table) {
  std::vector<GpuInfo> groups;
  for (const auto& [name, row] : table) {
    GpuInfo g;
    g.name = name;
    // A size of 0 means unknown, so the field stays unset instead of claiming a card without
    // memory.
    if (row.mib > 0) g.vram_gb = row.mib / 1024.0;
    g.count = row.count;
    g.unified_memory = row.ats;
    g.backend = GpuBackend::Cuda;
    groups.push_back(std::move(g));
  }
  return groups;
}

// A memory figure in MiB, or nothing when it does not parse or is not positive.
std::optional<double> positive_mib(std::string_view field) {
  auto v = parse_double(field);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

// Gives nothing when is_usable rejects the result, which lets callers move on to their next
// command.
std::optional<std::string> usable_output(const ProbeHost& host, const std::string& program,
                                         const std::vector<std::string>& args) {
  auto r = host.run(program, args);
  if (!is_usable(r)) return std::nullopt;
  return std::move(r.output);
}

std::optional<std::string> usable_output(const ProbeHost& host, const ProbeCommand& command) {
  return usable_output(host, command.front(), {command.begin() + 1, command.end()});
}

std::vector<GpuInfo> probe_nvidia(const ProbeHost& host) {
  const std::string& format = kNvidiaQuery.back();
  if (auto out = usable_output(host, kNvidiaQuery)) {
    // Without a readable meminfo this is 0, and an ATS card that reports no memory then ends up
    // with its size unset.
    double system_mib = parse_meminfo_total_mib(host.read_file(host.meminfo_path).value_or(""));
    return parse_nvidia_primary(*out, system_mib);
  }
  // Older drivers reject the addressing-mode field.
  if (auto out = usable_output(host, "nvidia-smi", {"--query-gpu=memory.total,name", format}))
    return parse_nvidia_fallback(*out);
  return {};
}

void probe_windows_adapters(const ProbeHost& host, std::vector<GpuInfo>& gpus) {
  std::vector<GpuInfo> candidates;
  if (auto out = usable_output(host, kPowershellAdapters))
    candidates = parse_powershell_adapters(*out);
  // wmic is asked whenever PowerShell leaves no candidate: when it fails, and also when it lists
  // virtual adapters only.
  if (candidates.empty()) {
    if (auto out = usable_output(
            host, "wmic",
            {"path", "win32_VideoController", "get", "Name,AdapterRAM", "/format:csv"}))
      candidates = parse_wmic_adapters(*out);
  }
  merge_adapter_candidates(gpus, candidates);
}

bool pci_listing_shows_arc(const ProbeHost& host) {
  auto listing = read_lspci(host);
  return listing && lspci_shows_intel_arc(*listing);
}

// Memory of an Intel Arc in GB (0 when only the PCI listing names it), if there is one.
std::optional<double> find_intel_arc(const ProbeHost& host) {
  if (auto entries = host.list_dir(host.drm_dir)) {
    for (const auto& entry : *entries) {
      const std::string device = host.drm_dir + "/" + entry + "/device/";
      auto vendor = host.read_file(device + "vendor");
      // Entries without a vendor file are skipped here too, so the folder may hold things that are
      // not cards.
      if (!vendor || trim(*vendor) != "0x8086") continue;
      if (auto vram = host.read_file(device + "mem_info_vram_total")) {
        auto bytes = parse_unsigned(trim(*vram));
        if (bytes && *bytes != 0) return static_cast<double>(*bytes) / kBytesPerGiB;
      }
      if (pci_listing_shows_arc(host)) return 0.0;
    }
  }
  // Covers a DRM folder that is missing or shows no Intel device.
  if (pci_listing_shows_arc(host)) return 0.0;
  return std::nullopt;
}

void probe_intel_arc(const ProbeHost& host, std::vector<GpuInfo>& gpus) {
  auto size = find_intel_arc(host);
  if (!size) return;
  // An Intel adapter found earlier, for instance by the Windows probe, already stands for this
  // card. This check is why the probe runs after that one.
  for (const auto& g : gpus)
    if (contains(to_lower(g.name), "intel")) return;
  gpus.push_back(GpuInfo{.vram_gb = size,
                         .name = "Intel Arc",
                         .count = 1,
                         .unified_memory = false,
                         .backend = GpuBackend::Sycl});
}

void probe_apple(const ProbeHost& host, std::vector<GpuInfo>& gpus, double total_ram_gb,
                 const std::string& cpu_name) {
  auto out = usable_output(host, kAppleDisplays);
  if (!out || !shows_apple_silicon(*out)) return;
  // The CPU name, such as "Apple M2", says more than the generic label, but it is used only when
  // it really names Apple.
  std::string name = contains(to_lower(cpu_name), "apple") ? cpu_name : "Apple Silicon";
  gpus.push_back(GpuInfo{.vram_gb = total_ram_gb,
                         .name = std::move(name),
                         .count = 1,
                         .unified_memory = true,
                         .backend = GpuBackend::Metal});
}

// Lists the NPU ids, then asks for each one's memory. Every id gets its own entry with count 1,
// even when several are alike.
void probe_ascend(const ProbeHost& host, std::vector<GpuInfo>& gpus) {
  auto list = run_command(host, kNpuList);
  if (!list.ok()) return;
  for (const auto& id : parse_npu_ids(replace_invalid_utf8(list.output))) {
    auto mem = host.run("npu-smi", {"info", "-t", "memory", "-i", id});
    // Only a command that could not start drops the NPU. One that ran but printed no capacity
    // still yields an entry, with 0 GB.
    if (!mem.started) continue;
    double gb = parse_npu_hbm_gb(replace_invalid_utf8(mem.output));
    gpus.push_back(GpuInfo{.vram_gb = gb,
                           .name = "Ascend NPU",
                           .count = 1,
                           .unified_memory = false,
                           .backend = GpuBackend::Ascend});
  }
}

bool vulkaninfo_on_path(const ProbeHost& host) {
  auto path = host.get_env("PATH");
  if (!path) return false;
  for (auto dir : split(*path, ':')) {
    // An empty PATH element means the current folder, so the bare file name is tested;
    // "/usr/bin::/bin" has one in the middle.
    std::string base = dir.empty() ? std::string() : std::string(dir) + "/";
    for (const char* suffix : {"", ".exe", ".cmd", ".bat", ".com"})
      if (host.is_regular_file(base + "vulkaninfo" + suffix)) return true;
  }
  return false;
}

void probe_vulkan(const ProbeHost& host, std::vector<GpuInfo>& gpus) {
  if (!vulkaninfo_on_path(host)) return;
  auto r = run_command(host, kVulkanSummary);
  // If the summary form fails, the plain command is tried. Its output goes to the same parser,
  // which understands both "deviceName =" and "GPU id" lines.
  if (!r.ok()) r = host.run("vulkaninfo", {});
  if (!r.ok()) return;
  merge_vulkan_devices(gpus, parse_vulkan_device_names(replace_invalid_utf8(r.output)));
}

}  // namespace

// A total of 17179869184 bytes gives 16384 MiB; a text without a total gives 0.
double parse_meminfo_total_mib(std::string_view meminfo) {
  PlatformSnapshot snapshot;
  parse_linux_meminfo(meminfo, snapshot);
  return static_cast<double>(snapshot.total_memory_bytes) / (1024.0 * 1024.0);
}

// Expects the column order of kNvidiaQuery: addressing mode, memory in MiB, name. "None, 24576, X"
// gives X 24 GB, while "ATS, [N/A], X" gives it `system_mib`. Rows with fewer than three fields
// are dropped.
std::vector<GpuInfo> parse_nvidia_primary(std::string_view output, double system_mib) {
  NvidiaTable table;
  for (auto raw : split_lines(output)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    auto fields = trimmed_fields(line, ',');
    if (fields.size() < 3) continue;
    bool ats = ascii_lower(fields[0]) == "ats";
    std::string name = fields[2].empty() ? "NVIDIA GPU" : std::string(fields[2]);
    double mib = 0.0;
    if (auto v = positive_mib(fields[1])) {
      mib = *v;
    } else {
      // ATS cards use system memory and report none of their own.
      mib = ats ? system_mib : estimate_vram_gb(name) * 1024.0;
    }
    record_card(table, std::move(name), mib, ats);
  }
  return nvidia_groups(table);
}

// Here memory comes first and the name second. A row without a name still counts as a card, under
// the generic label, and ATS is never set because this query does not ask for it.
std::vector<GpuInfo> parse_nvidia_fallback(std::string_view output) {
  NvidiaTable table;
  for (auto raw : split_lines(output)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    auto fields = trimmed_fields(line, ',');
    std::string name =
        fields.size() >= 2 && !fields[1].empty() ? std::string(fields[1]) : "NVIDIA GPU";
    double mib = positive_mib(fields[0]).value_or(estimate_vram_gb(name) * 1024.0);
    record_card(table, std::move(name), mib, false);
  }
  return nvidia_groups(table);
}

// Collects one byte count per card from lines that mention a total but not usage; "Total Used"
// lines hold both words and are left out.
std::vector<std::uint64_t> parse_rocm_vram_totals(std::string_view output) {
  std::vector<std::uint64_t> totals;
  for (auto line : split_lines(output)) {
    auto lower = to_lower(line);
    if (!contains(lower, "total") || contains(lower, "used")) continue;
    auto words = tokens(line);
    // Searching from the end finds the figure after the label, not an earlier number in the line.
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
      auto v = parse_unsigned(*it);
      if (!v) continue;
      // A zero total is not recorded, yet it ends the search, so no other number in the line is
      // taken in its place.
      if (*v != 0) totals.push_back(*v);
      break;
    }
  }
  return totals;
}

std::optional<std::string> parse_rocm_product_name(std::string_view output) {
  for (auto line : split_lines(output)) {
    auto lower = to_lower(line);
    if (!contains(lower, "card series") && !contains(lower, "card model")) continue;
    auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    // "GPU[0] : Card Series: Radeon RX 7900 XTX": the value follows the label's
    // own colon; the first colon only ends the device prefix.
    auto second = line.find(':', first + 1);
    auto value = second == std::string_view::npos ? trim(line.substr(first + 1))
                                                  : trim(line.substr(second + 1));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

// Describes all ROCm cards as one group with the largest card's memory: totals of 16 and 8 GiB
// give count 2 and 16 GB. With no totals the count is still 1, and the size is estimated from the
// name if possible.
GpuInfo rocm_group(std::string_view meminfo_output, std::optional<std::string_view> name_output) {
  auto totals = parse_rocm_vram_totals(meminfo_output);
  std::optional<std::string> name;
  if (name_output) name = parse_rocm_product_name(*name_output);
  GpuInfo g;
  g.name = name.value_or("AMD GPU");
  g.count = static_cast<std::uint32_t>(std::max<std::size_t>(totals.size(), 1));
  if (!totals.empty()) {
    g.vram_gb = static_cast<double>(*std::max_element(totals.begin(), totals.end())) / kBytesPerGiB;
  } else if (double est = estimate_vram_gb(g.name); est > 0) {
    g.vram_gb = est;
  }
  g.unified_memory = false;
  g.backend = GpuBackend::Rocm;
  return g;
}

// Turns a name and its reported bytes into an entry, choosing between the report and the estimate.
GpuInfo windows_adapter(std::string_view name, std::uint64_t adapter_bytes) {
  double v = static_cast<double>(adapter_bytes) / kBytesPerGiB;
  double est = estimate_vram_gb(name);
  // AdapterRAM is a 32-bit field: anything near 4 GB may be a larger card cut short.
  if ((v < 0.1 || (v <= 4.1 && est > 4.1)) && est > 0) v = est;
  GpuInfo g;
  g.name = std::string(name);
  if (v > 0) g.vram_gb = v;
  g.count = 1;
  g.unified_memory = false;
  g.backend = gpu_vendor_backend(name);
  return g;
}

std::vector<GpuInfo> parse_powershell_adapters(std::string_view output) {
  std::vector<GpuInfo> candidates;
  for (auto raw : split_lines(output)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    auto fields = trimmed_fields(line, '|');
    std::string_view name = fields[0];
    if (name.empty() || is_virtual_adapter(name)) continue;
    // A missing or unreadable size becomes 0, which makes windows_adapter turn to the estimate.
    std::uint64_t bytes = fields.size() >= 2 ? parse_unsigned(fields[1]).value_or(0) : 0;
    candidates.push_back(windows_adapter(name, bytes));
  }
  return candidates;
}

std::vector<GpuInfo> parse_wmic_adapters(std::string_view output) {
  std::vector<GpuInfo> candidates;
  bool header_seen = false;
  for (auto raw : split_lines(output)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    // The header ("Node,AdapterRAM,Name") follows a blank first line; it is no adapter.
    if (!header_seen) {
      header_seen = true;
      continue;
    }
    auto fields = split(line, ',');
    if (fields.size() < 3) continue;
    std::uint64_t bytes = parse_unsigned(trim(fields[1])).value_or(0);
    std::string name(fields[2]);
    // Names may contain commas themselves, so the remaining fields are joined again: "PC,0,Foo,
    // Inc. Card" gives "Foo, Inc. Card". The fields are left untrimmed until then to keep the
    // blank after the comma.
    for (std::size_t f = 3; f < fields.size(); ++f) name.append(",").append(fields[f]);
    auto trimmed = trim(name);
    if (is_virtual_adapter(trimmed)) continue;
    candidates.push_back(windows_adapter(trimmed, bytes));
  }
  return candidates;
}

// A candidate is covered when either name contains the other, ignoring case: "GeForce RTX 4090"
// matches "NVIDIA GeForce RTX 4090". The entry already in the list wins, with its backend and
// memory. Added candidates take part in later comparisons, so a name listed twice is added once.
void merge_adapter_candidates(std::vector<GpuInfo>& gpus, const std::vector<GpuInfo>& candidates) {
  for (const auto& c : candidates) {
    const std::string lower = to_lower(c.name);
    bool covered = std::any_of(gpus.begin(), gpus.end(), [&](const GpuInfo& g) {
      const std::string existing = to_lower(g.name);
      return contains(existing, lower) || contains(lower, existing);
    });
    if (!covered) gpus.push_back(c);
  }
}

// On these processors the graphics share system memory, so the first AMD entry is marked unified
// and given all of the RAM. If no probe found one, an entry named after the CPU is added. It must
// therefore run after the ROCm and Windows probes, or it would add a second entry for the same
// chip.
void apply_ryzen_ai(std::vector<GpuInfo>& gpus, const std::string& cpu_name, double total_ram_gb) {
  if (!contains(to_lower(cpu_name), "ryzen ai")) return;
  for (auto& g : gpus) {
    if (!contains_any(to_lower(g.name), {"amd", "radeon"})) continue;
    g.unified_memory = true;
    g.vram_gb = total_ram_gb;
    return;
  }
  gpus.push_back(GpuInfo{.vram_gb = total_ram_gb,
                         .name = cpu_name + " (integrated)",
                         .count = 1,
                         .unified_memory = true,
                         .backend = GpuBackend::Vulkan});
}

// Changes every matching entry but adds none, since the NVIDIA or adapter probe must have found
// the chip first. The needle "gb20" also matches "GB200".
void apply_grace_blackwell(std::vector<GpuInfo>& gpus, double total_ram_gb) {
  auto is_superchip = [](const GpuInfo& g) {
    return contains_any(to_lower(g.name), {"gb10", "gb20"});
  };
  for (auto& g : gpus) {
    if (!is_superchip(g)) continue;
    g.unified_memory = true;
    g.vram_gb = total_ram_gb;
  }
}

bool lspci_shows_intel_arc(std::string_view listing) {
  for (auto line : split_lines(listing)) {
    auto lower = to_lower(line);
    // Both words must be on one line, so an Intel bridge and an unrelated device elsewhere do not
    // combine into a match.
    if (contains(lower, "intel") && contains(lower, "arc")) return true;
  }
  return false;
}

std::optional<std::string> read_lspci(const ProbeHost& host) {
  if (auto out = usable_output(host, kLspci)) return out;
  // Inside a Flatpak sandbox the host's PCI bus is only visible through the host.
  return usable_output(host, "flatpak-spawn", {"--host", "lspci", "-nnD"});
}

bool shows_apple_silicon(std::string_view output) {
  for (auto line : split_lines(output))
    if (contains_any(to_lower(line), {"apple m", "apple gpu"})) return true;
  return false;
}

std::vector<std::string> parse_npu_ids(std::string_view output) {
  std::vector<std::string> ids;
  for (auto line : split_lines(output))
    if (contains(line, "NPU ID")) ids.emplace_back(after_last_colon(line));
  return ids;
}

// The first capacity line decides: a value of 32768 gives 32 GB, and one that does not parse gives
// 0 without looking further.
double parse_npu_hbm_gb(std::string_view output) {
  for (auto line : split_lines(output)) {
    if (!contains(line, "HBM Capacity")) continue;
    auto mb = parse_unsigned(first_token(after_last_colon(line)));
    return mb ? static_cast<double>(*mb) / 1024.0 : 0.0;
  }
  return 0.0;
}

// Reads two layouts: "deviceName = X" and "GPU id = 0 (X)". Repeated names are kept, because
// merge_vulkan_devices counts them.
std::vector<std::string> parse_vulkan_device_names(std::string_view output) {
  std::vector<std::string> names;
  auto add = [&](std::string_view name) {
    if (name.empty()) return;
    auto lower = to_lower(name);
    // Software renderers run on the CPU and would otherwise show up as GPUs.
    if (contains_any(lower, {"llvmpipe", "lavapipe", "swiftshader", "software rasterizer"})) return;
    names.emplace_back(name);
  };
  for (auto raw : split_lines(output)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    auto eq = line.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(line.substr(0, eq))) == "devicename") {
      add(trim(line.substr(eq + 1)));
      continue;
    }
    if (!line.starts_with("GPU id")) continue;
    // Skips the six characters of "GPU id".
    auto rest = line.substr(6);
    auto open = rest.find('(');
    // Taking the last closing bracket keeps brackets inside the name: "(AMD Radeon (RADV))" gives
    // "AMD Radeon (RADV)".
    auto close = rest.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open >= close)
      continue;
    add(trim(rest.substr(open + 1, close - open - 1)));
  }
  return names;
}

// Groups equal names into one entry with a count, then adds only those whose normalized name is
// not in the list yet. Vulkan names give no memory size here, so it stays unset.
void merge_vulkan_devices(std::vector<GpuInfo>& gpus, const std::vector<std::string>& names) {
  std::map<std::string, std::uint32_t> counts;
  for (const auto& n : names) counts[n] += 1;
  for (const auto& [name, count] : counts) {
    const std::string key = normalize_gpu_name(name);
    bool known = std::any_of(gpus.begin(), gpus.end(),
                             [&](const GpuInfo& g) { return normalize_gpu_name(g.name) == key; });
    if (!known)
      gpus.push_back(GpuInfo{.vram_gb = std::nullopt,
                             .name = name,
                             .count = count,
                             .unified_memory = false,
                             .backend = GpuBackend::Vulkan});
  }
}

// Largest memory first, with an unset size treated as 0. The sort is stable, so entries of equal
// size keep the order in which the probes found them.
void sort_gpus(std::vector<GpuInfo>& gpus) {
  std::stable_sort(gpus.begin(), gpus.end(), [](const GpuInfo& a, const GpuInfo& b) {
    return a.vram_gb.value_or(0.0) > b.vram_gb.value_or(0.0);
  });
}

std::vector<ProbeCommand> first_probe_commands() {
  // Follow-up commands such as wmic or the ROCm product name are left out, because they run only
  // after an earlier answer calls for them.
  return {kNvidiaQuery,   kRocmMemory, kPowershellAdapters, kLspci,
          kAppleDisplays, kNpuList,    kVulkanSummary};
}

std::vector<GpuInfo> detect_gpus(double total_ram_gb, const std::string& cpu_name) {
  return detect_gpus(total_ram_gb, cpu_name, system_probe_host());
}

std::vector<GpuInfo> detect_gpus(double total_ram_gb, const std::string& cpu_name,
                                 const ProbeHost& host) {
  // NVIDIA and ROCm go first because their tools give better figures than the adapter list, which
  // only adds names not yet covered.
  std::vector<GpuInfo> gpus = probe_nvidia(host);

  if (auto mem = usable_output(host, kRocmMemory)) {
    // The name is optional: without it the group is called "AMD GPU" and keeps its memory figures.
    auto names = usable_output(host, "rocm-smi", {"--showproductname"});
    gpus.push_back(
        rocm_group(*mem, names ? std::optional<std::string_view>(*names) : std::nullopt));
  }

  probe_windows_adapters(host, gpus);
  // Both corrections need the entries of the probes above, and they replace sizes that the sort at
  // the end depends on.
  apply_ryzen_ai(gpus, cpu_name, total_ram_gb);
  apply_grace_blackwell(gpus, total_ram_gb);
  probe_intel_arc(host, gpus);
  probe_apple(host, gpus, total_ram_gb, cpu_name);
  probe_ascend(host, gpus);
  // Vulkan comes last among the probes since it can see cards that others have already reported in
  // more detail; only the unknown ones are added.
  probe_vulkan(host, gpus);
  sort_gpus(gpus);
  return gpus;
}

}  // namespace vantor
