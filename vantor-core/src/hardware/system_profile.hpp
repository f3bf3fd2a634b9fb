#pragma once
// What the machine offers: memory, processor and accelerator groups. Every
// scoring command, the interface and the REST server detect one profile at
// start-up (detect_with_memory_option) and only read it afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace vantor {

enum class GpuBackend { Cuda, Metal, Rocm, Vulkan, Sycl, CpuArm, CpuX86, Ascend };

// Human-readable label ("CUDA", "CPU (x86)", "NPU (Ascend)" ...).
std::string_view backend_label(GpuBackend b);
// Variant name used in record JSON ("Cuda", "CpuX86" ...).
std::string_view backend_name(GpuBackend b);

// One group of identical accelerators.
struct GpuInfo {
  std::optional<double> vram_gb;  // per card; absent when unknown, 0 when none of its own
  std::string name;
  std::uint32_t count = 1;
  bool unified_memory = false;
  GpuBackend backend = GpuBackend::Cuda;
};

// The machine as detected. Only what was measured is stored; every figure of
// the primary GPU group is worked out from `gpus`, so the two cannot disagree.
struct SystemProfile {
  double total_ram_gb = 0.0;
  double available_ram_gb = 0.0;
  std::size_t total_cpu_cores = 0;
  std::string cpu_name;
  std::vector<GpuInfo> gpus;  // largest first; gpus[0] is the primary group
  // Where a container's memory limit came from, when one replaced the
  // machine's memory figures (not part of the record form).
  std::optional<std::string> memory_limit_source;

  bool has_gpu() const { return !gpus.empty(); }
  // The primary group, or nullptr without a GPU.
  const GpuInfo* primary_gpu() const { return gpus.empty() ? nullptr : &gpus.front(); }
  // Memory of one primary card; absent without a GPU or when its size is unknown.
  std::optional<double> gpu_vram_gb() const;
  // Memory of all primary cards together (per card × count).
  std::optional<double> total_gpu_vram_gb() const;
  std::optional<std::string> gpu_name() const;
  std::uint32_t gpu_count() const { return gpus.empty() ? 0 : gpus.front().count; }
  bool unified_memory() const { return !gpus.empty() && gpus.front().unified_memory; }
  // The primary group's backend; without a GPU the processor's (CpuArm on Apple
  // silicon, CpuX86 otherwise).
  GpuBackend backend() const;

  // Detects the machine. Never fails: missing sources yield defaults.
  static SystemProfile detect();
};

// Record JSON forms (fields in declaration order, absent optionals as null).
nlohmann::ordered_json gpu_info_to_json(const GpuInfo& gpu);
nlohmann::ordered_json system_profile_to_json(const SystemProfile& profile);

// Parses a --memory size ("32G", "32000M", "1.5T", "16 GiB") into GB.
std::optional<double> parse_memory_size(std::string_view text);

// The profile with the primary GPU's memory set to `gb` (or a
// "User-specified GPU" group added when there is none).
SystemProfile with_gpu_memory(SystemProfile profile, double gb);

// Detects, then applies the --memory override; an unparsable value gives a
// warning and the detected profile is used.
Warned<SystemProfile> detect_with_memory_option(const std::optional<std::string>& memory);

}  // namespace vantor
