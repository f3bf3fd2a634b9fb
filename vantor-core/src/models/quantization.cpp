#include "models/quantization.hpp"

#include "util/text.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <array>

namespace vantor {

namespace {

struct QuantLevel {
  QuantName id;
  double memory;     // bytes per parameter held in memory
  double bandwidth;  // bytes per parameter read per token
  double penalty;
  double speed;
};

constexpr QuantName gguf(std::string_view name, bool analyzed, bool hub_pick) {
  return {name, QuantKind::Gguf, analyzed, hub_pick};
}
constexpr QuantName other(std::string_view name, QuantKind kind, bool analyzed = true) {
  return {name, kind, analyzed, false};
}
constexpr bool kAnalyzed = true;
constexpr bool kHubPick = true;

// Unrecognised texts behave like a generic 4-bit GGUF level.
constexpr QuantLevel kOther{{"", QuantKind::Gguf, false, false}, 0.58, 0.5, -5, 1.0};

// Every quantization name the program knows, once. The GGUF names are in the
// order the hub download prefers them (best fidelity that still downloads in
// reasonable time first); names that are not analyzed only ever name files,
// and take kOther's values when they appear as a model's quantization. F32 is
// only known for its memory size; its other columns are those of kOther.
constexpr std::array<QuantLevel, 25> kLevels{{
    {gguf("Q8_0", kAnalyzed, kHubPick), 1.05, 1.0, 0, 0.8},
    {gguf("Q6_K", kAnalyzed, kHubPick), 0.8, 0.75, -1, 0.95},
    {gguf("Q6_K_L", false, kHubPick), 0.58, 0.5, -5, 1.0},
    {gguf("Q5_K_M", kAnalyzed, kHubPick), 0.68, 0.625, -2, 1.0},
    {gguf("Q5_K_S", false, kHubPick), 0.58, 0.5, -5, 1.0},
    {gguf("Q4_K_M", kAnalyzed, kHubPick), 0.58, 0.5, -5, 1.15},
    {gguf("Q4_K_S", false, kHubPick), 0.58, 0.5, -5, 1.0},
    {gguf("Q4_0", kAnalyzed, kHubPick), 0.58, 0.5, -5, 1.15},
    {gguf("Q3_K_M", kAnalyzed, kHubPick), 0.48, 0.375, -8, 1.25},
    {gguf("Q3_K_S", false, kHubPick), 0.58, 0.5, -5, 1.0},
    {gguf("Q2_K", kAnalyzed, kHubPick), 0.37, 0.25, -12, 1.35},
    {gguf("IQ4_XS", false, kHubPick), 0.58, 0.5, -5, 1.0},
    {gguf("IQ3_M", false, kHubPick), 0.58, 0.5, -5, 1.0},
    {gguf("IQ2_M", false, kHubPick), 0.58, 0.5, -5, 1.0},
    {gguf("IQ1_M", false, kHubPick), 0.58, 0.5, -5, 1.0},
    {other("F16", QuantKind::Float), 2.0, 2.0, 0, 0.6},
    {other("F32", QuantKind::Float), 4.0, 0.5, -5, 1.0},
    {other("BF16", QuantKind::Float), 2.0, 2.0, 0, 0.6},
    {other("mlx-4bit", QuantKind::Mlx), 0.55, 0.5, -4, 1.15},
    {other("mlx-6bit", QuantKind::Mlx, false), 0.58, 0.5, -5, 1.0},
    {other("mlx-8bit", QuantKind::Mlx), 1.0, 1.0, 0, 0.85},
    {other("AWQ-8bit", QuantKind::Awq), 1.0, 1.0, 0, 0.85},
    {other("AWQ-4bit", QuantKind::Awq), 0.5, 0.5, -3, 1.2},
    {other("GPTQ-Int8", QuantKind::Gptq), 1.0, 1.0, 0, 0.85},
    {other("GPTQ-Int4", QuantKind::Gptq), 0.5, 0.5, -3, 1.2},
}};

constexpr std::array<QuantName, kLevels.size()> kNames = [] {
  std::array<QuantName, kLevels.size()> names{};
  for (std::size_t i = 0; i < kLevels.size(); ++i) names[i] = kLevels[i].id;
  return names;
}();

constexpr std::array<std::string_view, 6> kGgufLadder{"Q8_0",   "Q6_K",   "Q5_K_M",
                                                      "Q4_K_M", "Q3_K_M", "Q2_K"};
constexpr std::array<std::string_view, 2> kMlxLadder{"mlx-8bit", "mlx-4bit"};

const QuantLevel& level(std::string_view quant) {
  // Every ladder rung of every analysis comes through here: the length and
  // first letter rule out most rows before any text comparison.
  for (const QuantLevel& l : kLevels) {
    std::string_view name = l.id.name;
    if (name.size() == quant.size() && name[0] == quant[0] && name == quant)
      return l.id.analyzed ? l : kOther;
  }
  return kOther;
}

}  // namespace

double bytes_per_param(std::string_view quant) { return level(quant).memory; }
double bandwidth_bytes_per_param(std::string_view quant) { return level(quant).bandwidth; }
double quality_penalty(std::string_view quant) { return level(quant).penalty; }
double speed_multiplier(std::string_view quant) { return level(quant).speed; }

std::span<const QuantName> quant_names() { return kNames; }

std::optional<QuantName> find_quant_name(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (const QuantName& q : kNames)
    if (ascii_lower(q.name) == lower) return q;
  return std::nullopt;
}

std::span<const std::string_view> gguf_ladder() { return kGgufLadder; }
std::span<const std::string_view> mlx_ladder() { return kMlxLadder; }

double estimate_kv_cache_gb(double params_b, std::uint32_t context) {
  // 8e-6 GB per billion parameters per token approximates the key-value cache.
  return 0.000008 * params_b * context;
}

double estimate_memory_gb(const CatalogModel& model, std::string_view quant,
                          std::uint32_t context) {
  double p = params_billions(model);
  return p * bytes_per_param(quant) + estimate_kv_cache_gb(p, context) + 0.5;
}

std::optional<QuantFit> best_quant_for_budget(const CatalogModel& model,
                                              std::span<const std::string_view> ladder,
                                              double budget_gb, std::uint32_t context) {
  return best_quant_for_budget(
      ladder, budget_gb, context,
      [&](std::string_view q, std::uint32_t c) { return estimate_memory_gb(model, q, c); });
}

double active_experts_gb(std::uint64_t active_parameters, std::string_view quant) {
  double gb = static_cast<double>(active_parameters) * bytes_per_param(quant) / kBytesPerGiB * 1.1;
  return std::max(gb, 0.5);
}

std::optional<double> moe_active_vram_gb(const CatalogModel& model) {
  if (!model.is_moe || !model.active_parameters) return std::nullopt;
  return active_experts_gb(*model.active_parameters, model.quantization);
}

}  // namespace vantor
