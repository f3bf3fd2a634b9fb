#include "analysis/gpu_bandwidth.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor {
namespace {

TEST(GpuBandwidth, DeviceNamesAsToolsPrintThem) {
  struct Case {
    const char* name;
    std::optional<double> gbps;
  };
  const Case cases[] = {
      // nvidia-smi (Windows adapters print the same names).
      {"NVIDIA GeForce RTX 4070 Ti SUPER", 672},
      {"NVIDIA GeForce RTX 4070 Ti", 504},
      {"NVIDIA GeForce RTX 4070", 504},
      {"NVIDIA GeForce RTX 3090 Ti", 1008},
      {"NVIDIA GeForce RTX 3090", 936},
      {"NVIDIA GeForce RTX 5090", 1792},
      {"NVIDIA GeForce RTX 5090 Laptop GPU", 896},
      {"NVIDIA GeForce RTX 5070 Ti Laptop GPU", 672},
      {"NVIDIA GeForce RTX 5070 Laptop GPU", 384},
      {"NVIDIA GeForce RTX 4090 Laptop GPU", 576},
      {"NVIDIA GeForce RTX 4060 Laptop GPU", 256},
      {"NVIDIA TITAN RTX", 672},
      {"NVIDIA H100 80GB HBM3", 3350},
      {"NVIDIA H100 SXM5", 3350},
      {"NVIDIA H100 NVL", 3900},
      {"NVIDIA H100 PCIe", 2039},
      {"NVIDIA H200", 4800},
      {"NVIDIA H200 NVL", 4800},
      {"NVIDIA GH200 480GB", 4000},
      {"NVIDIA GH200 144G HBM3e", 4900},
      {"NVIDIA H800", 3350},
      {"NVIDIA H800 PCIe", 2039},
      {"NVIDIA H20", 4000},
      {"NVIDIA B200", 8000},
      {"NVIDIA B100", 8000},
      {"NVIDIA GB200", 8000},
      {"NVIDIA GB10", 273},
      {"NVIDIA A100-SXM4-80GB", 2039},
      {"NVIDIA A100-SXM4-40GB", 1555},
      {"NVIDIA A100-PCIE-40GB", 1555},
      {"NVIDIA A100 80GB PCIe", 1935},
      {"NVIDIA L40S", 864},
      {"NVIDIA L20", 864},
      {"NVIDIA L4", 300},
      {"NVIDIA A10G", 600},
      {"NVIDIA A10", 600},
      {"NVIDIA A40", 696},
      {"NVIDIA A30", 933},
      {"NVIDIA A16", 200},
      {"Tesla T4", 320},
      {"Tesla V100-SXM2-32GB", 900},
      {"Tesla V100-PCIE-16GB", 897},
      {"Tesla V100S-PCIE-32GB", 1134},
      {"Tesla P100-PCIE-16GB", 732},
      {"Tesla P100-PCIE-12GB", 549},
      {"Tesla P40", 346},
      {"NVIDIA RTX 6000 Ada Generation", 960},
      {"NVIDIA RTX 5000 Ada Generation", 576},
      {"NVIDIA RTX 4500 Ada Generation", 432},
      {"NVIDIA RTX 4000 Ada Generation", 360},
      {"NVIDIA RTX 4000 SFF Ada Generation", 280},
      {"NVIDIA RTX 2000 Ada Generation", 224},
      {"NVIDIA RTX A6000", 768},
      {"NVIDIA RTX A4500", 640},
      {"NVIDIA RTX A2000 12GB", 288},
      {"NVIDIA  A100__SXM4--80GB", 2039},  // stray separators read as one space
      // rocm-smi card series.
      {"Radeon RX 7900 XTX", 960},
      {"AMD Radeon RX 7900 XT", 800},
      {"AMD Instinct MI300X", 5300},
      {"AMD Instinct MI300A", 5300},
      {"AMD Instinct MI325X", 6000},
      {"AMD Radeon PRO W7900", 864},
      {"AMD Radeon PRO W7800", 576},
      // Apple silicon, as the chip names itself.
      {"Apple M2 Max", 400},
      {"Apple M2", 100},
      {"Apple M1", 68},
      {"Apple M4 Pro", 273},
      // Windows adapters and Level Zero device names for Intel.
      {"Intel(R) Arc(TM) A770 Graphics", 560},
      {"Intel(R) Arc(TM) A750 Graphics", 512},
      {"Intel(R) Arc(TM) A580 Graphics", 512},
      {"Intel(R) Arc(TM) A380 Graphics", 186},
      {"Intel(R) Arc(TM) B580 Graphics", 456},
      {"Intel(R) Arc(TM) B570 Graphics", 380},
      {"Intel(R) Data Center GPU Max 1550", 3276.8},
      {"Intel(R) Data Center GPU Max 1100", 1228.8},
      // Short model numbers inside longer ones are other cards.
      {"NVIDIA RTX A1000", std::nullopt},                 // not "a100" or "a10"
      {"NVIDIA RTX A1000 6GB Laptop GPU", std::nullopt},  // nor here
      {"Quadro M2000", std::nullopt},                     // not "m2"
      {"Quadro M4000", std::nullopt},                     // not "m4"
      {"Quadro M1200", std::nullopt},                     // not "m1"
      {"Tesla M40", std::nullopt},                        // not "m4"
      {"NVIDIA T400 4GB", std::nullopt},                  // not "t4"
      {"Quadro P4000", std::nullopt},                     // not "p40"
      {"Tesla P100-SXM2-16GB", 732},                      // "sxm2" is not "m2"
      {"NVIDIA A800-SXM4-80GB", std::nullopt},            // "sxm4" is not "m4"
      {"Intel Arc", std::nullopt},
      {"Apple Silicon", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gpu_memory_bandwidth_gbps(c.name), c.gbps) << c.name;
}

// A row placed after a shorter one it contains would never be reached.
TEST(GpuBandwidth, NoRowHidesALaterOne) {
  for (const GpuBandwidth& row : gpu_bandwidth_table())
    EXPECT_EQ(gpu_memory_bandwidth_gbps(std::string(row.needle)), row.gbps) << row.needle;
}

}  // namespace
}  // namespace vantor
