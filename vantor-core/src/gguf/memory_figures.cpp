#include "gguf/memory_figures.hpp"

#include <cmath>

#include "gguf/ggml_types.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

const GgmlType& storage(CacheType t) {
  switch (t) {
    case CacheType::Q8_0:
      return *ggml_type(8);
    case CacheType::Q4_0:
      return *ggml_type(2);
    case CacheType::F16:
      break;
  }
  return *ggml_type(1);
}

std::uint64_t row_bytes(CacheType t, std::uint64_t values) {
  return ggml_bytes(storage(t), values).value_or(UINT64_MAX);
}

// Cache bytes of one token in layer `l`.
std::uint64_t layer_token_bytes(const ModelShape& s, CacheType t, std::uint32_t l) {
  if (s.kv_heads[l] == 0) return 0;
  if (s.latent_width) return row_bytes(t, *s.latent_width);
  return add(row_bytes(t, mul(s.kv_heads[l], s.key_length)),
             row_bytes(t, mul(s.kv_heads[l], s.value_length)));
}

std::uint64_t layer_cells(const ModelShape& s, std::uint32_t l, std::uint64_t context) {
  if (s.sliding_window && s.sliding_layers[l])
    return std::min<std::uint64_t>(context, *s.sliding_window);
  return context;
}

std::uint64_t bytes_of_gb(std::optional<double> gb) {
  if (!gb || !std::isfinite(*gb) || *gb <= 0) return 0;
  const double bytes = *gb * kBytesPerGiB;
  if (bytes >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::llround(bytes));
}

}  // namespace

std::string_view cache_type_name(CacheType type) {
  switch (type) {
    case CacheType::Q8_0:
      return "q8_0";
    case CacheType::Q4_0:
      return "q4_0";
    case CacheType::F16:
      break;
  }
  return "f16";
}

std::optional<CacheType> parse_cache_type(std::string_view text) {
  for (CacheType t : kCacheTypes)
    if (cache_type_name(t) == text) return t;
  return std::nullopt;
}

std::uint64_t kv_bytes_per_token(const ModelShape& s, CacheType type) {
  std::uint64_t total = 0;
  for (std::uint32_t l = 0; l < s.layers; ++l) total = add(total, layer_token_bytes(s, type, l));
  return total;
}

std::uint64_t kv_cache_bytes(const ModelShape& s, CacheType type, std::uint64_t context) {
  std::uint64_t total = 0;
  for (std::uint32_t l = 0; l < s.layers; ++l)
    total = add(total, mul(layer_cells(s, l, context), layer_token_bytes(s, type, l)));
  return total;
}

std::uint64_t compute_buffer_bytes(const ModelShape& s) {
  const std::uint64_t output = mul(4 * kComputeBatch, add(s.vocab_size, s.embedding_length));
  const std::uint64_t layer =
      mul(4 * kComputeBatch * 3, add(s.embedding_length, s.feed_forward_length));
  return std::max(output, layer);
}

std::uint64_t memory_bytes(const ModelShape& s, CacheType type, std::uint64_t context) {
  return add(add(s.weights_bytes, kv_cache_bytes(s, type, context)), compute_buffer_bytes(s));
}

std::uint64_t max_context(const ModelShape& s, CacheType type, std::uint64_t budget) {
  if (memory_bytes(s, type, 1) > budget) return 0;
  std::uint64_t lo = 1;  // fits
  std::uint64_t hi = s.context_trained > 0 ? s.context_trained : UINT32_MAX;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo + 1) / 2;
    if (memory_bytes(s, type, mid) <= budget)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

std::uint32_t gpu_layers(const ModelShape& s, CacheType type, std::uint64_t context,
                         std::uint64_t gpu) {
  if (memory_bytes(s, type, context) <= gpu) return s.layers;
  std::uint64_t used = compute_buffer_bytes(s);
  std::uint32_t n = 0;
  for (std::uint32_t l = s.layers; l-- > 0;) {
    used = add(used, add(s.layer_weights_bytes[l],
                         mul(layer_cells(s, l, context), layer_token_bytes(s, type, l))));
    if (used > gpu) break;
    ++n;
  }
  return n;
}

std::optional<std::uint64_t> gpu_memory_bytes(const SystemProfile& system) {
  if (!system.has_gpu()) return std::nullopt;
  const std::optional<double> gb =
      system.unified_memory() ? system.gpu_vram_gb() : system.total_gpu_vram_gb();
  if (!gb) return std::nullopt;
  return bytes_of_gb(gb);
}

std::uint64_t system_memory_bytes(const SystemProfile& system) {
  return bytes_of_gb(system.available_ram_gb);
}

std::vector<std::string> figure_rules() {
  return {
      "cache per token and layer: key/value heads x (key + value size) values at 2 bytes (f16), "
      "34 bytes per 32 (q8_0) or 18 per 32 (q4_0); sliding-window layers hold at most their "
      "window, latent-attention layers one compressed vector, recurrent layers a fixed state "
      "(not counted)",
      "compute buffer: 4 bytes x 512 tokens x the larger of (vocabulary + embedding) and 3 x "
      "(embedding + feed-forward width), one f32 batch with flash attention",
      "memory = weights + cache + compute buffer; GPU layers are offloaded from the last layer "
      "down, beside the compute buffer",
  };
}

std::uint64_t default_context(const ModelShape& shape, std::optional<std::uint32_t> cap) {
  std::uint64_t context = shape.context_trained > 0 ? shape.context_trained : 4096;
  if (cap) context = std::min<std::uint64_t>(context, *cap);
  return context;
}

ModelFigures work_out_figures(const ModelShape& shape, const SystemProfile& system,
                              std::uint64_t context, CacheType cache) {
  ModelFigures f;
  f.context = context;
  f.cache = cache;
  for (std::size_t i = 0; i < kCacheTypes.size(); ++i)
    f.kv_bytes_per_token[i] = kv_bytes_per_token(shape, kCacheTypes[i]);
  f.kv_cache_bytes = kv_cache_bytes(shape, cache, context);
  f.compute_buffer_bytes = compute_buffer_bytes(shape);
  f.memory_bytes = memory_bytes(shape, cache, context);
  f.gpu_memory_bytes = gpu_memory_bytes(system);
  f.system_memory_bytes = system_memory_bytes(system);
  if (f.gpu_memory_bytes) {
    f.max_context_gpu = max_context(shape, cache, *f.gpu_memory_bytes);
    f.gpu_layers = gpu_layers(shape, cache, context, *f.gpu_memory_bytes);
  }
  f.max_context_memory = max_context(shape, cache, f.system_memory_bytes);
  return f;
}

}  // namespace vantor
