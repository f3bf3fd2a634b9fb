/*
 * Computes, in bytes, what a model of a given shape needs under llama.cpp and how much of it fits
 * a machine. cells_at turns a context and the runtime options into cache cells, the per-layer
 * helpers turn cells into bytes, and the cache, compute buffer and weights add up in memory_bytes.
 * max_context and gpu_layers work backwards from a byte budget with those same sums, the split
 * functions redo them for one device's range of layers, and work_out_figures gathers the
 * single-machine results. Sums and products go through saturating helpers, so a huge input yields
 * a huge figure instead of a small wrapped one.
 */
#include "gguf/memory_figures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "gguf/ggml_types.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

// Saturates at UINT64_MAX. Once a term has saturated, later additions keep it there, so an
// overflowing total still compares as too large for a smaller budget.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Saturates like add, but a zero factor still gives 0, even against a saturated one.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// The numbers are ggml's own type ids: 8 is Q8_0, 2 is Q4_0 and 1 is F16. The lookup result is
// dereferenced unchecked, so these ids must stay in the type table.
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

// A size ggml_bytes cannot give becomes UINT64_MAX, which reads as not fitting rather than as
// free. For example, 1024 values in q8_0 are 32 blocks of 34 bytes, 1088 in all.
std::uint64_t row_bytes(CacheType t, std::uint64_t values) {
  return ggml_bytes(storage(t), values).value_or(UINT64_MAX);
}

// Rounds up to a multiple of `to`, which must not be 0: 8193 padded to 256 gives 8448. Near the
// top of the range the addition would wrap, so the largest representable multiple is returned
// instead.
std::uint64_t pad(std::uint64_t n, std::uint64_t to) {
  return n > UINT64_MAX - to ? UINT64_MAX / to * to : (n + to - 1) / to * to;
}

// The window is tested first, so sliding_layers is indexed only for models that have one.
bool sliding(const ModelShape& s, std::uint32_t l) {
  return s.sliding_window && s.sliding_layers[l];
}

// Values of one cell's keys and values in layer `l`; the values of every
// layer take the widest layer's size where they are stored transposed
// (without flash attention).
std::uint64_t key_values(const ModelShape& s, std::uint32_t l) {
  if (s.latent_width) return *s.latent_width;
  return mul(s.kv_heads[l], s.key_length);
}
std::uint64_t value_values(const ModelShape& s, std::uint32_t l, const RuntimeOptions& r) {
  // The compressed vector is already counted under the keys, so latent layers add nothing here,
  // whatever the flash attention setting.
  if (s.latent_width) return 0;
  if (r.flash_attn) return mul(s.kv_heads[l], s.value_length);
  // Layers without a cache are left out, so a wide layer that stores nothing does not inflate the
  // others.
  std::uint64_t widest = 0;
  for (std::uint32_t i = 0; i < s.layers; ++i)
    if (s.cache_layers[i]) widest = std::max(widest, mul(s.kv_heads[i], s.value_length));
  return widest;
}

bool quantized(CacheType t) { return t != CacheType::F16; }

// The f32 rotation matrices one layer of a quantized cache keeps (keys, values).
std::uint64_t rotation_bytes(const ModelShape& s, CacheType t) {
  if (!quantized(t)) return 0;
  const std::uint64_t head_k = s.latent_width ? *s.latent_width : s.key_length;
  std::uint64_t bytes = 0;
  // Finds the largest power-of-two multiple of 64 that divides the head size: 128 gives a 128 x
  // 128 matrix of 65536 bytes, 192 stays at 64 x 64 with 16384. The check for a positive size
  // matters, since 0 is divisible by everything and the doubling loop would not stop properly.
  if (head_k > 0 && head_k % 64 == 0) {
    std::uint64_t n = 64;
    while (head_k % (2 * n) == 0) n *= 2;
    bytes += n * n * 4;
  }
  if (!s.latent_width && s.value_length > 0 && s.value_length % 64 == 0) bytes += 64 * 64 * 4;
  return bytes;
}

