#include "models/architecture.hpp"

#include <algorithm>

#include "models/quantization.hpp"

namespace vantor {

std::optional<std::uint64_t> exact_kv_cache_bytes(const CatalogModel& m, std::uint32_t context,
                                                  unsigned bytes_per_value) {
  if (!m.num_layers || !m.num_kv_heads || !m.head_dim) return std::nullopt;
  const std::uint64_t tokens = m.sliding_window ? std::min(context, *m.sliding_window) : context;
  // A person's own entry may hold any counts: a product past 64 bits is no size.
  std::uint64_t bytes = std::uint64_t{2} * bytes_per_value;
  for (std::uint64_t factor : {std::uint64_t{*m.num_layers}, std::uint64_t{*m.num_kv_heads},
                               std::uint64_t{*m.head_dim}, tokens})
    if (__builtin_mul_overflow(bytes, factor, &bytes)) return std::nullopt;
  return bytes;
}

double estimated_kv_cache_gb(const CatalogModel& m, std::uint32_t context) {
  return estimate_kv_cache_gb(params_billions(m), context);
}

}  // namespace vantor
