#pragma once
// The attention cache of a catalog model whose entry names its architecture.

#include <cstdint>
#include <optional>

#include "models/catalog.hpp"

namespace vantor {

// Bytes of key and value cache at `context` tokens, f16 by default: per
// layer with attention, key/value heads x head size x 2 (key and value), or
// one latent vector, x bytes per value x the tokens the layer keeps (a
// windowed layer at most the window). Nothing when the entry lacks layers,
// or both key/value heads with head size and a latent cache.
std::optional<std::uint64_t> exact_kv_cache_bytes(const CatalogModel& model, std::uint32_t context,
                                                  unsigned bytes_per_value = 2);

// The catalog estimate's cache share in GB for the same context.
double estimated_kv_cache_gb(const CatalogModel& model, std::uint32_t context);

}  // namespace vantor
