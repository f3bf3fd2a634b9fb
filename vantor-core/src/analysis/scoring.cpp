#include "analysis/scoring.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "models/quantization.hpp"
#include "util/text.hpp"

namespace vantor {

namespace {

// Only a fraction of the nominal bandwidth turns into token throughput.
constexpr double kBandwidthEfficiency = 0.55;
constexpr double kCpuOnlyConstant = 70.0;

struct UseCaseProfile {
  double speed_target;  // tokens per second
  std::uint32_t context_target;
  double w_quality, w_speed, w_fit, w_context;
};

// Indexed by UseCase: General, Coding, Reasoning, Chat, Multimodal, Embedding.
constexpr std::array<UseCaseProfile, 6> kUseCaseProfiles{{
    {40, 4096, 0.45, 0.30, 0.15, 0.10},
    {40, 8192, 0.50, 0.20, 0.15, 0.15},
    {25, 8192, 0.55, 0.15, 0.15, 0.15},
    {40, 4096, 0.40, 0.35, 0.15, 0.10},
    {40, 4096, 0.50, 0.20, 0.15, 0.15},
    {200, 512, 0.30, 0.40, 0.20, 0.10},
}};

const UseCaseProfile& profile_of(UseCase use) {
  auto i = static_cast<std::size_t>(use);
  return kUseCaseProfiles[i < kUseCaseProfiles.size() ? i : 0];
}

double bandwidth_mode_factor(RunMode mode) {
  switch (mode) {
    case RunMode::MoeOffload:
      return 0.8;
    case RunMode::CpuOffload:
      return 0.5;
    default:
      return 1.0;
  }
}

double base_quality(double p) {
  if (p < 1) return 30;
  if (p < 3) return 45;
  if (p < 7) return 60;
  if (p < 10) return 75;
  if (p < 20) return 82;
  if (p < 40) return 89;
  return 95;
}

double family_bonus(std::string_view nm) {
  struct Family {
    std::string_view needle;
    double bonus;
  };
  // "phi" scores nothing but still stops the search before "starcoder".
  static constexpr std::array<Family, 8> kFamilies{{{"qwen", 2},
                                                    {"deepseek", 3},
                                                    {"llama", 2},
                                                    {"mistral", 1},
                                                    {"mixtral", 1},
                                                    {"gemma", 1},
                                                    {"phi", 0},
                                                    {"starcoder", 1}}};
  for (const Family& f : kFamilies)
    if (contains(nm, f.needle)) return f.bonus;
  return 0;
}

double task_bonus(double p, std::string_view nm, std::string_view uc, UseCase use) {
  switch (use) {
    case UseCase::Coding:
      return contains(nm, "code") || contains(nm, "starcoder") || contains(nm, "wizard") ? 6 : 0;
    case UseCase::Reasoning:
      return p >= 13 ? 5 : 0;
    case UseCase::Multimodal:
      return contains(nm, "vision") || contains(uc, "vision") ? 6 : 0;
    default:
      return 0;
  }
}

double clamp_score(double v) { return std::clamp(v, 0.0, 100.0); }

}  // namespace

nlohmann::ordered_json score_breakdown_to_json(const ScoreBreakdown& s) {
  nlohmann::ordered_json j;
  j["quality"] = s.quality;
  j["speed"] = s.speed;
  j["fit"] = s.fit;
  j["context"] = s.context;
  return j;
}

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

double estimate_tps(const HfModelEntry& model, std::string_view quant, const SystemProfile& system,
                    RunMode mode, InferenceRuntime runtime) {
  // Generation reads the active weights once per token, so a mixture of
  // experts runs at the speed of its active size.
  double p = model.is_moe && model.active_parameters
                 ? static_cast<double>(*model.active_parameters) / 1e9
                 : params_billions(model);
  p = std::max(p, 0.1);

  std::optional<double> bw;
  if (mode != RunMode::CpuOnly && system.gpu_name) bw = gpu_memory_bandwidth_gbps(*system.gpu_name);

  double tps;
  if (bw) {
    tps = *bw / (p * bandwidth_bytes_per_param(quant)) * kBandwidthEfficiency *
          bandwidth_mode_factor(mode);
  } else {
    double boost = system.total_cpu_cores >= 8 ? 1.1 : 1.0;
    double m = speed_multiplier(quant);
    tps = backend_speed_constant(system.backend, runtime) / p * m * boost;
    if (mode == RunMode::MoeOffload) tps *= 0.8;
    if (mode == RunMode::CpuOffload) tps *= 0.5;
    if (mode == RunMode::CpuOnly) tps = kCpuOnlyConstant / p * m * boost;
  }
  return std::max(tps, 0.1);
}

double quality_score(double params_b, std::string_view nm, std::string_view uc,
                     std::string_view best_quant, UseCase use) {
  double q = base_quality(params_b) + family_bonus(nm) + quality_penalty(best_quant) +
             task_bonus(params_b, nm, uc, use);
  return clamp_score(q);
}

double speed_score(double tps, UseCase use) {
  return clamp_score(tps / profile_of(use).speed_target * 100);
}

double fit_score(double required_gb, double available_gb) {
  if (!(available_gb > 0) || !(required_gb <= available_gb)) return 0;
  double r = required_gb / available_gb;
  if (r <= 0.5) return 60 + 80 * r;
  if (r <= 0.8) return 100;
  if (r <= 0.9) return 70;
  return 50;
}

double context_score(std::uint32_t context_length, UseCase use) {
  std::uint32_t target = profile_of(use).context_target;
  if (context_length >= target) return 100;
  if (context_length >= target / 2) return 70;
  return 30;
}

double composite_score(const ScoreBreakdown& s, UseCase use) {
  const UseCaseProfile& w = profile_of(use);
  double sum =
      w.w_quality * s.quality + w.w_speed * s.speed + w.w_fit * s.fit + w.w_context * s.context;
  return std::round(10 * sum) / 10;  // std::round rounds halves away from zero
}

}  // namespace vantor
