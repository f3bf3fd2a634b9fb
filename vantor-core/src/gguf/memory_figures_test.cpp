#include "gguf/memory_figures.hpp"

#include <gtest/gtest.h>

#include "gguf/model_source.hpp"
#include "gguf_shapes.hpp"
#include "temp_dir.hpp"

namespace vantor {
namespace {

using testkit::ShapeSpec;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Figures of the five shapes, worked out by hand from the shapes in
// gguf_shapes.hpp. Q4_K is 144 bytes per 256 values, Q6_K 210 per 256, F32 4
// bytes. Per token, f16: layers x kv_heads x (128 + 128) x 2 bytes; q8_0: the
// same values in 34-byte blocks of 32; q4_0 in 18-byte blocks. Compute buffer:
// 4 x 512 x max(vocab + embd, 3 x (embd + ff x experts used)).
struct ShapeCase {
  const char* name;
  ShapeSpec spec;
  std::uint64_t parameters;
  std::uint64_t weights;
  std::array<std::uint64_t, 3> per_token;  // f16, q8_0, q4_0
  std::uint64_t compute;
  std::uint64_t memory_8k;  // f16 cache
  std::uint64_t memory_32k;
};

const ShapeCase kShapes[] = {
    // 8B: 8,030,261,248 published + 64 rope factors. Weights: embd 4096x128256
    // Q4_K + output Q6_K + 32 x (q, o 4096^2 and gate, up 4096x14336 in Q4_K;
    // k 4096x1024 Q4_K; v 4096x1024 and down in Q6_K; 2 norms) + norm + rope.
    // Per token 32x8x256x2. Memory: weights + 8192 x 131072 + 271,056,896.
    {"Llama 3.1 8B",
     testkit::llama31_8b(),
     8030261312,
     5172420864,
     {131072, 69632, 36864},
     271056896,
     6517219584,
     9738445056},
    // 70B: 80 layers of hidden 8192, ff 28672, 8 kv heads. Per token 80x8x256x2.
    {"Llama 3.1 70B",
     testkit::llama31_70b(),
     70553706560,
     44979306752,
     {327680, 174080, 92160},
     279445504,
     47943106816,
     55996170496},
    // Qwen2.5 7B: 28 layers, 4 kv heads, biases on q/k/v, vocabulary 152064.
    {"Qwen2.5 7B",
     testkit::qwen25_7b(),
     7615616512,
     4928802816,
     {57344, 30464, 16128},
     318767104,
     5717331968,
     7126618112},
    // Gemma 2 9B: 42 layers of 8 kv heads of 256: 8192 bytes per token and
    // layer. 21 layers slide over 4096 tokens: at 8192 tokens 21 x 8192 x 8192
    // + 21 x 4096 x 8192; at 32768, 21 x 32768 x 8192 + 21 x 4096 x 8192.
    {"Gemma 2 9B",
     testkit::gemma2_9b(),
     9241705984,
     5836371968,
     {344064, 182784, 96768},
     531628032,
     8481929216,
     12709787648},
    // Mixtral 8x7B: experts of 3 x 4096 x 14336 each, 8 per layer; the
    // layer stage (2 experts used) beats the output stage of a 32000 vocabulary.
    {"Mixtral 8x7B",
     testkit::mixtral_8x7b(),
     46702792704,
     30218772480,
     {131072, 69632, 36864},
     201326592,
     31493840896,
     34715066368},
};

Result<ModelShape> write_and_read(const testkit::GgufWriter& w, const std::string& path) {
  w.write(path);
  auto read = read_gguf_file(path);
  if (!read) return read.error();
  return model_shape(read->model);
}

TEST(MemoryFigures, RealShapesFromTheirHeaders) {
  testkit::TempDir dir;
  for (const auto& c : kShapes) {
    SCOPED_TRACE(c.name);
    auto s = write_and_read(testkit::shape_writer(c.spec), dir.path + "/model.gguf");
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(s->architecture, c.spec.arch);
    EXPECT_EQ(s->quantization, "Q4_K_M");
    EXPECT_EQ(s->parameters, c.parameters);
    EXPECT_EQ(s->weights_bytes, c.weights);
    EXPECT_EQ(s->layers, c.spec.layers);
    EXPECT_EQ(s->heads, std::vector<std::uint32_t>(c.spec.layers, c.spec.heads));
    EXPECT_EQ(s->kv_heads, std::vector<std::uint32_t>(c.spec.layers, c.spec.kv_heads));
    EXPECT_EQ(s->key_length, c.spec.head_dim);
    EXPECT_EQ(s->value_length, c.spec.head_dim);
    EXPECT_EQ(s->context_trained, c.spec.context);
    EXPECT_EQ(s->vocab_size, c.spec.vocab);
    EXPECT_EQ(s->experts, c.spec.experts ? std::optional(c.spec.experts) : std::nullopt);
    EXPECT_EQ(s->experts_used, c.spec.experts ? std::optional(c.spec.experts_used) : std::nullopt);
    EXPECT_EQ(s->sliding_window, c.spec.sliding_window);
    EXPECT_EQ(s->sliding_layer_count(), c.spec.sliding_window ? c.spec.layers / 2 : 0);
    for (std::size_t i = 0; i < kCacheTypes.size(); ++i)
      EXPECT_EQ(kv_bytes_per_token(*s, kCacheTypes[i]), c.per_token[i]);
    EXPECT_EQ(compute_buffer_bytes(*s, CacheType::F16, 8192), c.compute);
    EXPECT_EQ(memory_bytes(*s, CacheType::F16, 8192), c.memory_8k);
    EXPECT_EQ(memory_bytes(*s, CacheType::F16, 32768), c.memory_32k);
  }
}

SystemProfile machine(std::optional<double> gpu_gb, double ram_gb) {
  SystemProfile p;
  p.available_ram_gb = ram_gb;
  p.total_ram_gb = ram_gb;
  if (gpu_gb) p.gpus = {GpuInfo{.vram_gb = gpu_gb, .name = "GPU"}};
  return p;
}

TEST(MemoryFigures, ContextThatFitsAndLayerSplit) {
  testkit::TempDir dir;
  auto small = write_and_read(testkit::shape_writer(testkit::llama31_8b()), dir.path + "/8b.gguf");
  auto large =
      write_and_read(testkit::shape_writer(testkit::llama31_70b()), dir.path + "/70b.gguf");
  ASSERT_TRUE(small && large);

  // 8B on 24 GiB: the trained context needs 5,172,420,864 + 131072 x 131072 +
  // 271,056,896 bytes, 21.1 GiB: everything fits, up to the trained context.
  auto f = work_out_figures(*small, machine(24, 64), 131072, CacheType::F16);
  EXPECT_EQ(f.memory_bytes, 22623346944u);
  EXPECT_EQ(f.max_context_gpu, 131072u);
  EXPECT_EQ(f.gpu_layers, 32u);
  // On 8 GiB: (8 GiB - weights - compute) / 131072 = 24005.5 tokens.
  f = work_out_figures(*small, machine(8, 64), 32768, CacheType::F16);
  EXPECT_EQ(f.max_context_gpu, 24005u);
  EXPECT_LT(f.gpu_layers, 32u);
  // A q8_0 cache stretches the same memory: 3,146,456,832 / 69632 = 45186.9.
  EXPECT_EQ(max_context(*small, CacheType::Q8_0, 8 * kGiB), 45186u);

  // 70B at 8192 tokens on 24 GiB: a layer is 544,079,872 bytes of weights
  // and 8192 x 4096 of cache; (24 GiB - 279,445,504) / 577,634,304 = 44.1.
  f = work_out_figures(*large, machine(24, 64), 8192, CacheType::F16);
  EXPECT_EQ(f.gpu_layers, 44u);
  EXPECT_EQ(f.max_context_gpu, 0u);  // not even the weights fit
  // In 64 GiB of memory: (64 GiB - 44,979,306,752 - 279,445,504) / 327680.
  EXPECT_EQ(f.max_context_memory, 71596u);
  EXPECT_EQ(work_out_figures(*large, machine(24, 16), 8192, CacheType::F16).max_context_memory, 0u);

  // No GPU: nothing on it.
  f = work_out_figures(*small, machine(std::nullopt, 64), 8192, CacheType::F16);
  EXPECT_FALSE(f.gpu_memory_bytes);
  EXPECT_EQ(f.max_context_gpu, 0u);
  EXPECT_EQ(f.gpu_layers, 0u);
  EXPECT_EQ(f.max_context_memory, 131072u);
}

// Shapes a real model does not need all at once: a compressed latent cache,
// recurrent layers without a cache, a window pattern given by the file, and a
// window without a pattern.
TEST(MemoryFigures, CacheDesignsAndWindowPatterns) {
  auto shape_of = [](testkit::GgufWriter w) {
    w.tensor("token_embd.weight", {256, 1000}, testkit::kF32);
    auto bytes = w.bytes();
    auto m = parse_gguf(bytes, bytes.size());
    EXPECT_TRUE(m) << m.message();
    auto s = model_shape(*m);
    EXPECT_TRUE(s) << s.message();
    return *s;
  };
  auto base = [](const std::string& arch) {
    testkit::GgufWriter w;
    w.str("general.architecture", arch).u32(arch + ".block_count", 4);
    w.u32(arch + ".embedding_length", 2048).u32(arch + ".attention.head_count", 16);
    return w;
  };

  // Latent attention: 4 layers x (512 + 64) values, keys only.
  auto latent = base("deepseek2");
  latent.u32("deepseek2.attention.kv_lora_rank", 512).u32("deepseek2.rope.dimension_count", 64);
  ModelShape s = shape_of(latent);
  EXPECT_EQ(s.latent_width, 576u);
  EXPECT_EQ(kv_bytes_per_token(s, CacheType::F16), 4u * 576 * 2);
  EXPECT_EQ(kv_bytes_per_token(s, CacheType::Q4_0), 4u * 18 * 18);

  // Two recurrent layers (no key/value heads) and two attention layers of 8 x 128.
  auto hybrid = base("jamba");
  hybrid.u32s("jamba.attention.head_count_kv", {0, 8, 0, 8});
  s = shape_of(hybrid);
  EXPECT_EQ(s.kv_heads, (std::vector<std::uint32_t>{0, 8, 0, 8}));
  EXPECT_EQ(s.key_length, 128u);  // 2048 / 16
  EXPECT_EQ(kv_bytes_per_token(s, CacheType::F16), 2u * 8 * 256 * 2);

  // The file says which layers slide: layers 0 and 2 over 1024 tokens.
  auto pattern = base("custom");
  pattern.u32("custom.attention.sliding_window", 1024);
  pattern.bools("custom.attention.sliding_window_pattern", {true, false, true, false});
  s = shape_of(pattern);
  EXPECT_EQ(s.sliding_layers, (std::vector<bool>{true, false, true, false}));
  const std::uint64_t layer = 16 * 256 * 2;  // kv heads default to heads
  EXPECT_EQ(kv_cache_bytes(s, CacheType::F16, 4096), 2 * 1024 * layer + 2 * 4096 * layer);
  EXPECT_EQ(kv_cache_bytes(s, CacheType::F16, 512), 4 * 512 * layer);

  // A period instead: every 2nd layer attends to everything.
  auto period = base("custom");
  period.u32("custom.attention.sliding_window", 1024)
      .u32("custom.attention.sliding_window_pattern", 2);
  EXPECT_EQ(shape_of(period).sliding_layers, (std::vector<bool>{true, false, true, false}));

  // A window but no way to know the layers: all counted full, and said so.
  auto unknown = base("custom");
  unknown.u32("custom.attention.sliding_window", 1024);
  s = shape_of(unknown);
  EXPECT_EQ(s.sliding_layer_count(), 0u);
  ASSERT_EQ(s.notes.size(), 1u);
  EXPECT_NE(s.notes[0].find("every layer is counted"), std::string::npos);
}

TEST(MemoryFigures, MetadataTheCacheCannotDoWithout) {
  struct Case {
    const char* name;
    testkit::GgufWriter writer;
    const char* message;
  };
  auto w = [](const std::string& arch) {
    testkit::GgufWriter g;
    if (!arch.empty()) g.str("general.architecture", arch);
    return g;
  };
  std::vector<Case> cases;
  cases.push_back({"no architecture", w(""), "general.architecture is missing"});
  cases.push_back({"no layers", w("llama"), "llama.block_count is missing"});
  auto huge = w("llama");
  huge.u64("llama.block_count", 1ull << 40);
  cases.push_back({"2^40 layers", huge, "at most 4096 layers"});
  auto short_list = w("llama");
  short_list.u32("llama.block_count", 4).u32s("llama.attention.head_count_kv", {8, 8});
  cases.push_back({"per-layer list of 2", short_list, "has 2 values for 4 layers"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.writer.bytes();
    auto m = parse_gguf(bytes, bytes.size());
    ASSERT_TRUE(m) << m.message();
    auto s = model_shape(*m);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
  }
}

}  // namespace
}  // namespace vantor
