#include "models/architecture.hpp"

#include <algorithm>

#include "models/quantization.hpp"

namespace vantor {

std::optional<std::uint64_t> exact_kv_cache_bytes(const CatalogModel& m, std::uint32_t context,
                                                  unsigned bytes_per_value) {
  if (!m.num_layers) return std::nullopt;
  // Values one token keeps per layer: keys and values of every key/value
  // head, or one latent vector.
  std::uint64_t per_layer = 0;
  if (m.kv_lora_rank && m.qk_rope_head_dim) {
    per_layer = std::uint64_t{*m.kv_lora_rank} + *m.qk_rope_head_dim;
  } else {
    if (!m.num_kv_heads || !m.head_dim) return std::nullopt;
    per_layer = std::uint64_t{2} * *m.num_kv_heads * *m.head_dim;
  }
  const std::uint32_t layers =
      *m.num_layers - std::min(m.layers_without_attention.value_or(0), *m.num_layers);
  // Of every `period` layers the last attends to everything (0: none does).
  const std::uint32_t period = m.sliding_window ? m.sliding_window_pattern.value_or(0) : 1;
  const std::uint64_t full_layers = period == 0 ? 0 : layers / period;
  const std::uint64_t windowed = m.sliding_window ? std::min(context, *m.sliding_window) : context;
  // A person's own entry may hold any counts: a product past 64 bits is no size.
  std::uint64_t tokens = 0, full = 0, slid = 0;
  if (__builtin_mul_overflow(full_layers, std::uint64_t{context}, &full) ||
      __builtin_mul_overflow(layers - full_layers, windowed, &slid) ||
      __builtin_add_overflow(full, slid, &tokens))
    return std::nullopt;
  std::uint64_t bytes = bytes_per_value;
  for (std::uint64_t factor : {per_layer, tokens})
    if (__builtin_mul_overflow(bytes, factor, &bytes)) return std::nullopt;
  return bytes;
}

double estimated_kv_cache_gb(const CatalogModel& m, std::uint32_t context) {
  return estimate_kv_cache_gb(params_billions(m), context);
}

}  // namespace vantor
