#include "hardware/gpu_tables.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor {
namespace {

constexpr std::optional<double> kNone = std::nullopt;

TEST(NormalizeGpuName, KeepsLettersAndDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"NVIDIA GeForce RTX 4090 (Laptop)", "nvidia geforce rtx 4090 laptop"},
      {"  --Radeon\u2122 RX__7900  ", "radeon rx 7900"},
      {"\u00C4MD \u00DCn\u00EFcode", "\u00E4md \u00FCn\u00EFcode"},
      {"()", ""},
      {"bad\xFF"
       "byte",
       "bad byte"},
  };
  for (const auto& [name, form] : cases) EXPECT_EQ(normalize_gpu_name(name), form) << name;
}

// Device names as nvidia-smi, rocm-smi, system_profiler, Windows adapters and
// Level Zero print them, with the memory and bandwidth the one table gives.
TEST(GpuFacts, DeviceNamesAsToolsPrintThem) {
  struct Case {
    const char* name;
    double memory_gb;
    std::optional<double> gbps;
  };
  const Case cases[] = {
      // GeForce desktop cards; a longer name before the shorter one it contains.
      {"NVIDIA GeForce RTX 4070 Ti SUPER", 16, 672},  // not the 12 of the "4070 ti" row
      {"NVIDIA GeForce RTX 4070 Ti", 12, 504},
      {"NVIDIA GeForce RTX 4070", 12, 504},
      {"NVIDIA GeForce RTX 5070 Ti", 16, 896},  // never the 12 of plain "5070"
      {"NVIDIA GeForce RTX 5070", 12, 672},
      {"NVIDIA GeForce RTX 3060 Ti", 8, 448},  // the Ti has less memory than the plain 3060
      {"NVIDIA GeForce RTX 3060", 12, 360},
      {"NVIDIA GeForce RTX 3090 Ti", 24, 1008},
      {"NVIDIA GeForce RTX 3090", 24, 936},
      {"NVIDIA GeForce RTX 5090", 32, 1792},
      {"NVIDIA GeForce RTX 2060", 6, 336},
      {"NVIDIA GeForce GTX 1660 SUPER", 6, 336},
      {"NVIDIA TITAN RTX", 24, 672},
      // Laptop cards: their own memory and bus, not the desktop card's.
      {"NVIDIA GeForce RTX 5090 Laptop GPU", 24, 896},
      {"NVIDIA GeForce RTX 5070 Ti Laptop GPU", 12, 672},
      {"NVIDIA GeForce RTX 5070 Laptop GPU", 8, 384},
      {"NVIDIA GeForce RTX 4090 Laptop GPU", 16, 576},
      {"NVIDIA GeForce RTX 4060 Laptop GPU", 8, 256},
      {"NVIDIA GeForce RTX 4050 Laptop GPU", 6, 192},
      {"NVIDIA GeForce RTX 3060 Laptop GPU", 6, 360},  // bandwidth of the desktop row
      // Data-centre names, hyphenated as nvidia-smi prints them.
      {"NVIDIA H100 80GB HBM3", 80, 3350},
      {"nvidia h100", 80, 2039},
      {"NVIDIA H100 NVL", 94, 3900},
      {"NVIDIA H100 PCIe", 80, 2039},
      {"NVIDIA H200", 141, 4800},
      {"NVIDIA GH200 480GB", 96, 4000},
      {"NVIDIA GH200 144G HBM3e", 144, 4900},
      {"NVIDIA H800", 80, 3350},
      {"NVIDIA H20", 96, 4000},
      {"NVIDIA B200", 180, 8000},
      {"NVIDIA GB200", 186, 8000},
      {"NVIDIA GB10", 128, 273},
      {"NVIDIA A100-SXM4-80GB", 80, 2039},
      {"NVIDIA A100-SXM4-40GB", 40, 1555},
      {"NVIDIA A100-PCIE-40GB", 40, 1555},
      {"NVIDIA A100 80GB PCIe", 80, 1935},
      {"NVIDIA  A100__SXM4--80GB", 80, 2039},  // stray separators read as one space
      {"NVIDIA L40S", 48, 864},
      {"NVIDIA L4", 24, 300},
      {"NVIDIA A10G", 24, 600},
      {"NVIDIA A10", 24, 600},
      {"NVIDIA A40", 48, 696},
      {"NVIDIA A16", 16, 200},
      {"Tesla T4", 16, 320},
      {"Tesla V100-SXM2-32GB", 0, 900},  // 16 or 32 GB: left to nvidia-smi
      {"Tesla V100-PCIE-16GB", 0, 897},
      {"Tesla V100S-PCIE-32GB", 32, 1134},
      {"Tesla P100-PCIE-12GB", 12, 549},
      {"Tesla P100-SXM2-16GB", 16, 732},  // "sxm2" is not "m2"
      {"Tesla P40", 24, 346},
      // Workstation cards.
      {"NVIDIA RTX 6000 Ada Generation", 48, 960},
      {"NVIDIA RTX 4000 SFF Ada Generation", 20, 280},
      {"NVIDIA RTX A6000", 48, 768},
      {"NVIDIA RTX A2000 12GB", 12, 288},
      {"NVIDIA RTX A2000", 6, 288},
      // Short model numbers inside longer ones are other cards.
      {"NVIDIA RTX A1000", 8, kNone},                 // not "a100" or "a10"
      {"NVIDIA RTX A1000 6GB Laptop GPU", 6, kNone},  // nor the desktop card
      {"NVIDIA RTX A1000 Laptop GPU", 4, kNone},
      {"Quadro M2000", 0, kNone},  // not Apple's "m2"
      {"Quadro M4000", 0, kNone},  // not "m4"
      {"Quadro M1200", 0, kNone},  // not "m1"
      {"Tesla M40", 0, kNone},     // not "m4"
      {"NVIDIA T400 4GB", 4, 80},  // not "t4"
      {"NVIDIA T400", 2, 80},
      {"Quadro P4000", 0, kNone},           // not "p40"
      {"NVIDIA A800-SXM4-80GB", 0, kNone},  // "sxm4" is not "m4"
      // rocm-smi card series and Radeon names.
      {"Radeon RX 7900 XTX", 24, 960},
      {"AMD Radeon RX 7900 XT", 20, 800},
      {"AMD Radeon RX 7900 GRE", 16, 576},
      {"AMD Radeon RX 7600 XT", 16, 288},
      {"AMD Radeon RX 9070 XT", 16, 624},
      {"AMD Radeon RX 9070", 16, 488},
      {"AMD Radeon RX 5700 XT", 8, kNone},
      {"AMD Radeon PRO W7900", 48, 864},
      {"AMD Radeon Pro W6800", 32, 512},
      {"AMD Instinct MI300X", 192, 5300},
      {"AMD Instinct MI300A", 128, 5300},
      {"AMD Instinct MI325X", 256, 6000},
      {"AMD Radeon 8060S Graphics", 32, kNone},  // never the 16 of "8060"
      {"AMD Radeon 8060", 16, kNone},
      {"AMD Radeon 890M", 16, kNone},
      {"AMD Radeon(TM) Graphics", 0.5, kNone},  // integrated, no model number
      {"AMD Radeon iGPU", 0.5, kNone},
      {"AMD Radeon HD 7770 Graphics", 8, kNone},  // "hd " rules out integrated; "radeon" line
      {"AMD Radeon RX 6400", 8, kNone},           // "rx " line
      {"NVIDIA GeForce GTX 1080", 4, kNone},      // "gtx" line
      // Apple silicon, as the chip names itself: memory comes from the system.
      {"Apple M2 Max", 0, 400},
      {"Apple M2", 0, 100},
      {"Apple M1", 0, 68},
      {"Apple M4 Pro", 0, 273},
      // Intel, as Windows adapters and Level Zero name it.
      {"Intel(R) Arc(TM) A770 Graphics", 16, 560},
      {"Intel(R) Arc(TM) B580 Graphics", 12, 456},
      {"Intel(R) Data Center GPU Max 1550", 128, 3276.8},
      {"Intel Arc", 0, kNone},
      {"Apple Silicon", 0, kNone},
      {"Microsoft Basic Display Adapter", 0, kNone},
      {"", 0, kNone},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(estimate_vram_gb(c.name), c.memory_gb) << c.name;
    EXPECT_EQ(gpu_memory_bandwidth_gbps(c.name), c.gbps) << c.name;
  }
}

TEST(GpuFacts, VendorBackends) {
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

// A row placed after a shorter one it contains would never be reached: every
// fact a row states must come back when the row's own pattern is looked up.
TEST(GpuFacts, NoRowHidesALaterOne) {
  for (const GpuFacts& row : gpu_facts_table()) {
    // A word after the pattern keeps a trailing space ("rx ") inside the name.
    const std::string name = std::string(row.pattern) + " x";
    if (row.memory_gb > 0) {
      EXPECT_EQ(estimate_vram_gb(name), row.memory_gb) << name;
    }
    if (row.bandwidth_gbps > 0) {
      EXPECT_EQ(gpu_memory_bandwidth_gbps(name), row.bandwidth_gbps) << name;
    }
    if (row.backend) {
      EXPECT_EQ(gpu_vendor_backend(name), *row.backend) << name;
    }
  }
}

}  // namespace
}  // namespace vantor
