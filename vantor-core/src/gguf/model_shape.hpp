#pragma once
// What a model's memory depends on, worked out from its GGUF metadata and
// tensor descriptors: the weights (counted tensor by tensor), the attention
// layout that sizes the key-value cache (heads, key/value heads and head
// sizes per layer, sliding-window layers, a compressed latent cache), the
// trained context and the experts. Used by the memory figures and reported
// by `inspect` and `info`.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gguf/gguf_reader.hpp"
#include "models/catalog.hpp"
#include "models/entry_builder.hpp"
#include "util/result.hpp"

namespace vantor {

inline constexpr std::uint32_t kMaxModelLayers = 4096;

struct TypeBytes {
  std::string type;  // ggml type name ("Q4_K")
  std::uint64_t bytes = 0;
  std::uint64_t tensors = 0;
};

struct ModelShape {
  std::string architecture;
  std::optional<std::string> name;          // general.name
  std::optional<std::string> quantization;  // general.file_type as a name ("Q4_K_M")
  std::uint64_t parameters = 0;             // elements of all tensors
  std::uint64_t weights_bytes = 0;
  std::vector<TypeBytes> weights_by_type;  // most bytes first
  std::uint64_t tensor_count = 0;

  std::uint32_t layers = 0;
  std::vector<std::uint32_t> heads;     // attention heads, per layer
  std::vector<std::uint32_t> kv_heads;  // key/value heads, per layer (0: no attention cache)
  std::uint32_t key_length = 0;         // elements of one head's key
  std::uint32_t value_length = 0;
  // Multi-head latent attention (DeepSeek V2/V3 and kin): the cache keeps one
  // compressed vector of this many elements per token and layer instead.
  std::optional<std::uint32_t> latent_width;
  std::optional<std::uint32_t> sliding_window;  // tokens
  std::vector<bool> sliding_layers;             // per layer: uses the window
  bool chunked_window = false;  // the window is a chunk of fixed bounds (Llama 4), sized alike
  // Per layer: keeps a cache of its own. False for layers without key/value
  // heads, recurrent layers, layers that read an earlier layer's cache and
  // next-token prediction layers the main model never attends to.
  std::vector<bool> cache_layers;
  std::uint64_t context_trained = 0;
  std::optional<std::uint32_t> experts;
  std::optional<std::uint32_t> experts_used;
  std::uint64_t embedding_length = 0;
  std::uint64_t vocab_size = 0;
  // The widest feed-forward a token goes through in one layer: a dense
  // layer's width, or the experts used x their width plus a shared expert.
  std::uint64_t feed_forward_length = 0;

  std::vector<std::uint64_t> layer_weights_bytes;  // tensors "blk.N.*" of layer N
  // The weights outside the layers, where llama.cpp keeps them when it
  // spreads the layers over devices: the input tensors (token and position
  // embeddings) stay in the host's memory, the output tensors go with the
  // last layer. A model without an output matrix of its own reads the token
  // embedding there, and llama.cpp loads a second copy of it: that copy is
  // counted here too, so these two with the layers exceed weights_bytes.
  std::uint64_t input_weights_bytes = 0;
  std::uint64_t output_weights_bytes = 0;
  // Rules applied where the file leaves a choice, in words for the reports.
  std::vector<std::string> notes;

  std::uint32_t sliding_layer_count() const;
  std::uint32_t cache_layer_count() const;
  bool uniform_heads() const;
  bool uniform_kv_heads() const;
};

// The shape of the model a header describes; an error when the header lacks
// what the cache size needs (architecture, layer count) or gives implausible
// values (more than kMaxModelLayers layers, per-layer arrays of another length).
Result<ModelShape> model_shape(const GgufModel& model);

// The shape a catalog entry's architecture fields describe, so that the
// memory figures can be worked out for a model that is not installed: its
// layers, key/value heads and head size (the same for keys and values), the
// window and which layers use it, the parameters (for the weights at a
// quantization, weights_bytes_at) and the trained context (the entry's
// context). The catalog gives no vocabulary or layer widths: the compute
// buffer counts the attention masks only. Nothing when the entry lacks
// layers, key/value heads or head size.
std::optional<ModelShape> catalog_shape(const CatalogModel& model);

// What a catalog entry takes from a GGUF header, for a repository without a
// config.json: the total parameters, trained context, layers, key/value heads
// and head size (when every layer has the same), the window (when every layer
// slides) and the experts. Active parameters are not in a header.
ModelConfigFacts catalog_facts_of(const ModelShape& shape);

}  // namespace vantor
