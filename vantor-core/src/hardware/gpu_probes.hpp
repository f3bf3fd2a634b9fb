#pragma once
// Finding the machine's accelerators. detect_gpus asks every vendor tool that
// might be installed, in a fixed order, and folds what they print into GpuInfo
// groups for SystemProfile::detect. Each parser below is a pure function of a
// tool's output so tests can feed it recorded text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/gpu_tables.hpp"
#include "hardware/probe_host.hpp"
#include "hardware/system_profile.hpp"

namespace vantor {

// Every accelerator group, largest memory first. Never fails.
std::vector<GpuInfo> detect_gpus(double total_ram_gb, const std::string& cpu_name);
std::vector<GpuInfo> detect_gpus(double total_ram_gb, const std::string& cpu_name,
                                 const ProbeHost& host);

// The probe commands detect_gpus runs whatever the others print (the rest
// depend on an answer: a fallback, a second query), in the order it asks.
std::vector<ProbeCommand> first_probe_commands();

// The PCI listing from lspci (directly, else through flatpak-spawn); nothing when neither works.
std::optional<std::string> read_lspci(const ProbeHost& host);

// --- Parsers of tool output ---

// MemTotal of /proc/meminfo in MiB; 0 when missing.
double parse_meminfo_total_mib(std::string_view meminfo);

// nvidia-smi --query-gpu=addressing_mode,memory.total,name: groups by name.
// Cards without a memory figure get `system_mib` when ATS, else the name estimate.
std::vector<GpuInfo> parse_nvidia_primary(std::string_view output, double system_mib);

// nvidia-smi --query-gpu=memory.total,name: groups by name.
std::vector<GpuInfo> parse_nvidia_fallback(std::string_view output);

// rocm-smi --showmeminfo vram: the non-zero byte totals, one per card.
std::vector<std::uint64_t> parse_rocm_vram_totals(std::string_view output);

// rocm-smi --showproductname: the card series or model name, if any line gives one.
std::optional<std::string> parse_rocm_product_name(std::string_view output);

// The single AMD group from the two rocm-smi answers (the name query may be missing).
GpuInfo rocm_group(std::string_view meminfo_output, std::optional<std::string_view> name_output);

// Windows display adapters from PowerShell ("Name|AdapterRAM" lines) or WMIC
// (CSV whose header line is skipped), as candidates before merging.
std::vector<GpuInfo> parse_powershell_adapters(std::string_view output);
std::vector<GpuInfo> parse_wmic_adapters(std::string_view output);

// One Windows adapter candidate; the 4 GB-capped memory field falls back on the name estimate.
GpuInfo windows_adapter(std::string_view name, std::uint64_t adapter_bytes);

// Appends candidates whose names are not already covered by an entry (either
// name containing the other, ignoring case).
void merge_adapter_candidates(std::vector<GpuInfo>& gpus, const std::vector<GpuInfo>& candidates);

// Ryzen AI processors: their Radeon shares system memory.
void apply_ryzen_ai(std::vector<GpuInfo>& gpus, const std::string& cpu_name, double total_ram_gb);

// GB10/GB20 superchips share system memory.
void apply_grace_blackwell(std::vector<GpuInfo>& gpus, double total_ram_gb);

// True when a PCI listing names an Intel Arc device.
bool lspci_shows_intel_arc(std::string_view listing);

// True when system_profiler SPDisplaysDataType names an Apple Silicon GPU.
bool shows_apple_silicon(std::string_view output);

// npu-smi info -l: the NPU identifiers.
std::vector<std::string> parse_npu_ids(std::string_view output);

// npu-smi info -t memory -i ID: the HBM capacity in GB; 0 when not given.
double parse_npu_hbm_gb(std::string_view output);

// vulkaninfo (summary or full): device names in order of appearance, software
// rasterizers left out.
std::vector<std::string> parse_vulkan_device_names(std::string_view output);

// Appends one Vulkan group per distinct name unless an entry already has the same normalized name.
void merge_vulkan_devices(std::vector<GpuInfo>& gpus, const std::vector<std::string>& names);

// Stable sort by memory, largest first; unknown memory counts as 0.
void sort_gpus(std::vector<GpuInfo>& gpus);

}  // namespace vantor
