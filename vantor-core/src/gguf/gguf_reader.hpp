#pragma once
// Reads the header of a GGUF file, the format llama.cpp and Ollama keep model
// weights in: the metadata (architecture, layer and head counts, tokenizer
// ...) and one descriptor per tensor (name, dimensions, type, offset). The
// tensor data itself is never read. Versions 2 and 3, little-endian.
//
// Headers come from disk, from Ollama's blob store and from the model hub, so
// nothing a header claims is trusted: every count and length is checked
// against the bytes that can exist before anything is read or kept, arrays
// nest at most kGgufMaxNesting deep, tensors must be aligned, inside the file
// and apart. Memory stays bounded whatever the header says: the bytes read are
// capped (GgufLimits), tokenizer-sized arrays are skipped rather than kept,
// and only short numeric arrays (per-layer head counts) and strings are held.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/result.hpp"

namespace vantor {

enum class GgufValueType : std::uint32_t {
  U8 = 0,
  I8 = 1,
  U16 = 2,
  I16 = 3,
  U32 = 4,
  I32 = 5,
  F32 = 6,
  Bool = 7,
  String = 8,
  Array = 9,
  U64 = 10,
  I64 = 11,
  F64 = 12,
};

inline constexpr std::uint32_t kGgufMaxNesting = 8;      // arrays of arrays, this deep at most
inline constexpr std::uint64_t kGgufKeptArray = 4096;    // longer numeric arrays are only counted
inline constexpr std::uint64_t kGgufKeptString = 65536;  // longer strings are only measured
inline constexpr std::uint64_t kGgufMaxTensors = 65536;
inline constexpr std::uint64_t kGgufMaxName = 256;  // bytes of a key or tensor name
inline constexpr std::uint64_t kGgufMaxKeys = 65536;
inline constexpr std::uint64_t kGgufKeptItems = 1 << 20;  // array values kept over all entries
// The largest header read. Real ones stay under 20 MB even with 256k-token
// vocabularies; the cap bounds what a hostile header can make anyone read.
inline constexpr std::uint64_t kGgufMaxHeaderBytes = std::uint64_t{64} << 20;

// One metadata entry. Scalars are held in `ints` (integers and booleans) or
// `floats` (one value); arrays keep their element type and count, and their
// values only when they are numbers and at most kGgufKeptArray of them.
struct GgufEntry {
  std::string key;
  GgufValueType type = GgufValueType::U8;
  GgufValueType element_type = GgufValueType::U8;  // arrays only
  std::uint64_t count = 0;                         // arrays: elements; strings: bytes
  std::string text;                                // strings of at most kGgufKeptString bytes
  std::vector<std::int64_t> ints;  // integer and boolean values (u64 above 2^63-1 saturate)
  std::vector<double> floats;      // float values
  bool kept = false;               // the values above are all there are
};

struct GgufTensor {
  std::string name;
  std::uint32_t n_dims = 0;
  std::array<std::uint64_t, 4> dims{1, 1, 1, 1};  // ggml order: dims[0] is the row length
  std::uint32_t type = 0;                         // ggml type id
  std::uint64_t offset = 0;                       // from the start of the data section
  std::uint64_t elements = 0;
  std::uint64_t bytes = 0;
};

// A model as the GGUF reader and Ollama's model information describe it: its
// metadata and tensors. From a file it also knows where the data begins.
struct GgufModel {
  std::uint32_t version = 0;
  std::uint64_t alignment = 32;
  std::vector<GgufEntry> metadata;
  std::vector<GgufTensor> tensors;
  std::uint64_t header_bytes = 0;  // bytes of the header (before the padding to the data)
  std::uint64_t data_offset = 0;   // where tensor data begins
  std::optional<std::uint64_t> file_size;

  const GgufEntry* find(std::string_view key) const;
  // An integer scalar that is not negative.
  std::optional<std::uint64_t> uint(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  // The values of an integer or boolean array, or of a scalar as one value;
  // nothing when absent, of another type or too long to have been kept.
  std::optional<std::vector<std::int64_t>> ints(std::string_view key) const;

  // Index of metadata keys, built by the reader (and by finish_index()).
  std::unordered_map<std::string, std::size_t> index;
  void finish_index();
};

// Where the reader takes its bytes from: one file, read front to back through
// a window, so a reader needs only the header's share of a 40 GB file or of a
// download, and a local file's header passes through a fixed-size buffer.
class GgufByteSource {
 public:
  virtual ~GgufByteSource() = default;
  // Makes the file's bytes [begin, end) readable through window(); bytes
  // before `begin` may be let go. False when they cannot be had.
  virtual bool request(std::uint64_t begin, std::uint64_t end) = 0;
  // The readable bytes, and the file offset of the first of them.
  virtual std::string_view window() const = 0;
  virtual std::uint64_t window_start() const = 0;
  // The size of the whole file, when known (bytes up to it can be skipped unread).
  virtual std::optional<std::uint64_t> file_size() const = 0;
  // Why request(_, end) failed, completing "... at byte N " ("runs past the end of the file (N
  // bytes)").
  virtual std::string shortfall(std::uint64_t end) const = 0;
};

// Bytes that are all in memory: a whole file, or the part of one that has
// arrived so far (`file_size` then gives the whole size when known).
class GgufMemorySource : public GgufByteSource {
 public:
  explicit GgufMemorySource(std::string_view bytes,
                            std::optional<std::uint64_t> file_size = std::nullopt,
                            bool partial = false)
      : bytes_(bytes), file_size_(file_size), partial_(partial) {}
  bool request(std::uint64_t begin, std::uint64_t end) override;
  std::string_view window() const override { return bytes_; }
  std::uint64_t window_start() const override { return 0; }
  std::optional<std::uint64_t> file_size() const override { return file_size_; }
  std::string shortfall(std::uint64_t end) const override;
  // Whether a request went past the bytes held (more might complete the
  // header), and the furthest end asked for.
  bool ran_out() const { return ran_out_; }
  std::uint64_t wanted() const { return wanted_; }

 private:
  std::string_view bytes_;
  std::optional<std::uint64_t> file_size_;
  bool partial_;
  bool ran_out_ = false;
  std::uint64_t wanted_ = 0;
};

// Reads the header, refusing anything inconsistent with a message that says
// what and where ("GGUF header: ..."). Tensor extents are checked against the
// file size when the source knows it.
Result<GgufModel> read_gguf(GgufByteSource& source);

// The same over bytes in memory.
Result<GgufModel> parse_gguf(std::string_view bytes,
                             std::optional<std::uint64_t> file_size = std::nullopt);

// A sized tensor descriptor with these dimensions (ggml order) and ggml type
// id; an error for an unknown or removed type, more than 4 dimensions, rows
// that are not whole blocks of the type or more than 2^63 values.
Result<GgufTensor> make_gguf_tensor(std::string name, const std::vector<std::uint64_t>& dims,
                                    std::uint64_t type, std::uint64_t offset);

}  // namespace vantor
