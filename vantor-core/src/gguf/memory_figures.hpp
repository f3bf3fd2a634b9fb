#pragma once
// Exact memory figures for a model file on a machine, from its shape
// (model_shape.hpp): the key-value cache per token for each cache type, the
// memory at a context, the longest context that fits the GPU and the system
// memory, and how many layers go on the GPU when the whole model does not.
// Pure functions; `inspect`, `info` and the interface's detail view use them.
//
// The rules, as the reports state them:
// - Cache: per token and layer, key/value heads x (key size + value size)
//   values, stored as f16 (2 bytes), q8_0 (34 bytes per 32) or q4_0 (18 bytes
//   per 32). A sliding-window layer holds at most its window of tokens. A
//   latent-attention layer holds one compressed vector (latent_width values)
//   per token, and no separate values. Layers without key/value heads
//   (recurrent layers) hold a fixed-size state, not counted here.
// - Compute buffer: the larger of the output stage, 4 bytes x 512 tokens x
//   (vocabulary + embedding), and one layer's stage, 4 x 512 x 3 x
//   (embedding + feed-forward width through the layer): the scratch memory of
//   one 512-token batch in f32 with flash attention, as llama.cpp and Ollama
//   batch by default. Without flash attention the attention scores of a batch
//   come on top (they grow with the context).
// - Memory at a context: weights + cache + compute buffer.
// - GPU layers: layers are offloaded from the last one down; the GPU then
//   holds the compute buffer and each offloaded layer's weights and cache.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gguf/model_shape.hpp"
#include "hardware/system_profile.hpp"

namespace vantor {

enum class CacheType { F16, Q8_0, Q4_0 };

inline constexpr std::array<CacheType, 3> kCacheTypes = {CacheType::F16, CacheType::Q8_0,
                                                         CacheType::Q4_0};
inline constexpr std::uint64_t kComputeBatch = 512;

std::string_view cache_type_name(CacheType type);  // "f16", "q8_0", "q4_0"
std::optional<CacheType> parse_cache_type(std::string_view text);

// Cache bytes one token adds while the context is within every window.
std::uint64_t kv_bytes_per_token(const ModelShape& shape, CacheType type);
// Cache bytes at `context` tokens (sliding layers capped at their window).
std::uint64_t kv_cache_bytes(const ModelShape& shape, CacheType type, std::uint64_t context);
std::uint64_t compute_buffer_bytes(const ModelShape& shape);
// Weights + cache + compute buffer (saturating at 2^64 - 1).
std::uint64_t memory_bytes(const ModelShape& shape, CacheType type, std::uint64_t context);
// The longest context, at most the trained one (2^32 - 1 when the file gives
// none), whose memory fits `budget` bytes; 0 when not even one token does.
std::uint64_t max_context(const ModelShape& shape, CacheType type, std::uint64_t budget);
// Layers that fit `gpu` bytes at `context`: all of them when the whole model
// does, else the last ones whose weights and cache fit beside the compute buffer.
std::uint32_t gpu_layers(const ModelShape& shape, CacheType type, std::uint64_t context,
                         std::uint64_t gpu);

// GPU memory the model can use on this machine: the unified pool, or the
// summed memory of the primary GPU group; nothing without a GPU of known size.
std::optional<std::uint64_t> gpu_memory_bytes(const SystemProfile& system);
std::uint64_t system_memory_bytes(const SystemProfile& system);

struct ModelFigures {
  std::uint64_t context = 0;
  CacheType cache = CacheType::F16;
  std::array<std::uint64_t, 3> kv_bytes_per_token{};  // f16, q8_0, q4_0
  std::uint64_t kv_cache_bytes = 0;
  std::uint64_t compute_buffer_bytes = 0;
  std::uint64_t memory_bytes = 0;
  std::optional<std::uint64_t> gpu_memory_bytes;
  std::uint64_t system_memory_bytes = 0;
  std::uint64_t max_context_gpu = 0;
  std::uint64_t max_context_memory = 0;
  std::uint32_t gpu_layers = 0;
};

// The rules above, one sentence each, for reports to state beside the figures.
std::vector<std::string> figure_rules();

// The context a figure is worked out at when none is asked for: the trained
// context (4096 when the file gives none), capped by the program's cap.
std::uint64_t default_context(const ModelShape& shape, std::optional<std::uint32_t> cap);

ModelFigures work_out_figures(const ModelShape& shape, const SystemProfile& system,
                              std::uint64_t context, CacheType cache);

}  // namespace vantor
