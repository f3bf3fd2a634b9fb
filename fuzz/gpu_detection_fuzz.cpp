// The whole detection: every vendor tool, /proc and sysfs answering from one
// input (sections split at 0x1e), folded into a SystemProfile and written out
// as the record and summary JSON the commands print.
#include <map>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "hardware/gpu_probes.hpp"
#include "hardware/platform_snapshot.hpp"
#include "hardware/system_detection.hpp"
#include "json_docs/summary_json.hpp"
#include "util/text.hpp"

using namespace vantor;

namespace {

// The command lines detection runs, in the order of the input's sections.
const char* const kCommands[] = {
    "nvidia-smi --query-gpu=addressing_mode,memory.total,name --format=csv,noheader,nounits",
    "nvidia-smi --query-gpu=memory.total,name --format=csv,noheader,nounits",
    "rocm-smi --showmeminfo vram",
    "rocm-smi --showproductname",
    "powershell",
    "wmic",
    "lspci -nnD",
    "system_profiler SPDisplaysDataType",
    "npu-smi info -l",
    "npu-smi info -t memory",
    "vulkaninfo --summary",
    "vm_stat",
};
constexpr std::size_t kCommandCount = std::size(kCommands);
// Then: /proc/meminfo, /proc/cpuinfo, the card's sysfs vendor and VRAM size.
constexpr std::size_t kSections = kCommandCount + 4;

std::string command_key(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  // Windows tools and npu-smi's per-device query are keyed by their leading words.
  if (program == "powershell" || program == "wmic") return line;
  for (const auto& a : args) {
    if (line == "npu-smi info -t memory") break;
    line += " " + a;
  }
  return line;
}

void check_group(const GpuInfo& g) {
  FUZZ_REQUIRE(g.count >= 1);
  FUZZ_REQUIRE(is_valid_utf8(g.name));
  FUZZ_REQUIRE(!g.vram_gb || fuzz::finite_non_negative(*g.vram_gb));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::sections(fuzz::text_of(data, size), kSections);
  std::map<std::string, std::string> outputs;
  for (std::size_t i = 0; i < kCommandCount; ++i) outputs[kCommands[i]] = std::string(parts[i]);
  const std::string meminfo(parts[kCommandCount]);
  const std::string vendor(parts[kCommandCount + 2]), vram(parts[kCommandCount + 3]);

  ProbeHost host;
  host.run = [&](const std::string& program, const std::vector<std::string>& args) {
    ProgramResult r;
    auto it = outputs.find(command_key(program, args));
    if (it == outputs.end()) return r;  // not installed
    r.started = true;
    r.exit_status = 0;
    r.output = it->second;
    return r;
  };
  host.read_file = [&](const std::string& path) -> std::optional<std::string> {
    if (path == "/fake/meminfo") return meminfo;
    if (path == "/fake/drm/card0/device/vendor") return vendor;
    if (path == "/fake/drm/card0/device/mem_info_vram_total") return vram;
    return std::nullopt;
  };
  host.list_dir = [](const std::string& path) -> std::optional<std::vector<std::string>> {
    if (path == "/fake/drm") return std::vector<std::string>{"card0"};
    return std::nullopt;
  };
  host.is_regular_file = [](const std::string& path) { return path == "/fake/bin/vulkaninfo"; };
  host.get_env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "PATH") return std::string("/fake/bin");
    return std::nullopt;
  };
  host.meminfo_path = "/fake/meminfo";
  host.drm_dir = "/fake/drm";

  PlatformSnapshot snapshot;
  parse_linux_meminfo(meminfo, snapshot);
  snapshot.cpu_brands = parse_linux_cpuinfo(parts[kCommandCount + 1]);
  SystemProfile profile = build_system_profile(snapshot, host);

  FUZZ_REQUIRE(fuzz::finite_non_negative(profile.total_ram_gb));
  FUZZ_REQUIRE(fuzz::finite_non_negative(profile.available_ram_gb));
  FUZZ_REQUIRE(profile.has_gpu() == !profile.gpus.empty());
  for (std::size_t i = 0; i < profile.gpus.size(); ++i) {
    check_group(profile.gpus[i]);
    if (i > 0)  // largest first
      FUZZ_REQUIRE(profile.gpus[i - 1].vram_gb.value_or(0) >= profile.gpus[i].vram_gb.value_or(0));
  }
  FUZZ_REQUIRE(!profile.total_gpu_vram_gb() || std::isfinite(*profile.total_gpu_vram_gb()));
  // What `system --json` and the summary documents write must be writable.
  (void)system_profile_to_json(profile).dump();
  (void)system_json(profile).dump();
  return 0;
}
