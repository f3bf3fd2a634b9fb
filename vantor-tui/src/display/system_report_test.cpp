/*
 * Checks the whole system report as one exact string for three GPU lists: none, one group of two
 * cards, and four groups covering the other memory wordings. The helpers build profiles that
 * differ only in their GPUs, and the loop fills in the memory figures before formatting.
 */
#include "display/system_report.hpp"

#include <gtest/gtest.h>

#include "hardware/system_detection.hpp"

namespace vantor {
namespace {

GpuInfo gpu(std::optional<double> vram, std::string name, std::uint32_t count = 1,
            bool unified = false, GpuBackend backend = GpuBackend::Cuda) {
  return {vram, std::move(name), count, unified, backend};
}

SystemProfile profile_with(std::vector<GpuInfo> gpus) {
  SystemProfile p;
  p.total_cpu_cores = 16;
  p.cpu_name = "AMD EPYC";
  p.gpus = std::move(gpus);
  return p;
}

TEST(SystemReport, OneLinePerGroup) {
  struct Case {
    std::vector<GpuInfo> gpus;
    std::string gpu_lines;
  };
  const Case cases[] = {
      {{}, "GPU: Not detected\n"},
      {{gpu(24, "NVIDIA GeForce RTX 3090", 2)},
       "GPU: NVIDIA GeForce RTX 3090 x2 (24.00 GB VRAM each = 48 GB total, CUDA)\n"},
      {{gpu(std::nullopt, "Apple M1", 1, true, GpuBackend::Metal), gpu(8, "RTX A2000"),
        gpu(0, "Intel Arc", 1, false, GpuBackend::Sycl),
        gpu(std::nullopt, "Radeon", 3, false, GpuBackend::Vulkan)},
       "GPU 1: Apple M1 (unified memory, 0.00 GB shared, Metal)\n"
       "GPU 2: RTX A2000 (8.00 GB VRAM, CUDA)\n"
       "GPU 3: Intel Arc (shared system memory, SYCL)\n"
       "GPU 4: Radeon (VRAM unknown, Vulkan)\n"},
  };
  for (const auto& c : cases) {
    auto p = profile_with(c.gpus);
    // Both figures exercise rounding to two decimals: 23.539 prints as 23.54 and 0.005 as 0.01.
    p.total_ram_gb = 23.539;
    p.available_ram_gb = 0.005;
    // The expected backend text is taken from the same profile, so a case needs to state only its
    // GPU lines.
    std::string backend(backend_label(p.backend()));
    EXPECT_EQ(format_system_report(p),
              "\n=== System Specifications ===\nCPU: AMD EPYC (16 cores)\nTotal RAM: 23.54 GB\n"
              "Available RAM: 0.01 GB\nBackend: " +
                  backend + "\n" + c.gpu_lines + "\n");
  }
}

}  // namespace
}  // namespace vantor