// Cell counts are for one stream; multiply by `streams` for the whole cache. Masks cover one
// stream only, which is why the two are kept apart.
struct Cells {
  std::uint64_t full = 0;    // per stream
  std::uint64_t window = 0;  // per stream
  std::uint64_t streams = 1;
};

// A context of 10000 is first padded to 10240. Four unified slots share those 10240 cells in one
// stream; four separate caches get 2560 each in four streams. Zero slots or zero context count as
// 1, which also keeps the division valid.
Cells cells_at(const ModelShape& s, std::uint64_t context, const RuntimeOptions& r) {
  Cells c;
  const std::uint64_t slots = std::max<std::uint64_t>(r.slots, 1);
  const std::uint64_t n_ctx = pad(std::max<std::uint64_t>(context, 1), kCachePadding);
  c.streams = r.unified ? 1 : slots;
  c.full = r.unified ? n_ctx : pad(std::max<std::uint64_t>(n_ctx / slots, 1), kCachePadding);
  // With a window of 4096, a micro-batch of 512 and four unified slots, 4 x 4096 + 512 = 16896
  // cells are wanted, while a separate cache wants 4608. The minimum keeps the window from
  // exceeding the full cache at short contexts.
  if (s.sliding_window) {
    const std::uint64_t wanted =
        add(mul(*s.sliding_window, r.unified ? slots : 1), std::max<std::uint64_t>(r.ubatch, 1));
    c.window = r.swa_full ? c.full : pad(std::min(c.full, wanted), kCachePadding);
  }
  return c;
}

std::uint64_t layer_cells(const ModelShape& s, std::uint32_t l, const Cells& c) {
  return mul(sliding(s, l) ? c.window : c.full, c.streams);
}

// Cache bytes of layer `l`: its keys, values and rotation matrices.
std::uint64_t layer_cache_bytes(const ModelShape& s, CacheType t, std::uint32_t l, const Cells& c,
                                const RuntimeOptions& r) {
  // Returns before any size is worked out, because key_values would count heads even for a layer
  // that stores nothing, and a quantized type would add its matrices.
  if (!s.cache_layers[l]) return 0;
  const std::uint64_t cells = layer_cells(s, l, c);
  return add(add(mul(cells, row_bytes(t, key_values(s, l))),
                 mul(cells, row_bytes(t, value_values(s, l, r)))),
             rotation_bytes(s, t));
}

