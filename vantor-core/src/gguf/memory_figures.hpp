#pragma once
// Memory figures for a model file on a machine, from its shape
// (model_shape.hpp), as llama.cpp allocates them: the key-value cache at a
// context for each cache type, the compute buffer it reserves, the longest
// context that fits the GPU and the system memory, and how many layers go on
// the GPU when the whole model does not. Pure functions; `inspect`, `info`
// and the interface's detail view use them.
//
// The rules, as the reports state them (RuntimeOptions says how llama.cpp
// was started; the default is llama-server as `run` starts it):
// - Cells: the context is rounded up to a multiple of 256. With a unified
//   cache the slots share it; with one cache per slot each slot gets the
//   context / slots, rounded up to 256. A sliding-window layer keeps
//   min(cells, window x slots sharing the cache + micro-batch), rounded up to
//   256, per cache (all the cells with --swa-full).
// - Cache per cell and layer that keeps one: key/value heads x key size and
//   x value size values (without flash attention every layer's values take
//   the widest layer's size), stored as f16 (2 bytes), q8_0 (34 bytes per 32)
//   or q4_0 (18 bytes per 32). A latent-attention layer keeps one compressed
//   vector (latent_width values) and no values. A quantized cache adds an f32
//   rotation matrix per layer for keys (64 x 64, doubled while the head size
//   allows: 128 x 128 for heads of 128) and for values (64 x 64), when every
//   layer of that cache has the same head size, a multiple of 64.
// - Compute buffer: micro-batch x (4 bytes x (vocabulary + 3 x embedding +
//   2 x widest feed-forward) + 2 bytes x one slot's cells of each cache), the
//   f32 activations of one micro-batch and its f16 attention masks. Without flash
//   attention 5 bytes per attention score of one layer (micro-batch x heads x
//   cells) come on top. Fitted to what llama.cpp reserves for the models of
//   its comparison test (within a tenth); the live tensors of its worst-case
//   graph are not worked out one by one.
// - Memory at a context: weights + cache + compute buffer.
// - GPU layers: layers are offloaded from the last one down; the GPU then
//   holds the compute buffer and each offloaded layer's weights and cache.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gguf/ggml_types.hpp"
#include "gguf/model_shape.hpp"
#include "hardware/system_profile.hpp"

