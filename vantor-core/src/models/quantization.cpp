#include "models/quantization.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <array>

namespace vantor {

namespace {

struct QuantLevel {
  std::string_view name;
  double memory;     // bytes per parameter held in memory
  double bandwidth;  // bytes per parameter read per token
  double penalty;
  double speed;
};

// Unrecognised texts behave like a generic 4-bit GGUF level.
constexpr QuantLevel kOther{"", 0.58, 0.5, -5, 1.0};

// F32 is only known for its memory size; its other columns are those of kOther.
constexpr std::array<QuantLevel, 16> kLevels{{
    {"F32", 4.0, 0.5, -5, 1.0},
    {"F16", 2.0, 2.0, 0, 0.6},
    {"BF16", 2.0, 2.0, 0, 0.6},
    {"Q8_0", 1.05, 1.0, 0, 0.8},
    {"Q6_K", 0.8, 0.75, -1, 0.95},
    {"Q5_K_M", 0.68, 0.625, -2, 1.0},
    {"Q4_K_M", 0.58, 0.5, -5, 1.15},
    {"Q4_0", 0.58, 0.5, -5, 1.15},
    {"Q3_K_M", 0.48, 0.375, -8, 1.25},
    {"Q2_K", 0.37, 0.25, -12, 1.35},
    {"mlx-8bit", 1.0, 1.0, 0, 0.85},
    {"mlx-4bit", 0.55, 0.5, -4, 1.15},
    {"AWQ-8bit", 1.0, 1.0, 0, 0.85},
    {"AWQ-4bit", 0.5, 0.5, -3, 1.2},
    {"GPTQ-Int8", 1.0, 1.0, 0, 0.85},
    {"GPTQ-Int4", 0.5, 0.5, -3, 1.2},
}};

constexpr std::array<std::string_view, 6> kGgufLadder{"Q8_0",   "Q6_K",   "Q5_K_M",
                                                      "Q4_K_M", "Q3_K_M", "Q2_K"};
constexpr std::array<std::string_view, 2> kMlxLadder{"mlx-8bit", "mlx-4bit"};

const QuantLevel& level(std::string_view quant) {
  // Every ladder rung of every analysis comes through here: the length and
  // first letter rule out most rows before any text comparison.
  for (const QuantLevel& l : kLevels)
    if (l.name.size() == quant.size() && l.name[0] == quant[0] && l.name == quant) return l;
  return kOther;
}

std::optional<QuantFit> first_fit(const HfModelEntry& model,
                                  std::span<const std::string_view> ladder, double budget_gb,
                                  std::uint32_t context) {
  for (std::string_view q : ladder) {
    double gb = estimate_memory_gb(model, q, context);
    if (gb <= budget_gb) return QuantFit{q, gb};
  }
  return std::nullopt;
}

}  // namespace

double bytes_per_param(std::string_view quant) { return level(quant).memory; }
double bandwidth_bytes_per_param(std::string_view quant) { return level(quant).bandwidth; }
double quality_penalty(std::string_view quant) { return level(quant).penalty; }
double speed_multiplier(std::string_view quant) { return level(quant).speed; }

std::span<const std::string_view> gguf_ladder() { return kGgufLadder; }
std::span<const std::string_view> mlx_ladder() { return kMlxLadder; }

double estimate_memory_gb(const HfModelEntry& model, std::string_view quant,
                          std::uint32_t context) {
  double p = params_billions(model);
  // 8e-6 GB per billion parameters per token approximates the key-value cache.
  return p * bytes_per_param(quant) + 0.000008 * p * context + 0.5;
}

std::optional<QuantFit> best_quant_for_budget(const HfModelEntry& model,
                                              std::span<const std::string_view> ladder,
                                              double budget_gb, std::uint32_t context) {
  if (auto fit = first_fit(model, ladder, budget_gb, context)) return fit;
  // One retry at half the context; short contexts are not worth shrinking.
  if (context < 2048) return std::nullopt;
  return first_fit(model, ladder, budget_gb, context / 2);
}

double active_experts_gb(std::uint64_t active_parameters, std::string_view quant) {
  double gb = static_cast<double>(active_parameters) * bytes_per_param(quant) / kBytesPerGiB * 1.1;
  return std::max(gb, 0.5);
}

std::optional<double> moe_active_vram_gb(const HfModelEntry& model) {
  if (!model.is_moe || !model.active_parameters) return std::nullopt;
  return active_experts_gb(*model.active_parameters, model.quantization);
}

}  // namespace vantor
