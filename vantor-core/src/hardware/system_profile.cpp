/*
 * Answers questions about a detected profile, writes it as record JSON and applies a memory size
 * given by the user. The figures of the primary group are read from gpus.front() on every call, so
 * a change to that one entry, as with_gpu_memory makes, shows at once in the totals, the backend
 * and the JSON. detect_with_memory_option ties the steps together: detect, parse the size, then
 * override or warn.
 */
#include "hardware/system_profile.hpp"

#include <cmath>

#include <fmt/core.h>

#include "hardware/system_detection.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantor {
std::string_view backend_label(GpuBackend b) {
  switch (b) {
    case GpuBackend::Cuda:
      return "CUDA";
    case GpuBackend::Metal:
      return "Metal";
    case GpuBackend::Rocm:
      return "ROCm";
    case GpuBackend::Vulkan:
      return "Vulkan";
    case GpuBackend::Sycl:
      return "SYCL";
    case GpuBackend::CpuArm:
      return "CPU (ARM)";
    case GpuBackend::CpuX86:
      return "CPU (x86)";
    case GpuBackend::Ascend:
      return "NPU (Ascend)";
  }
  // Reached only with a value outside the enumerators. Without a default label in the switch,
  // compilers can warn when a new backend has no case.
  return "";
}

// Both JSON writers below emit these strings, so changing one changes the record form.
std::string_view backend_name(GpuBackend b) {
  switch (b) {
    case GpuBackend::Cuda:
      return "Cuda";
    case GpuBackend::Metal:
      return "Metal";
    case GpuBackend::Rocm:
      return "Rocm";
    case GpuBackend::Vulkan:
      return "Vulkan";
    case GpuBackend::Sycl:
      return "Sycl";
    case GpuBackend::CpuArm:
      return "CpuArm";
    case GpuBackend::CpuX86:
      return "CpuX86";
    case GpuBackend::Ascend:
      return "Ascend";
  }
  return "";
}

namespace {

// Apple silicon names its processor "Apple M…".
bool apple_processor(const SystemProfile& p) { return contains_lowered(p.cpu_name, "apple"); }

}  // namespace

std::optional<double> SystemProfile::gpu_vram_gb() const {
  // No GPU and a GPU of unknown size both give nothing here; has_gpu() tells them apart.
  return gpus.empty() ? std::nullopt : gpus.front().vram_gb;
}

std::optional<double> SystemProfile::total_gpu_vram_gb() const {
  // The test is for an absent size, so a card with 0 of its own gives a total of 0, not nothing.
  // Smaller groups are left out: two cards of 24 beside one of 16 give 48.
  if (gpus.empty() || !gpus.front().vram_gb) return std::nullopt;
  return *gpus.front().vram_gb * gpus.front().count;
}

std::optional<std::string> SystemProfile::gpu_name() const {
  if (gpus.empty()) return std::nullopt;
  return gpus.front().name;
}

GpuBackend SystemProfile::backend() const {
  if (!gpus.empty()) return gpus.front().backend;
  return apple_processor(*this) ? GpuBackend::CpuArm : GpuBackend::CpuX86;
}

nlohmann::ordered_json gpu_info_to_json(const GpuInfo& gpu) {
  nlohmann::ordered_json j;
  j["name"] = gpu.name;
  j["vram_gb"] = or_null(gpu.vram_gb);
  j["backend"] = backend_name(gpu.backend);
  j["count"] = gpu.count;
  j["unified_memory"] = gpu.unified_memory;
  return j;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the fields
// in the output.
nlohmann::ordered_json system_profile_to_json(const SystemProfile& p) {
  nlohmann::ordered_json j;
  j["total_ram_gb"] = p.total_ram_gb;
  j["available_ram_gb"] = p.available_ram_gb;
  j["total_cpu_cores"] = p.total_cpu_cores;
  j["cpu_name"] = p.cpu_name;
  j["has_gpu"] = p.has_gpu();
  j["gpu_vram_gb"] = or_null(p.gpu_vram_gb());
  j["total_gpu_vram_gb"] = or_null(p.total_gpu_vram_gb());
  j["gpu_name"] = or_null(p.gpu_name());
  j["gpu_count"] = p.gpu_count();
  j["unified_memory"] = p.unified_memory();
  j["backend"] = backend_name(p.backend());
  j["gpus"] = nlohmann::ordered_json::array();
  for (const auto& g : p.gpus) j["gpus"].push_back(gpu_info_to_json(g));
  return j;
}

std::optional<double> parse_memory_size(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // The number ends at the first character that is neither digit nor point, so "1.5T" splits into
  // "1.5" and "T". Signs and exponents are not part of it: "-4G" leaves an empty number, and
  // "1e3G" leaves the unit "e3g", which matches nothing below.
  std::size_t n = text.find_first_not_of("0123456789.");
  if (n == std::string_view::npos) n = text.size();
  auto number = parse_double(text.substr(0, n));
  if (!number || *number < 0) return std::nullopt;
  // The unit must match as a whole once trimmed and lowered. Decimal and binary spellings mean the
  // same, in steps of 1024: "32000M" gives 31.25.
  const std::string unit = to_lower(trim(text.substr(n)));
  double gb = 0.0;
  if (unit.empty() || unit == "g" || unit == "gb" || unit == "gib")
    gb = *number;
  else if (unit == "m" || unit == "mb" || unit == "mib")
    gb = *number / 1024.0;
  else if (unit == "t" || unit == "tb" || unit == "tib")
    gb = *number * 1024.0;
  else
    return std::nullopt;
  // A number that parses can still overflow once scaled by its unit.
  if (!std::isfinite(gb)) return std::nullopt;
  return gb;
}

SystemProfile with_gpu_memory(SystemProfile profile, double gb) {
  if (!profile.gpus.empty()) {
    // The size is per card and the count stays, so 20 on a group of two makes a total of 40. The
    // groups are not sorted again: this one stays primary even if another is now larger.
    profile.gpus.front().vram_gb = gb;
    return profile;
  }
  // No GPU seen: the user is telling us about one the probes missed.
  GpuBackend backend = apple_processor(profile) ? GpuBackend::Metal : GpuBackend::Cuda;
  // The added group counts as dedicated memory even with the Metal backend, so unified_memory() is
  // false for it.
  profile.gpus.push_back(GpuInfo{.vram_gb = gb,
                                 .name = "User-specified GPU",
                                 .count = 1,
                                 .unified_memory = false,
                                 .backend = backend});
  return profile;
}

Warned<SystemProfile> detect_with_memory_option(const std::optional<std::string>& memory) {
  Warned<SystemProfile> out{SystemProfile::detect(), {}};
  if (!memory) return out;
  // This tests whether a size was parsed, not its value, so "0" is accepted and sets the memory to
  // 0.
  if (auto gb = parse_memory_size(*memory)) {
    out.value = with_gpu_memory(std::move(out.value), *gb);
    return out;
  }
  out.warnings.push_back(fmt::format(
      "Warning: could not parse --memory value '{}'. Expected format: 32G, 32000M, 1.5T", *memory));
  return out;
}

}  // namespace vantor
