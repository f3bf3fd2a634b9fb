#include "analysis/speed_model.hpp"

#include <algorithm>
#include <optional>

#include "hardware/gpu_tables.hpp"
#include "models/quantization.hpp"

namespace vantor {

// The constants are tokens per second of a 1B model at a 4-bit-class
// quantization: CUDA and ROCm cards of the common consumer classes, Metal and
// Ascend by their memory systems, Vulkan and SYCL a step below the vendor
// runtimes they stand in for, and the CPU kinds by typical memory bandwidth.
double backend_speed_constant(GpuBackend backend, InferenceRuntime runtime) {
  switch (backend) {
    case GpuBackend::Cuda:
      return 220;
    case GpuBackend::Metal:
      return runtime == InferenceRuntime::Mlx ? 250 : 160;
    case GpuBackend::Rocm:
      return 180;
    case GpuBackend::Vulkan:
      return 150;
    case GpuBackend::Sycl:
      return 100;
    case GpuBackend::CpuArm:
      return 90;
    case GpuBackend::CpuX86:
      return 70;
    case GpuBackend::Ascend:
      return 390;
  }
  return 70;
}

double speed_size_b(double params_b) { return std::max(params_b, 0.1); }

double core_boost(std::size_t cores) { return cores >= 8 ? 1.1 : 1.0; }

double run_mode_speed_factor(RunMode mode) {
  switch (mode) {
    case RunMode::MoeOffload:
      return 0.8;
    case RunMode::CpuOffload:
      return 0.5;
    default:
      return 1.0;
  }
}

double bandwidth_tps(double bandwidth_gbps, double size_b, std::string_view quant) {
  return bandwidth_gbps / (size_b * bandwidth_bytes_per_param(quant)) * kBandwidthEfficiency;
}

double constant_tps(double speed_constant, double size_b, std::string_view quant,
                    std::size_t cores) {
  return speed_constant / size_b * speed_multiplier(quant) * core_boost(cores);
}

double cpu_only_tps(double size_b, std::string_view quant, std::size_t cores) {
  return constant_tps(kCpuOnlySpeedConstant, size_b, quant, cores);
}

double estimate_tps(const CatalogModel& model, std::string_view quant, const SystemProfile& system,
                    RunMode mode, InferenceRuntime runtime) {
  // Generation reads the active weights once per token, so a mixture of
  // experts runs at the speed of its active size.
  double p = speed_size_b(model.is_moe && model.active_parameters
                              ? static_cast<double>(*model.active_parameters) / 1e9
                              : params_billions(model));

  std::optional<double> bw;
  if (const GpuInfo* gpu = system.primary_gpu(); mode != RunMode::CpuOnly && gpu)
    bw = gpu_memory_bandwidth_gbps(gpu->name);

  double tps;
  if (bw) {
    tps = bandwidth_tps(*bw, p, quant) * run_mode_speed_factor(mode);
  } else if (mode == RunMode::CpuOnly) {
    tps = cpu_only_tps(p, quant, system.total_cpu_cores);
  } else {
    tps = constant_tps(backend_speed_constant(system.backend(), runtime), p, quant,
                       system.total_cpu_cores) *
          run_mode_speed_factor(mode);
  }
  return std::max(tps, kMinTps);
}

}  // namespace vantor
