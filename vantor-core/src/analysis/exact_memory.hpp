#pragma once
// What `--exact` asks of an analysis: wherever a model's architecture is
// known, its memory is the weights, key-value cache and compute buffer the
// GGUF memory figures work out (the functions `inspect` uses), at the
// context in force and the quantization the analysis weighs, in place of the
// catalog estimate. The architecture is the GGUF header of the model's
// installed file when there is one, else the catalog entry's fields.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gguf/memory_figures.hpp"
#include "gguf/model_shape.hpp"
#include "models/catalog.hpp"

namespace vantor {

enum class MemoryBasis { Estimate, Exact };

// "exact", "estimate".
std::string_view memory_basis_name(MemoryBasis basis);

struct ExactMemory {
  // Shapes read from the headers of installed files, by catalog model name.
  std::map<std::string, ModelShape, std::less<>> installed;
};

// The shape the model's exact figures rest on: its installed file's, else
// the catalog's; nothing when neither is known.
std::optional<ModelShape> exact_shape(const CatalogModel& model, const ExactMemory& exact);

// The exact figures of one model at one quantization and context, as
// llama-server is started by `run` (an f16 cache, the default runtime).
struct ExactFigures {
  std::uint64_t weights_bytes = 0;
  std::uint64_t kv_cache_bytes = 0;
  std::uint64_t compute_buffer_bytes = 0;
  std::uint64_t total() const;  // saturating
};
ExactFigures exact_figures(const ModelShape& shape, std::string_view quantization,
                           std::uint64_t context);

// The longest context, at most the shape's trained one, at which `fixed`
// bytes of weights beside the cache and compute buffer fit `budget` bytes;
// 0 when not even one token does.
std::uint64_t longest_fitting_context(const ModelShape& shape, std::uint64_t fixed,
                                      std::uint64_t budget);

// Bytes of a size in GB (2^30 bytes), rounded; 0 for what is not a positive number.
std::uint64_t gb_to_bytes(double gb);
double bytes_to_gb(std::uint64_t bytes);

}  // namespace vantor
