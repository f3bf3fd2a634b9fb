#include "gguf/ggml_types.hpp"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Each type's size in bits per weight as the quantization's own description
// states it (llama.cpp's quantize tool and the pull requests that added them),
// an independent statement of block size x bytes.
struct Bpw {
  const char* name;
  std::uint32_t block;
  double bits_per_weight;
};

TEST(GgmlTypes, BlockBytesMatchPublishedBitsPerWeight) {
  const Bpw cases[] = {
      {"F32", 1, 32},           {"F16", 1, 16},
      {"BF16", 1, 16},          {"Q4_0", 32, 4.5},
      {"Q4_1", 32, 5},          {"Q5_0", 32, 5.5},
      {"Q5_1", 32, 6},          {"Q8_0", 32, 8.5},
      {"Q8_1", 32, 9},          {"Q2_K", 256, 2.625},
      {"Q3_K", 256, 3.4375},    {"Q4_K", 256, 4.5},
      {"Q5_K", 256, 5.5},       {"Q6_K", 256, 6.5625},
      {"Q8_K", 256, 9.125},     {"IQ2_XXS", 256, 2.0625},
      {"IQ2_XS", 256, 2.3125},  {"IQ2_S", 256, 2.5625},
      {"IQ3_XXS", 256, 3.0625}, {"IQ3_S", 256, 3.4375},
      {"IQ1_S", 256, 1.5625},   {"IQ1_M", 256, 1.75},
      {"IQ4_NL", 32, 4.5},      {"IQ4_XS", 256, 4.25},
      {"TQ1_0", 256, 1.6875},   {"TQ2_0", 256, 2.0625},
      {"MXFP4", 32, 4.25},      {"I8", 1, 8},
      {"I16", 1, 16},           {"I32", 1, 32},
      {"I64", 1, 64},           {"F64", 1, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GgmlType* t = ggml_type_named(c.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ggml_type(t->id), t);
    EXPECT_EQ(t->block_size, c.block);
    EXPECT_DOUBLE_EQ(t->block_bytes * 8.0 / t->block_size, c.bits_per_weight);
  }
}

TEST(GgmlTypes, IdsNamesAndSizes) {
  EXPECT_EQ(ggml_type(12)->name, "Q4_K");
  EXPECT_EQ(ggml_type(39)->name, "MXFP4");
  EXPECT_EQ(ggml_type(40), nullptr);
  EXPECT_EQ(ggml_type_named("q6_k"), ggml_type(14));  // Ollama and ggml spell them in either case
  EXPECT_EQ(ggml_type_named("Q4_K_M"), nullptr);      // a file type, not a tensor type
  // Removed before GGUF existed: known, but not sizeable.
  EXPECT_EQ(ggml_type(4)->block_size, 0u);
  EXPECT_FALSE(ggml_bytes(*ggml_type(4), 32));
  // A partial last block takes a whole block; sizes that overflow are refused.
  EXPECT_EQ(ggml_bytes(*ggml_type(8), 33), 68u);
  EXPECT_FALSE(ggml_bytes(*ggml_type(0), UINT64_MAX / 2));
}

TEST(GgmlTypes, FileTypeNames) {
  EXPECT_EQ(gguf_file_type_name(0), "F32");
  EXPECT_EQ(gguf_file_type_name(7), "Q8_0");
  EXPECT_EQ(gguf_file_type_name(15), "Q4_K_M");
  EXPECT_EQ(gguf_file_type_name(30), "IQ4_XS");
  EXPECT_EQ(gguf_file_type_name(32), "BF16");
  EXPECT_EQ(gguf_file_type_name(38), "MXFP4_MOE");
  EXPECT_FALSE(gguf_file_type_name(5));  // removed
  EXPECT_FALSE(gguf_file_type_name(39));
}

}  // namespace
}  // namespace vantor
