#include "models/architecture.hpp"

#include <algorithm>

#include "models/quantization.hpp"

namespace vantor {

std::optional<std::uint64_t> exact_kv_cache_bytes(const HfModelEntry& m, std::uint32_t context,
                                                  unsigned bytes_per_value) {
  if (!m.num_layers || !m.num_kv_heads || !m.head_dim) return std::nullopt;
  const std::uint64_t tokens = m.sliding_window ? std::min(context, *m.sliding_window) : context;
  // Each factor is below 2^32 and the products stay far below 2^64 for any
  // real model (a million layers of a million heads would not).
  return std::uint64_t{*m.num_layers} * *m.num_kv_heads * *m.head_dim * 2 * bytes_per_value *
         tokens;
}

double estimated_kv_cache_gb(const HfModelEntry& m, std::uint32_t context) {
  return estimate_kv_cache_gb(params_billions(m), context);
}

}  // namespace vantor
