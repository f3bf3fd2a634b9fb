/*
 * Sizes a model in bytes from its shape (weights, cache and compute buffer at an F16 cache) and,
 * in reverse, finds the context a byte budget allows. Sums that would overflow stay at UINT64_MAX,
 * so a huge model reads as too large instead of wrapping round to a small figure.
 */
#include "analysis/exact_memory.hpp"

#include <cmath>

#include "util/units.hpp"

namespace vantor {

std::string_view memory_basis_name(MemoryBasis basis) {
  return basis == MemoryBasis::Exact ? "exact" : "estimate";
}

std::optional<ModelShape> exact_shape(const CatalogModel& model, const ExactMemory& exact) {
  if (auto it = exact.installed.find(model.name); it != exact.installed.end()) return it->second;
  return catalog_shape(model);
}

std::uint64_t ExactFigures::total() const {
  std::uint64_t t = 0;
  for (std::uint64_t part : {weights_bytes, kv_cache_bytes, compute_buffer_bytes})
    if (__builtin_add_overflow(t, part, &t)) return UINT64_MAX;
  return t;
}

ExactFigures exact_figures(const ModelShape& shape, std::string_view quantization,
                           std::uint64_t context) {
  return {weights_bytes_at(shape, quantization), kv_cache_bytes(shape, CacheType::F16, context),
          compute_buffer_bytes(shape, CacheType::F16, context)};
}

std::uint64_t longest_fitting_context(const ModelShape& shape, std::uint64_t fixed,
                                      std::uint64_t budget) {
  // max_context counts the shape's own weights: trade them for `fixed`.
  if (fixed > budget) return 0;
  // With a budget of 24, `fixed` 5 and own weights of 8, max_context gets 27; less its 8, that
  // leaves 19 for cache and buffer, the same as 24 - 5.
  std::uint64_t shifted = budget - fixed;
  if (__builtin_add_overflow(shifted, shape.weights_bytes, &shifted)) shifted = UINT64_MAX;
  return max_context(shape, CacheType::F16, shifted);
}

std::uint64_t gb_to_bytes(double gb) {
  // Negated so that NaN, which fails every comparison, also gives 0.
  if (!(gb > 0)) return 0;
  const double bytes = gb * kBytesPerGiB;
  if (bytes >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::llround(bytes));
}

double bytes_to_gb(std::uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerGiB; }

}  // namespace vantor
