#pragma once
// The tensor element types of ggml (the library llama.cpp and Ollama run on)
// and the file types of GGUF files: how many bytes a tensor of each type takes,
// and the quantization name a file's `general.file_type` stands for. Used by
// the GGUF reader to size tensors and by the reports to name them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantor {

struct GgmlType {
  std::uint32_t id = 0;           // the number stored in a GGUF tensor descriptor
  std::string_view name;          // "Q4_K", "F16" ...
  std::uint32_t block_size = 0;   // elements per block (1 for plain types); 0: removed type
  std::uint32_t block_bytes = 0;  // bytes of one block
};

// The type with this id; nothing for an id ggml never had. Removed types are
// returned with block_size 0 (a file holding one cannot be sized).
const GgmlType* ggml_type(std::uint32_t id);

// The type with this name, compared without regard to ASCII case ("q4_k" is Q4_K).
const GgmlType* ggml_type_named(std::string_view name);

// Bytes of `elements` values of `type` stored whole blocks at a time (a last
// partial block takes a whole one); nothing for a removed type or on overflow.
std::optional<std::uint64_t> ggml_bytes(const GgmlType& type, std::uint64_t elements);

// The quantization name of a `general.file_type` value ("Q4_K_M" for 15);
// nothing for an unknown value.
std::optional<std::string_view> gguf_file_type_name(std::uint64_t file_type);

}  // namespace vantor
