#pragma once
// Used only by tests: small model records, the embedded catalog's own, and
// the representative machines the analysis is checked against, built field by
// field.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/system_profile.hpp"
#include "kept_models.hpp"
#include "models/catalog.hpp"

namespace vantor::testkit {

// A dense model of `params_b` billion parameters.
inline CatalogModel dense_model(std::string name, double params_b, std::string quant = "Q4_K_M",
                                std::uint32_t context = 4096) {
  CatalogModel m;
  m.name = std::move(name);
  m.provider = "Test";
  m.parameter_count = "?";
  m.parameters_raw = static_cast<std::uint64_t>(params_b * 1e9);
  m.quantization = std::move(quant);
  m.context_length = context;
  m.use_case = "General purpose";
  m.min_ram_gb = params_b * 0.6;
  m.recommended_ram_gb = params_b;
  m.min_vram_gb = params_b * 0.6;
  return m;
}

// A model that only has a name, for the rules that read nothing else.
inline CatalogModel named_model(std::string name) { return dense_model(std::move(name), 7.0); }

// The embedded catalog, loaded once per test program.
inline const std::vector<CatalogModel>& embedded_models() {
  static const std::vector<CatalogModel> models = load_catalog().value();
  return models;
}

// The embedded catalog's model of exactly this name; the catalog's first
// model, after a test failure, when there is none.
inline const CatalogModel& embedded_model(std::string_view name) {
  for (const CatalogModel& m : embedded_models())
    if (m.name == name) return m;
  ADD_FAILURE() << "no catalog model " << name;
  return embedded_models().front();
}

// A mixture-of-experts model: 46.7B total, 12.9B active, 2 of 8 experts.
inline CatalogModel moe_model() {
  CatalogModel m = dense_model("mistralai/Mixtral-8x7B-Instruct-v0.1", 46.7);
  m.use_case = "Instruction following, chat";
  m.is_moe = true;
  m.num_experts = 8;
  m.active_experts = 2;
  m.active_parameters = 12900000000ULL;
  m.min_vram_gb = 26.0;
  m.min_ram_gb = 28.0;
  m.recommended_ram_gb = 32.0;
  return m;
}

inline SystemProfile cpu_machine(double ram = 32.0, std::size_t cores = 8) {
  SystemProfile s;
  s.total_ram_gb = ram;
  s.available_ram_gb = ram;
  s.total_cpu_cores = cores;
  s.cpu_name = "Test CPU";
  return s;
}

// `count` identical discrete cards of `vram` GB each (vram absent: unknown size).
inline SystemProfile gpu_machine(std::string gpu, std::optional<double> vram,
                                 std::uint32_t count = 1, GpuBackend backend = GpuBackend::Cuda,
                                 double ram = 64.0, std::size_t cores = 8) {
  SystemProfile s = cpu_machine(ram, cores);
  s.gpus.push_back(GpuInfo{vram, std::move(gpu), count, false, backend});
  return s;
}

// Apple silicon: the GPU's memory is the system's.
inline SystemProfile apple_machine(double memory = 64.0, std::string chip = "Apple M2 Max",
                                   std::size_t cores = 12) {
  SystemProfile s = gpu_machine(std::move(chip), memory, 1, GpuBackend::Metal, memory, cores);
  s.cpu_name = "Apple M2 Max";
  s.available_ram_gb = memory * 0.75;
  s.gpus.front().unified_memory = true;
  return s;
}

struct NamedProfile {
  const char* label;
  SystemProfile system;
};

// Test names show the machine's label instead of the record's bytes.
inline void PrintTo(const NamedProfile& p, std::ostream* os) { *os << p.label; }

// The machines whole-catalog properties are checked on.
inline std::vector<NamedProfile> representative_profiles() {
  SystemProfile empty_pool = gpu_machine("Test GPU", 0.0, 1, GpuBackend::Vulkan, 0.0, 2);
  return {
      {"no GPU", cpu_machine(32.0, 8)},
      {"24 GB CUDA", gpu_machine("NVIDIA GeForce RTX 4090", 24.0)},
      {"2 x 80 GB", gpu_machine("NVIDIA H100 80GB HBM3", 80.0, 2, GpuBackend::Cuda, 512.0, 64)},
      {"Apple unified 64 GB", apple_machine(64.0)},
      {"unknown VRAM", gpu_machine("Some GPU", std::nullopt, 1, GpuBackend::Vulkan, 16.0, 4)},
      {"0 GB pool", empty_pool},
  };
}

}  // namespace vantor::testkit
