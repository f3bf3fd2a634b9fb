#include "gguf/ggml_types.hpp"

#include <array>

namespace vantor {
namespace {

// Every type id ggml has assigned. Block sizes and bytes per block are those
// of ggml's public block layouts (ggml-common.h: one struct per quantized
// type, `d`/`dmin` scales are 2-byte halves unless noted); the layout behind
// each size is given beside it. A plain type is a "block" of one value.
constexpr std::array<GgmlType, 40> kTypes = {{
    {0, "F32", 1, 4},
    {1, "F16", 1, 2},
    {2, "Q4_0", 32, 18},       // d + 16 bytes of 4-bit values
    {3, "Q4_1", 32, 20},       // d, m + 16 bytes
    {4, "Q4_2", 0, 0},         // removed from ggml before GGUF existed
    {5, "Q4_3", 0, 0},         // removed likewise
    {6, "Q5_0", 32, 22},       // d + 4 bytes of high bits + 16 bytes
    {7, "Q5_1", 32, 24},       // d, m + 4 + 16
    {8, "Q8_0", 32, 34},       // d + 32 bytes
    {9, "Q8_1", 32, 36},       // d, s + 32 bytes
    {10, "Q2_K", 256, 84},     // 16 scale bytes + 64 bytes of 2-bit values + d, dmin
    {11, "Q3_K", 256, 110},    // 32 bytes high mask + 64 + 12 scale bytes + d
    {12, "Q4_K", 256, 144},    // d, dmin + 12 scale bytes + 128
    {13, "Q5_K", 256, 176},    // d, dmin + 12 + 32 bytes high bits + 128
    {14, "Q6_K", 256, 210},    // 128 low bits + 64 high bits + 16 scales + d
    {15, "Q8_K", 256, 292},    // 4-byte float d + 256 + 16 two-byte block sums
    {16, "IQ2_XXS", 256, 66},  // d + 32 two-byte groups
    {17, "IQ2_XS", 256, 74},   // d + 32 two-byte groups + 8 scale bytes
    {18, "IQ3_XXS", 256, 98},  // d + 96 bytes
    {19, "IQ1_S", 256, 50},    // d + 32 bytes + 8 two-byte high parts
    {20, "IQ4_NL", 32, 18},    // d + 16 bytes
    {21, "IQ3_S", 256, 110},   // d + 64 + 8 high bits + 32 signs + 4 scales
    {22, "IQ2_S", 256, 82},    // d + 64 + 8 high bits + 8 scales
    {23, "IQ4_XS", 256, 136},  // d + 2-byte high scales + 4 low scales + 128
    {24, "I8", 1, 1},
    {25, "I16", 1, 2},
    {26, "I32", 1, 4},
    {27, "I64", 1, 8},
    {28, "F64", 1, 8},
    {29, "IQ1_M", 256, 56},  // 32 + 16 high bits + 8 scale bytes (scale kept in them)
    {30, "BF16", 1, 2},
    // The interleaved Q4_0 and IQ4_NL layouts: written by llama.cpp for a while in
    // late 2024, then dropped from files again. Sized as the blocks they regroup.
    {31, "Q4_0_4_4", 32, 18},
    {32, "Q4_0_4_8", 32, 18},
    {33, "Q4_0_8_8", 32, 18},
    {34, "TQ1_0", 256, 54},  // 48 bytes of base-3 digits + 4 + d
    {35, "TQ2_0", 256, 66},  // 64 bytes of 2-bit values + d
    {36, "IQ4_NL_4_4", 32, 18},
    {37, "IQ4_NL_4_8", 32, 18},
    {38, "IQ4_NL_8_8", 32, 18},
    {39, "MXFP4", 32, 17},  // one shared 8-bit exponent + 16 bytes of 4-bit values
}};

bool same_ascii_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// llama.cpp's file types (`general.file_type`), by value; empty for values
// that were never used or were removed.
constexpr std::array<std::string_view, 39> kFileTypes = {
    "F32",    "F16",      "Q4_0",     "Q4_1",     "Q4_1_SOME_F16", "",       "",         "Q8_0",
    "Q5_0",   "Q5_1",     "Q2_K",     "Q3_K_S",   "Q3_K_M",        "Q3_K_L", "Q4_K_S",   "Q4_K_M",
    "Q5_K_S", "Q5_K_M",   "Q6_K",     "IQ2_XXS",  "IQ2_XS",        "Q2_K_S", "IQ3_XS",   "IQ3_XXS",
    "IQ1_S",  "IQ4_NL",   "IQ3_S",    "IQ3_M",    "IQ2_S",         "IQ2_M",  "IQ4_XS",   "IQ1_M",
    "BF16",   "Q4_0_4_4", "Q4_0_4_8", "Q4_0_8_8", "TQ1_0",         "TQ2_0",  "MXFP4_MOE"};

}  // namespace

const GgmlType* ggml_type(std::uint32_t id) {
  if (id >= kTypes.size()) return nullptr;
  return &kTypes[id];
}

const GgmlType* ggml_type_named(std::string_view name) {
  for (const auto& t : kTypes)
    if (same_ascii_case_blind(t.name, name)) return &t;
  return nullptr;
}

std::optional<std::uint64_t> ggml_bytes(const GgmlType& type, std::uint64_t elements) {
  if (type.block_size == 0) return std::nullopt;
  std::uint64_t blocks = elements / type.block_size + (elements % type.block_size ? 1 : 0);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(blocks, std::uint64_t{type.block_bytes}, &bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string_view> gguf_file_type_name(std::uint64_t file_type) {
  if (file_type >= kFileTypes.size() || kFileTypes[file_type].empty()) return std::nullopt;
  return kFileTypes[file_type];
}

}  // namespace vantor
