#include "hardware/gpu_tables.hpp"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(EstimateVramGb, FirstMatchingRuleDecides) {
  struct Case {
    const char* name;
    double gb;
  };
  const Case cases[] = {
      {"NVIDIA GeForce RTX 4070 Ti SUPER", 12},  // "4070 ti" before "4070"
      {"NVIDIA GeForce RTX 4070", 12},
      {"NVIDIA GeForce RTX 5070 Ti", 16},  // never the 12 of plain "5070"
      {"NVIDIA GeForce RTX 5070", 12},
      {"NVIDIA GeForce RTX 3060 Ti", 8},  // the Ti has less memory than the plain 3060
      {"NVIDIA GeForce RTX 3060", 12},
      {"NVIDIA A100-SXM4-80GB", 80},  // never the 24 of "a10"
      {"NVIDIA A10", 24},
      {"NVIDIA H100 80GB HBM3", 80},
      {"nvidia h100", 80},
      {"Tesla T4", 16},
      {"NVIDIA GB10", 128},
      {"AMD Radeon RX 7900 XTX", 24},
      {"AMD Radeon RX 7900 XT", 20},
      {"AMD Radeon RX 9070 XT", 16},
      {"AMD Radeon RX 5700 XT", 8},
      {"AMD Radeon 8060S Graphics", 32},  // never the 16 of "8060"
      {"AMD Radeon 8060", 16},
      {"AMD Radeon 890M", 16},
      {"AMD Radeon(TM) Graphics", 0.5},  // integrated, no model number
      {"AMD Radeon iGPU", 0.5},
      {"AMD Radeon HD 7770 Graphics", 8},  // "hd " rules out integrated; "radeon" family
      {"AMD Radeon RX 6400", 8},           // "rx " family
      {"NVIDIA GeForce RTX 2060", 8},      // "rtx" family
      {"NVIDIA GeForce GTX 1080", 4},      // "gtx" family
      {"Microsoft Basic Display Adapter", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(estimate_vram_gb(c.name), c.gb) << c.name;
}

TEST(GpuVendorBackend, MapsVendorsToTheirBackend) {
  struct Case {
    const char* name;
    GpuBackend backend;
  };
  const Case cases[] = {
      {"NVIDIA GeForce RTX 3090", GpuBackend::Cuda},
      {"Quadro P4000", GpuBackend::Cuda},
      {"Tesla V100", GpuBackend::Cuda},
      {"AMD Radeon RX 6600", GpuBackend::Vulkan},
      {"Radeon Pro W6800", GpuBackend::Vulkan},
      {"ATI FireGL V3100", GpuBackend::Vulkan},
      {"Intel(R) UHD Graphics 770", GpuBackend::Sycl},
      {"INTEL ARC A770", GpuBackend::Sycl},
      {"Matrox G200eR", GpuBackend::Vulkan},
  };
  for (const auto& c : cases) EXPECT_EQ(gpu_vendor_backend(c.name), c.backend) << c.name;
}

}  // namespace
}  // namespace vantor
