#include "analysis/speed_model.hpp"

#include <algorithm>
#include <optional>

#include "hardware/gpu_tables.hpp"
#include "models/quantization.hpp"

namespace vantor {

namespace {

// Tokens per second of a 1B model at a 4-bit-class quantization, by backend.
struct BackendSpeed {
  GpuBackend backend;
  double llama_cpp;  // under llama.cpp (and everything that is not MLX)
  double mlx;        // under MLX, where only Metal differs
};

constexpr BackendSpeed kBackendSpeeds[] = {
    // CUDA and ROCm: cards of the common consumer classes.
    {GpuBackend::Cuda, 220, 220},
    {GpuBackend::Rocm, 180, 180},
    // Metal by Apple's memory system; MLX's kernels make more of it than
    // llama.cpp's Metal path.
    {GpuBackend::Metal, 160, 250},
    // Vulkan and SYCL stand in for the vendor runtimes a step below them.
    {GpuBackend::Vulkan, 150, 150},
    {GpuBackend::Sycl, 100, 100},
    // CPUs by typical memory bandwidth: Arm servers and Apple-class
    // laptops have more of it than dual-channel x86 desktops.
    {GpuBackend::CpuArm, 90, 90},
    {GpuBackend::CpuX86, kCpuOnlySpeedConstant, kCpuOnlySpeedConstant},
    // Ascend by its memory system.
    {GpuBackend::Ascend, 390, 390},
};

// The smallest size an estimate divides by (see speed_size_b).
constexpr double kMinSpeedSizeB = 0.1;

// From this many cores on, prompt handling and the layers left on the CPU
// gain a tenth from the extra threads.
constexpr std::size_t kCoreBoostCores = 8;
constexpr double kCoreBoost = 1.1;

// What a placement keeps of the GPU speed: experts spilled to system memory
// leave the shared layers fast, whole layers in system memory halve it.
constexpr double kMoeOffloadSpeedFactor = 0.8;
constexpr double kCpuOffloadSpeedFactor = 0.5;

}  // namespace

double backend_speed_constant(GpuBackend backend, InferenceRuntime runtime) {
  for (const BackendSpeed& b : kBackendSpeeds)
    if (b.backend == backend) return runtime == InferenceRuntime::Mlx ? b.mlx : b.llama_cpp;
  return kCpuOnlySpeedConstant;
}

double speed_size_b(double params_b) { return std::max(params_b, kMinSpeedSizeB); }

double core_boost(std::size_t cores) { return cores >= kCoreBoostCores ? kCoreBoost : 1.0; }

double run_mode_speed_factor(RunMode mode) {
  switch (mode) {
    case RunMode::MoeOffload:
      return kMoeOffloadSpeedFactor;
    case RunMode::CpuOffload:
      return kCpuOffloadSpeedFactor;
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

double generation_bandwidth_gbps(const SystemProfile& system, std::string_view quant, RunMode mode,
                                 InferenceRuntime runtime) {
  if (const GpuInfo* gpu = system.primary_gpu(); mode != RunMode::CpuOnly && gpu)
    if (auto bw = gpu_memory_bandwidth_gbps(gpu->name)) return *bw * kBandwidthEfficiency;
  const double constant = mode == RunMode::CpuOnly
                              ? kCpuOnlySpeedConstant
                              : backend_speed_constant(system.backend(), runtime);
  // constant_tps for a 1B model, times the bytes it reads a token.
  return constant_tps(constant, 1.0, quant, system.total_cpu_cores) *
         bandwidth_bytes_per_param(quant);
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