namespace vantor {

enum class CacheType { F16, Q8_0, Q4_0 };

inline constexpr std::array<CacheType, 3> kCacheTypes = {CacheType::F16, CacheType::Q8_0,
                                                         CacheType::Q4_0};
inline constexpr std::uint64_t kComputeBatch = 512;
inline constexpr std::uint64_t kCachePadding = 256;

std::string_view cache_type_name(CacheType type);  // "f16", "q8_0", "q4_0"
std::optional<CacheType> parse_cache_type(std::string_view text);

// How llama.cpp was started, as far as its memory depends on it. The
// defaults are llama-server's own when `run` starts it (`-c` and `-ngl`
// only): 4 slots sharing one cache, flash attention (its "auto" picks it
// wherever the backend has it), micro-batches of 512 and windows of their
// own size.
struct RuntimeOptions {
  std::uint32_t slots = 4;               // sequences served at once (-np)
  bool unified = true;                   // the slots share one cache (--kv-unified)
  bool swa_full = false;                 // windowed layers keep every cell (--swa-full)
  bool flash_attn = true;                // -fa on
  std::uint64_t ubatch = kComputeBatch;  // -ub
};

// The cache at a context, split as llama.cpp allocates it.
struct CacheFigures {
  std::uint64_t cells = 0;      // cells of the full-attention cache, all slots
  std::uint64_t swa_cells = 0;  // cells of the windowed cache, all slots (0: none)
  std::uint64_t k_bytes = 0;
  std::uint64_t v_bytes = 0;
  std::uint64_t rotation_bytes = 0;  // f32 rotation matrices of a quantized cache
  std::uint64_t total() const;
};

// Cache bytes one token adds while the context is within every window.
std::uint64_t kv_bytes_per_token(const ModelShape& shape, CacheType type);
CacheFigures kv_cache_figures(const ModelShape& shape, CacheType type, std::uint64_t context,
                              const RuntimeOptions& runtime = {});
// Cache bytes at `context` tokens: keys, values and rotation matrices.
std::uint64_t kv_cache_bytes(const ModelShape& shape, CacheType type, std::uint64_t context,
                             const RuntimeOptions& runtime = {});
std::uint64_t compute_buffer_bytes(const ModelShape& shape, CacheType type, std::uint64_t context,
                                   const RuntimeOptions& runtime = {});
// Weights + cache + compute buffer (saturating at 2^64 - 1).
std::uint64_t memory_bytes(const ModelShape& shape, CacheType type, std::uint64_t context,
                           const RuntimeOptions& runtime = {});
// The longest context, at most the trained one (2^32 - 1 when the file gives
// none), whose memory fits `budget` bytes; 0 when not even one token does.
std::uint64_t max_context(const ModelShape& shape, CacheType type, std::uint64_t budget,
                          const RuntimeOptions& runtime = {});
// Layers that fit `gpu` bytes at `context`: all of them when the whole model
// does, else the last ones whose weights and cache fit beside the compute buffer.
std::uint32_t gpu_layers(const ModelShape& shape, CacheType type, std::uint64_t context,
                         std::uint64_t gpu, const RuntimeOptions& runtime = {});

// One device's part when llama.cpp spreads the layers over several devices
// (--tensor-split, its RPC backend's servers among them): layers
// [first_layer, end_layer), and the output tensors when it holds the last
// layer. The rules, read off its scheduler, for llama-server's defaults:
// - Pipelined (several devices and every layer offloaded): every tensor a
//   device receives from another is kept in 4 copies, so that micro-batches
//   can overlap.
// - What a device receives per micro-batch: the activations (micro-batch x
//   embedding x 4 bytes; three such on the first device, which mixes token
//   and embedding inputs, with 8 bytes a token of slot ids), the positions
//   (4 bytes a token) and, for each kind of cache among its layers, the f16
//   mask over one slot's cells, the key and value row indices (2 x 8 bytes a
//   token) and 16 bytes a cell of row ids; the device of the output also the
//   output ids (4 bytes a slot).
// - Working set: micro-batch x 4 bytes x the wider of 2 x embedding + 2 x
//   query width (attention; one more embedding on the first device) and 4 x
//   the widest feed-forward; the device of the output adds one slot's logits
//   per slot (vocabulary x 4 bytes); without flash attention the scores of
//   one layer as in compute_buffer_bytes.
// - The host that runs llama-server keeps the input tensors, the logits of
//   each slot, and a compute buffer of the same copies of every graph input
//   (two activations, 2 x 4 bytes a token of token ids, the slot ids, the
//   positions, the masks, indices and row ids) plus the two activations it
//   computes.
struct SplitPart {
  std::uint32_t first_layer = 0;
  std::uint32_t end_layer = 0;  // one past the last
  bool output = false;          // holds the output tensors (the last layer's device)
};
inline constexpr std::uint64_t kPipelineCopies = 4;

// Cache bytes of each layer at `context` (0 for a layer that keeps none).
std::vector<std::uint64_t> kv_cache_bytes_by_layer(const ModelShape& shape, CacheType type,
                                                   std::uint64_t context,
                                                   const RuntimeOptions& runtime = {});
// Weights of the part: its layers' tensors, and the output tensors.
std::uint64_t split_weights_bytes(const ModelShape& shape, const SplitPart& part);
std::uint64_t split_compute_bytes(const ModelShape& shape, std::uint64_t context,
                                  const SplitPart& part, bool pipelined,
                                  const RuntimeOptions& runtime = {});
// llama-server's own compute buffer on the host, and its logits buffer.
std::uint64_t split_host_compute_bytes(const ModelShape& shape, std::uint64_t context,
                                       bool pipelined, const RuntimeOptions& runtime = {});
std::uint64_t logits_buffer_bytes(const ModelShape& shape, const RuntimeOptions& runtime = {});

// The ggml type a quantization's weights are counted in when no file of it
// is at hand: its own type (Q8_0, Q6_K, Q2_K, F16 ...), the main type of a
// K-quant mix (Q4_K_M and Q4_K_S as Q4_K: the few tensors a mix keeps wider
// are not known without the file), the 4-, 6- and 8-bit formats of other
// runtimes as Q4_0, Q6_K and Q8_0 (4.5, 6.56 and 8.5 bits a weight, their
// group scales included), and any other text as Q4_K.
const GgmlType& weight_storage_type(std::string_view quantization);
// Bytes of the shape's weights at `quantization`: the file's own when it is
// of that quantization, else every parameter in weight_storage_type.
std::uint64_t weights_bytes_at(const ModelShape& shape, std::string_view quantization);

// GPU memory the model can use on this machine: the unified pool, or the
// summed memory of the primary GPU group; nothing without a GPU of known size.
std::optional<std::uint64_t> gpu_memory_bytes(const SystemProfile& system);
std::uint64_t system_memory_bytes(const SystemProfile& system);

struct ModelFigures {
  std::uint64_t context = 0;
  CacheType cache = CacheType::F16;
  RuntimeOptions runtime;
  std::array<std::uint64_t, 3> kv_bytes_per_token{};  // f16, q8_0, q4_0
  CacheFigures kv_cache;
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
// What the figures assume of the runtime, in words ("llama-server as `run`
// starts it: 4 slots sharing one cache, ...").
std::string runtime_assumption(const RuntimeOptions& runtime);

// The context a figure is worked out at when none is asked for: the trained
// context (4096 when the file gives none), capped by the program's cap.
std::uint64_t default_context(const ModelShape& shape, std::optional<std::uint32_t> cap);

ModelFigures work_out_figures(const ModelShape& shape, const SystemProfile& system,
                              std::uint64_t context, CacheType cache,
                              const RuntimeOptions& runtime = {});

}  // namespace vantor
