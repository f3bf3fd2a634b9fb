#include "hardware/gpu_tables.hpp"

#include <initializer_list>
#include <string>

#include "util/text.hpp"

namespace vantor {
namespace {

struct VramRule {
  std::string_view text;
  double gb;
};

// First match wins, so a longer name must come before any text it contains
// ("5070 ti" before "5070", "a100" before "a10", "8060s" before "8060").
constexpr VramRule kVramRules[] = {
    {"5090", 32},    {"5080", 16},   {"5070 ti", 16}, {"5070", 12},    {"5060 ti", 16},
    {"5060", 8},     {"4090", 24},   {"4080", 16},    {"4070 ti", 12}, {"4070", 12},
    {"4060 ti", 16}, {"4060", 8},    {"3090", 24},    {"3080 ti", 12}, {"3080", 10},
    {"3070", 8},     {"3060 ti", 8}, {"3060", 12},    {"h100", 80},    {"a100", 80},
    {"l40", 48},     {"a10", 24},    {"t4", 16},      {"gb10", 128},   {"gb20", 128},
    {"9070 xt", 16}, {"9070", 12},   {"9060 xt", 16}, {"9060", 8},     {"7900 xtx", 24},
    {"7900", 20},    {"7800", 16},   {"7700", 12},    {"7600", 8},     {"6950", 16},
    {"6900", 16},    {"6800", 16},   {"6750", 12},    {"6700", 12},    {"6650", 8},
    {"6600", 8},     {"6500", 4},    {"5700 xt", 8},  {"5700", 8},     {"5600", 6},
    {"5500", 4},     {"8060s", 32},  {"8050s", 24},   {"8060", 16},    {"8050", 12},
    {"890m", 16},    {"880m", 12},   {"870m", 8},     {"860m", 8},
};

// Family fallbacks when no model number is recognised.
constexpr VramRule kFamilyRules[] = {{"rtx", 8}, {"gtx", 4}, {"rx ", 8}, {"radeon", 8}};

struct BackendRule {
  std::string_view text;
  GpuBackend backend;
};

constexpr BackendRule kBackendRules[] = {
    {"nvidia", GpuBackend::Cuda},   {"geforce", GpuBackend::Cuda}, {"quadro", GpuBackend::Cuda},
    {"tesla", GpuBackend::Cuda},    {"rtx", GpuBackend::Cuda},     {"amd", GpuBackend::Vulkan},
    {"radeon", GpuBackend::Vulkan}, {"ati", GpuBackend::Vulkan},   {"intel", GpuBackend::Sycl},
    {"arc", GpuBackend::Sycl},
};

bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (contains(s, n)) return true;
  return false;
}

// Integrated Radeon graphics carry no model number and share system memory.
bool is_integrated_amd(std::string_view lower) {
  return contains_any(lower, {"radeon", "amd"}) &&
         !contains_any(lower, {"rx ", "hd ", " r5 ", " r7 ", " r9 "}) &&
         contains_any(lower, {"graphics", "igpu"});
}

}  // namespace

double estimate_vram_gb(std::string_view name) {
  const std::string lower = to_lower(name);
  for (const auto& rule : kVramRules)
    if (contains(lower, rule.text)) return rule.gb;
  if (is_integrated_amd(lower)) return 0.5;
  for (const auto& rule : kFamilyRules)
    if (contains(lower, rule.text)) return rule.gb;
  return 0.0;
}

GpuBackend gpu_vendor_backend(std::string_view name) {
  const std::string lower = to_lower(name);
  for (const auto& rule : kBackendRules)
    if (contains(lower, rule.text)) return rule.backend;
  return GpuBackend::Vulkan;
}

}  // namespace vantor
