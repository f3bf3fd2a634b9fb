#include "analysis/scoring.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "models/quantization.hpp"
#include "util/text.hpp"

namespace vantor {

namespace {

struct UseCaseProfile {
  double speed_target;  // tokens per second
  std::uint32_t context_target;
  double w_quality, w_speed, w_fit, w_context;
};

// Indexed by UseCase: General, Coding, Reasoning, Chat, Multimodal, Embedding.
// Speed targets: 40 tokens/s reads faster than anyone reads along; reasoning
// answers are judged on their end result, so 25 will do; embeddings are batch
// work where throughput is the point. Context targets: 4096 tokens hold a
// conversation, code and reasoning want a file or a chain of thought (8192),
// an embedding model sees one passage (512). Weights: quality leads everywhere
// except for embeddings, where speed does; chat weighs speed most among the
// generators because it is interactive; fit and context are tie-breakers.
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

// Quality by size: the steps follow the usual model sizes (1B, 3B, 7-8B, 13B,
// 30B, 70B), and each step gains less than the one before, as benchmark
// scores do.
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
  // Small nudges for families whose releases have led benchmarks for their
  // size (DeepSeek most); never enough to outweigh one size step. "phi"
  // scores nothing but still stops the search before "starcoder".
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

// A model made for the task beats a general one of its size: code models for
// coding, multimodal models that name vision, and reasoning only from 13B,
// below which chains of thought tend to go astray.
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

double quality_score(double params_b, std::string_view nm, std::string_view uc,
                     std::string_view best_quant, UseCase use) {
  double q = base_quality(params_b) + family_bonus(nm) + quality_penalty(best_quant) +
             task_bonus(params_b, nm, uc, use);
  return clamp_score(q);
}

double speed_score(double tps, UseCase use) {
  return clamp_score(tps / profile_of(use).speed_target * 100);
}

// Using 50-80 % of the pool is ideal; a small model wastes the machine
// (linear from 60 to 100 up to half), and above 80 % little room is left for
// longer prompts and other programs (70, then 50 above 90 %).
double fit_score(double required_gb, double available_gb) {
  if (!(available_gb > 0) || !(required_gb <= available_gb)) return 0;
  double r = required_gb / available_gb;
  if (r <= 0.5) return 60 + 80 * r;
  if (r <= 0.8) return 100;
  if (r <= 0.9) return 70;
  return 50;
}

// Reaching the target is full marks; half the target still serves most
// requests (70); less is a real limit (30).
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