std::uint64_t bytes_of_gb(std::optional<double> gb) {
  // An unknown, infinite, NaN or non-positive size counts as no memory at all.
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

// Matches the exact lower-case names from cache_type_name, so "Q8_0" is not accepted.
std::optional<CacheType> parse_cache_type(std::string_view text) {
  for (CacheType t : kCacheTypes)
    if (cache_type_name(t) == text) return t;
  return std::nullopt;
}

std::uint64_t CacheFigures::total() const { return add(add(k_bytes, v_bytes), rotation_bytes); }

std::uint64_t kv_bytes_per_token(const ModelShape& s, CacheType type) {
  std::uint64_t total = 0;
  // Default options have flash attention on, so each layer counts its own value width. Rotation
  // matrices are left out because they do not grow with tokens. With 32 layers, 8 key/value heads
  // and key and value sizes of 128, f16 gives 32 x 4096 = 131072 bytes.
  const RuntimeOptions flash;
  for (std::uint32_t l = 0; l < s.layers; ++l)
    if (s.cache_layers[l])
      total = add(total, add(row_bytes(type, key_values(s, l)),
                             row_bytes(type, value_values(s, l, flash))));
  return total;
}

CacheFigures kv_cache_figures(const ModelShape& s, CacheType type, std::uint64_t context,
                              const RuntimeOptions& r) {
  CacheFigures f;
  const Cells c = cells_at(s, context, r);
  // A cell count stays 0 unless some layer uses that kind of cache. compute_buffer_bytes relies on
  // this to decide which masks to count.
  bool any_full = false, any_window = false;
  for (std::uint32_t l = 0; l < s.layers; ++l) {
    if (!s.cache_layers[l]) continue;
    (sliding(s, l) ? any_window : any_full) = true;
    const std::uint64_t cells = layer_cells(s, l, c);
    f.k_bytes = add(f.k_bytes, mul(cells, row_bytes(type, key_values(s, l))));
    f.v_bytes = add(f.v_bytes, mul(cells, row_bytes(type, value_values(s, l, r))));
    f.rotation_bytes = add(f.rotation_bytes, rotation_bytes(s, type));
  }
  if (any_full) f.cells = mul(c.full, c.streams);
  if (any_window) f.swa_cells = mul(c.window, c.streams);
  return f;
}

std::uint64_t kv_cache_bytes(const ModelShape& s, CacheType type, std::uint64_t context,
                             const RuntimeOptions& r) {
  return kv_cache_figures(s, type, context, r).total();
}

std::uint64_t compute_buffer_bytes(const ModelShape& s, CacheType type, std::uint64_t context,
                                   const RuntimeOptions& r) {
  const CacheFigures f = kv_cache_figures(s, type, context, r);
  const Cells c = cells_at(s, context, r);
  const std::uint64_t ubatch = std::max<std::uint64_t>(r.ubatch, 1);
  // For a vocabulary of 128256, an embedding of 4096 and a feed-forward of 14336 this is 4 x
  // 169216 = 676864 bytes a token. With a mask over 8192 cells (16384 bytes) and 512 tokens, the
  // buffer comes to 354942976 bytes.
  const std::uint64_t activations =
      mul(4, add(add(s.vocab_size, mul(3, s.embedding_length)), mul(2, s.feed_forward_length)));
  // One mask per cache, over one slot's cells of it.
  const std::uint64_t masks = mul(2, add(f.cells > 0 ? c.full : 0, f.swa_cells > 0 ? c.window : 0));
  std::uint64_t total = mul(ubatch, add(activations, masks));
  if (!r.flash_attn) {
    // An empty head list has no maximum to dereference, so it counts as 0 heads. With 32 heads,
    // 8192 cells and 512 tokens the scores add 671088640 bytes.
    const std::uint32_t heads =
        s.heads.empty() ? 0 : *std::max_element(s.heads.begin(), s.heads.end());
    total = add(total, mul(mul(ubatch, heads), mul(c.full, 5)));
  }
  return total;
}

std::uint64_t memory_bytes(const ModelShape& s, CacheType type, std::uint64_t context,
                           const RuntimeOptions& r) {
  return add(add(s.weights_bytes, kv_cache_bytes(s, type, context, r)),
             compute_buffer_bytes(s, type, context, r));
}

std::uint64_t max_context(const ModelShape& s, CacheType type, std::uint64_t budget,
                          const RuntimeOptions& r) {
  // Establishes what the search depends on: `lo` always fits. The bisection also needs
  // memory_bytes never to fall as the context grows, so any change to the sums must keep that.
  if (memory_bytes(s, type, 1, r) > budget) return 0;
  std::uint64_t lo = 1;  // fits
  std::uint64_t hi = s.context_trained > 0 ? s.context_trained : UINT32_MAX;
  while (lo < hi) {
    // Rounds up so that `lo = mid` always advances; with lo 5 and hi 6, rounding down would give 5
    // forever. Because cells grow in steps of 256, the answer is a multiple of 256 or the upper
    // bound itself.
    const std::uint64_t mid = lo + (hi - lo + 1) / 2;
    if (memory_bytes(s, type, mid, r) <= budget)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

std::uint32_t gpu_layers(const ModelShape& s, CacheType type, std::uint64_t context,
                         std::uint64_t gpu, const RuntimeOptions& r) {
  if (memory_bytes(s, type, context, r) <= gpu) return s.layers;
  const Cells c = cells_at(s, context, r);
  // The compute buffer is charged first, so a GPU too small for it gets no layers.
  std::uint64_t used = compute_buffer_bytes(s, type, context, r);
  std::uint32_t n = 0;
  // The test happens before the decrement, so the unsigned index visits the last layer down to 0
  // without wrapping. The loop stops at the first layer that does not fit, which keeps the
  // offloaded layers one unbroken run at the end; a smaller layer before it is not tried.
  for (std::uint32_t l = s.layers; l-- > 0;) {
    used = add(used, add(s.layer_weights_bytes[l], layer_cache_bytes(s, type, l, c, r)));
    if (used > gpu) break;
    ++n;
  }
  return n;
}

namespace {

// The bytes a split part receives per micro-batch from other devices, and
// its working set (see the header).
struct SplitInputs {
  std::uint64_t received = 0;
  std::uint64_t working = 0;
};

// Mask, row indices and row ids of each kind of cache among layers [first, end).
std::uint64_t cache_inputs(const ModelShape& s, std::uint32_t first, std::uint32_t end,
                           const Cells& c, std::uint64_t tokens) {
  // Each kind of cache is counted once, however many layers in the range use it. For 512 tokens
  // over 8192 cells that is 8388608 bytes of mask, 8192 of indices and 131072 of row ids.
  bool full = false, window = false;
  for (std::uint32_t l = first; l < end && l < s.layers; ++l)
    if (s.cache_layers[l]) (sliding(s, l) ? window : full) = true;
  std::uint64_t bytes = 0;
  for (auto [present, cells] : {std::pair{full, c.full}, std::pair{window, c.window}})
    if (present)
      bytes = add(bytes, add(mul(mul(cells, tokens), 2), add(mul(tokens, 16), mul(cells, 16))));
  return bytes;
}

// Uses the attention heads, not the key/value heads, so 32 heads of 128 give 4096 even when fewer
// key/value heads are cached.
std::uint64_t widest_query(const ModelShape& s) {
  std::uint64_t heads = s.heads.empty() ? 0 : *std::max_element(s.heads.begin(), s.heads.end());
  return mul(heads, s.latent_width ? *s.latent_width : s.key_length);
}

}  // namespace

// Adds up to kv_cache_bytes for the same arguments, since both use the same per-layer terms.
std::vector<std::uint64_t> kv_cache_bytes_by_layer(const ModelShape& s, CacheType type,
                                                   std::uint64_t context, const RuntimeOptions& r) {
  const Cells c = cells_at(s, context, r);
  std::vector<std::uint64_t> out(s.layers, 0);
  for (std::uint32_t l = 0; l < s.layers; ++l) out[l] = layer_cache_bytes(s, type, l, c, r);
  return out;
}

// An end past the last layer is cut off. Parts must not overlap, or the shared layers are counted
// twice.
std::uint64_t split_weights_bytes(const ModelShape& s, const SplitPart& part) {
  std::uint64_t bytes = part.output ? s.output_weights_bytes : 0;
  for (std::uint32_t l = part.first_layer; l < part.end_layer && l < s.layers; ++l)
    bytes = add(bytes, s.layer_weights_bytes[l]);
  return bytes;
}

std::uint64_t split_compute_bytes(const ModelShape& s, std::uint64_t context, const SplitPart& part,
                                  bool pipelined, const RuntimeOptions& r) {
  // A part without layers costs nothing unless it holds the output, which still needs its
  // activations and logits.
  if (part.end_layer <= part.first_layer && !part.output) return 0;
  const Cells c = cells_at(s, context, r);
  // A micro-batch cannot hold more tokens than the cache has cells: at a context of 256, the
  // default of 512 becomes 256.
  const std::uint64_t tokens = std::min(std::max<std::uint64_t>(r.ubatch, 1), c.full);
  const std::uint64_t slots = std::max<std::uint64_t>(r.slots, 1);
  const std::uint64_t activation = mul(mul(tokens, s.embedding_length), 4);
  // The second condition keeps an empty part starting at layer 0, one with only the output, from
  // being charged as the first device.
  const bool first = part.first_layer == 0 && part.end_layer > 0;
  SplitInputs in;
  in.received = first ? add(mul(3, activation), mul(tokens, 8)) : activation;
  in.received = add(in.received, mul(tokens, 4));
  in.received = add(in.received, cache_inputs(s, part.first_layer, part.end_layer, c, tokens));
  if (part.output) in.received = add(in.received, mul(slots, 4));
  // The larger of attention and feed-forward sets the size, as the two are not added. With an
  // embedding and query width of 4096, the first device needs 20480 for attention against 4 x
  // 14336 = 57344 for feed-forward, so 512 tokens take 117440512 bytes.
  const std::uint64_t attention =
      add(mul(2, s.embedding_length), add(mul(2, widest_query(s)), first ? s.embedding_length : 0));
  const std::uint64_t widths =
      part.end_layer > part.first_layer ? std::max(attention, mul(4, s.feed_forward_length)) : 0;
  in.working = mul(mul(tokens, 4), widths);
  if (part.output) in.working = add(in.working, mul(mul(slots, 4), s.vocab_size));
  if (!r.flash_attn && part.end_layer > part.first_layer) {
    const std::uint32_t heads =
        s.heads.empty() ? 0 : *std::max_element(s.heads.begin(), s.heads.end());
    in.working = add(in.working, mul(mul(tokens, heads), mul(c.full, 5)));
  }
  // Only received tensors are multiplied by the pipeline copies; the working set is counted once.
  return add(mul(pipelined ? kPipelineCopies : 1, in.received), in.working);
}

std::uint64_t split_host_compute_bytes(const ModelShape& s, std::uint64_t context, bool pipelined,
                                       const RuntimeOptions& r) {
  const Cells c = cells_at(s, context, r);
  const std::uint64_t tokens = std::min(std::max<std::uint64_t>(r.ubatch, 1), c.full);
  const std::uint64_t slots = std::max<std::uint64_t>(r.slots, 1);
  // Two activations. They are counted among the copied inputs and once more in the result, so a
  // pipelined run holds them five times.
  const std::uint64_t activations = mul(mul(mul(tokens, s.embedding_length), 4), 2);
  std::uint64_t inputs = add(activations, mul(tokens, 8 + 8 + 4));
  inputs = add(inputs, cache_inputs(s, 0, s.layers, c, tokens));
  inputs = add(inputs, mul(slots, 4));
  return add(mul(pipelined ? kPipelineCopies : 1, inputs), activations);
}

std::uint64_t logits_buffer_bytes(const ModelShape& s, const RuntimeOptions& r) {
  return mul(mul(std::max<std::uint64_t>(r.slots, 1), s.vocab_size), 4);
}

const GgmlType& weight_storage_type(std::string_view q) {
  // Exact type names come first, so a mix suffix is cut only from names the table does not know.
  // Entries with a block size of 0 are passed over.
  if (const GgmlType* t = ggml_type_named(q); t && t->block_size > 0) return *t;
  // A mix is named for its main type and a size letter: Q4_K_M, Q6_K_L, IQ3_M.
  if (q.size() > 2 && q[q.size() - 2] == '_') {
    // Q4_K_M is looked up as Q4_K. IQ3_M leaves IQ3, and if that is no usable type, IQ3_S is
    // tried.
    const std::string_view main = q.substr(0, q.size() - 2);
    if (const GgmlType* t = ggml_type_named(main); t && t->block_size > 0) return *t;
    if (const GgmlType* t = ggml_type_named(std::string(main) + "_S"); t && t->block_size > 0)
      return *t;
  }
  const std::string lower = to_lower(q);
  // Checked from wide to narrow, so a text naming both 8 and 4 bits is counted at 8.
  if (contains(lower, "8bit") || contains(lower, "int8")) return *ggml_type(8);
  if (contains(lower, "6bit")) return *ggml_type(14);
  if (contains(lower, "4bit") || contains(lower, "int4")) return *ggml_type(2);
  return *ggml_type(12);
}

std::uint64_t weights_bytes_at(const ModelShape& s, std::string_view q) {
  // The comparison is exact, and a recorded size of 0 falls through to the estimate from the
  // parameter count.
  if (s.quantization && *s.quantization == q && s.weights_bytes > 0) return s.weights_bytes;
  return ggml_bytes(weight_storage_type(q), s.parameters).value_or(UINT64_MAX);
}

// An empty result means no GPU or one of unknown size, which is different from 0 bytes. Unified
// memory is read as one pool instead of a sum over cards.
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

// The numbers in these sentences are plain text for the default options, such as 512 for the
// micro-batch, and must be edited by hand when the formulas change.
std::vector<std::string> figure_rules() {
  return {
      "cells: the context rounded up to 256 (per slot, with a cache per slot); a sliding-window "
      "layer keeps min(cells, window x slots sharing the cache + 512), rounded up to 256 (every "
      "cell with --swa-full)",
      "cache per cell and layer that keeps one: key/value heads x (key + value size) values at 2 "
      "bytes (f16), 34 bytes per 32 (q8_0) or 18 per 32 (q4_0); latent-attention layers one "
      "compressed vector; layers that share an earlier layer's cache and recurrent layers "
      "(whose fixed state is not counted) none; a quantized cache adds f32 rotation matrices "
      "per layer (64 x 64 or larger for keys, 64 x 64 for values) when head sizes are multiples "
      "of 64",
      "compute buffer: 512 tokens x (4 bytes x (vocabulary + 3 x embedding + 2 x widest "
      "feed-forward) + 2 bytes x a slot's cells of each cache), one f32 batch and its f16 "
      "attention masks; without flash attention 5 bytes per attention score of one layer "
      "(512 x heads x cells) on top",
      "memory = weights + cache + compute buffer; GPU layers are offloaded from the last layer "
      "down, beside the compute buffer",
  };
}

std::string runtime_assumption(const RuntimeOptions& r) {
  const RuntimeOptions server;
  // Compares every field of RuntimeOptions. A new field has to be added here, or a changed setting
  // would still be described as the `run` default.
  const bool as_run = r.slots == server.slots && r.unified == server.unified &&
                      r.swa_full == server.swa_full && r.flash_attn == server.flash_attn &&
                      r.ubatch == server.ubatch;
  std::string slots = r.unified ? fmt::format("{} slots sharing one cache", r.slots)
                                : fmt::format("{} slots with a cache each", r.slots);
  if (r.slots == 1) slots = "1 slot";
  return fmt::format("{}: {}, flash attention {}, micro-batch {}{}",
                     as_run ? "llama-server as `run` starts it" : "llama.cpp started with", slots,
                     r.flash_attn ? "on" : "off", r.ubatch,
                     r.swa_full ? ", full-size sliding-window cache" : "");
}

std::uint64_t default_context(const ModelShape& shape, std::optional<std::uint32_t> cap) {
  std::uint64_t context = shape.context_trained > 0 ? shape.context_trained : 4096;
  // The cap also applies to the 4096 fallback, so a cap of 2048 gives 2048.
  if (cap) context = std::min<std::uint64_t>(context, *cap);
  return context;
}

ModelFigures work_out_figures(const ModelShape& shape, const SystemProfile& system,
                              std::uint64_t context, CacheType cache,
                              const RuntimeOptions& runtime) {
  ModelFigures f;
  f.context = context;
  f.cache = cache;
  f.runtime = runtime;
  // Entry i belongs to kCacheTypes[i], and the array in ModelFigures has a fixed length of 3, so a
  // new cache type means changing both.
  for (std::size_t i = 0; i < kCacheTypes.size(); ++i)
    f.kv_bytes_per_token[i] = kv_bytes_per_token(shape, kCacheTypes[i]);
  f.kv_cache = kv_cache_figures(shape, cache, context, runtime);
  f.kv_cache_bytes = f.kv_cache.total();
  f.compute_buffer_bytes = compute_buffer_bytes(shape, cache, context, runtime);
  // Repeats the memory_bytes sum from parts already at hand. The two must stay equal, because the
  // context and layer limits below are worked out with memory_bytes.
  f.memory_bytes = add(add(shape.weights_bytes, f.kv_cache_bytes), f.compute_buffer_bytes);
  f.gpu_memory_bytes = gpu_memory_bytes(system);
  f.system_memory_bytes = system_memory_bytes(system);
  // Without a known GPU size both GPU figures stay 0, so readers need gpu_memory_bytes to tell "no
  // GPU" from "nothing fits".
  if (f.gpu_memory_bytes) {
    f.max_context_gpu = max_context(shape, cache, *f.gpu_memory_bytes, runtime);
    f.gpu_layers = gpu_layers(shape, cache, context, *f.gpu_memory_bytes, runtime);
  }
  f.max_context_memory = max_context(shape, cache, f.system_memory_bytes, runtime);
  return f;
}

}  // namespace vantor
