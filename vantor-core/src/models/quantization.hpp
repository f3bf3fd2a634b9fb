#pragma once
// What the system knows about a quantization text ("Q4_K_M", "AWQ-4bit",
// "mlx-8bit" ...): four per-level constants, the two ladders searched when a
// better quantization is chosen for the machine, and the memory estimate that
// ties a model, a quantization and a context length to a size in GB. Used by
// the fit analysis, the speed estimate, the scores and the planner.
//
// Quantizations stay plain texts compared byte for byte; a text that is not
// recognised takes the values of a generic 4-bit level.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "models/catalog.hpp"

namespace vantor {

enum class QuantKind { Gguf, Float, Mlx, Awq, Gptq };

// A quantization name the program knows. `analyzed` names have their own
// constants below (the others only name files); `hub_pick` GGUF names are the
// ones a hub download looks for in file names, in the order of quant_names().
struct QuantName {
  std::string_view name;  // canonical spelling
  QuantKind kind = QuantKind::Gguf;
  bool analyzed = false;
  bool hub_pick = false;
};

// Every known name, once; the lists of the planner, the hub download and the
// MLX provider are derived from it.
std::span<const QuantName> quant_names();

// The known name spelled like `text` in any ASCII letter case; nothing otherwise.
std::optional<QuantName> find_quant_name(std::string_view text);

// GB of weights per billion parameters held in memory.
double bytes_per_param(std::string_view quant);
// Bytes read per parameter for every generated token.
double bandwidth_bytes_per_param(std::string_view quant);
// Points added to the quality score (0 or negative, whole numbers).
double quality_penalty(std::string_view quant);
// Scales the constant-based speed estimate.
double speed_multiplier(std::string_view quant);

// "Q8_0" down to "Q2_K", highest fidelity first.
std::span<const std::string_view> gguf_ladder();
// "mlx-8bit", "mlx-4bit".
std::span<const std::string_view> mlx_ladder();

// Weights + key-value cache + 0.5 GB runtime overhead, in GB.
double estimate_memory_gb(const CatalogModel& model, std::string_view quant, std::uint32_t context);
// The key-value cache share of that estimate, in GB.
double estimate_kv_cache_gb(double params_b, std::uint32_t context);

// A ladder rung that fits a budget, with its estimate. `quant` views the
// ladder's own (static) text.
struct QuantFit {
  std::string_view quant;
  double memory_gb = 0.0;
};

// The first (best) rung whose estimate fits `budget_gb` at `context`; failing
// that, the first that fits at half the context when the context is 2048 or
// more. Nothing when neither pass finds one.
std::optional<QuantFit> best_quant_for_budget(const CatalogModel& model,
                                              std::span<const std::string_view> ladder,
                                              double budget_gb, std::uint32_t context);

// The same search over any memory figure: `memory(quant, context)` in GB.
template <typename Memory>
std::optional<QuantFit> best_quant_for_budget(std::span<const std::string_view> ladder,
                                              double budget_gb, std::uint32_t context,
                                              Memory&& memory) {
  auto first_fit = [&](std::uint32_t ctx) -> std::optional<QuantFit> {
    for (std::string_view q : ladder) {
      const double gb = memory(q, ctx);
      if (gb <= budget_gb) return QuantFit{q, gb};
    }
    return std::nullopt;
  };
  if (auto fit = first_fit(context)) return fit;
  // One retry at half the context; short contexts are not worth shrinking.
  if (context < 2048) return std::nullopt;
  return first_fit(context / 2);
}

// GPU memory for `active_parameters` (a raw count) at `quant`: 10 % headroom,
// never below 0.5 GB.
double active_experts_gb(std::uint64_t active_parameters, std::string_view quant);

// active_experts_gb at the model's own quantization, for a mixture-of-experts
// model that states its active parameters; nothing otherwise.
std::optional<double> moe_active_vram_gb(const CatalogModel& model);

}  // namespace vantor
