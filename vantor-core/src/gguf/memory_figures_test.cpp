#include "gguf/memory_figures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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
// same values in 34-byte blocks of 32; q4_0 in 18-byte blocks. Compute buffer
// at 8192 tokens (4 slots sharing 8192 cells): 512 x (4 x (vocab + 3 x embd +
// 2 x ff x experts used) + 2 x 8192).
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
    // Per token 32x8x256x2. Memory: weights + 8192 x 131072 + 512 x (4 x
    // 169216 + 16384); at 32768, + 32768 x 131072 + 512 x (4 x 169216 + 65536).
    {"Llama 3.1 8B",
     testkit::llama31_8b(),
     8030261312,
     5172420864,
     {131072, 69632, 36864},
     354942976,
     6601105664,
     9847496960},
    // 70B: 80 layers of hidden 8192, ff 28672, 8 kv heads. Per token 80x8x256x2.
    {"Llama 3.1 70B",
     testkit::llama31_70b(),
     70553706560,
     44979306752,
     {327680, 174080, 92160},
     438829056,
     48102490368,
     56180719872},
    // Qwen2.5 7B: 28 layers, 4 kv heads, biases on q/k/v, vocabulary 152064.
    {"Qwen2.5 7B",
     testkit::qwen25_7b(),
     7615616512,
     4928802816,
     {57344, 30464, 16128},
     419430400,
     5817995264,
     7252447232},
    // Gemma 2 9B: 42 layers of 8 kv heads of 256: 8192 bytes per token and
    // layer. 21 layers slide over 4096 tokens, kept for 4 slots + 512:
    // 16896 cells, more than 8192, so at 8192 every layer keeps 8192 cells
    // (and the masks 2 x 8192); at 32768, 21 x 32768 x 8192 + 21 x 16896 x
    // 8192, masks 2 x (32768 + 16896).
    {"Gemma 2 9B",
     testkit::gemma2_9b(),
     9241705984,
     5836371968,
     {344064, 182784, 96768},
     621805568,
     9276749824,
     15036053504},
    // Mixtral 8x7B: experts of 3 x 4096 x 14336 each, 8 per layer; the
    // layer stage (2 experts used) beats the output stage of a 32000 vocabulary.
    {"Mixtral 8x7B",
     testkit::mixtral_8x7b(),
     46702792704,
     30218772480,
     {131072, 69632, 36864},
     216530944,
     31509045248,
     34755436544},
};

Result<ModelShape> write_and_read(const testkit::GgufWriter& w, const std::string& path) {
  w.write(path);
  auto read = read_gguf_file(system_host(), path);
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
  // 512 x (4 x 169216 + 2 x 131072) bytes, 21.3 GiB: everything fits.
  auto f = work_out_figures(*small, machine(24, 64), 131072, CacheType::F16);
  EXPECT_EQ(f.memory_bytes, 22833062144u);
  EXPECT_EQ(f.max_context_gpu, 131072u);
  EXPECT_EQ(f.gpu_layers, 32u);
  // On 8 GiB, each cell costs 131072 of cache and 1024 of mask: (8 GiB -
  // weights - 346,554,368) / 132096 = 23247.9 cells, and cells come in 256s.
  f = work_out_figures(*small, machine(8, 64), 32768, CacheType::F16);
  EXPECT_EQ(f.max_context_gpu, 23040u);
  EXPECT_LT(f.gpu_layers, 32u);
  // A q8_0 cache stretches the same memory, less 32 x (128^2 + 64^2) x 4
  // bytes of rotation matrices: 3,068,337,920 / (69632 + 1024) = 43426.4.
  EXPECT_EQ(max_context(*small, CacheType::Q8_0, 8 * kGiB), 43264u);

  // 70B at 8192 tokens on 24 GiB: a layer is 544,079,872 bytes of weights
  // and 8192 x 4096 of cache; (24 GiB - 438,829,056) / 577,634,304 = 43.9.
  f = work_out_figures(*large, machine(24, 64), 8192, CacheType::F16);
  EXPECT_EQ(f.gpu_layers, 43u);
  EXPECT_EQ(f.max_context_gpu, 0u);  // not even the weights fit
  // In 64 GiB of memory: (64 GiB - 44,979,306,752 - 430,440,448) / (327680
  // + 1024) = 70912.4 cells, 277 x 256.
  EXPECT_EQ(f.max_context_memory, 70912u);
  EXPECT_EQ(work_out_figures(*large, machine(24, 16), 8192, CacheType::F16).max_context_memory, 0u);

  // No GPU: nothing on it.
  f = work_out_figures(*small, machine(std::nullopt, 64), 8192, CacheType::F16);
  EXPECT_FALSE(f.gpu_memory_bytes);
  EXPECT_EQ(f.max_context_gpu, 0u);
  EXPECT_EQ(f.gpu_layers, 0u);
  EXPECT_EQ(f.max_context_memory, 131072u);
}

// Spread over devices: the layers' weights and the tensors outside them add
// up to the file, a tied output counted a second time where llama.cpp loads
// its copy; the cache of each layer adds up to the whole, windowed or not.
TEST(MemoryFigures, PartsOfASplitAddUp) {
  testkit::TempDir dir;
  auto llama = write_and_read(testkit::shape_writer(testkit::llama31_8b()), dir.path + "/8b.gguf");
  auto gemma = write_and_read(testkit::shape_writer(testkit::gemma2_9b()), dir.path + "/9b.gguf");
  ASSERT_TRUE(llama && gemma);
  auto layers = [](const ModelShape& s) {
    return split_weights_bytes(s, SplitPart{0, s.layers, false});
  };
  // Llama 3.1 8B: the token embedding (4096 x 128256 in Q4_K) stays on the
  // host; the output (Q6_K), its norm and the 64 rope factors go with the last layer.
  EXPECT_EQ(llama->input_weights_bytes, 4096ull * 128256 / 256 * 144);
  EXPECT_EQ(llama->output_weights_bytes, 4096ull * 128256 / 256 * 210 + 4096 * 4 + 64 * 4);
  EXPECT_EQ(layers(*llama) + llama->input_weights_bytes + llama->output_weights_bytes,
            llama->weights_bytes);
  // Gemma 2 9B reads its embedding (3584 x 256000) as the output too.
  const std::uint64_t embedding = 3584ull * 256000 / 256 * 144;
  EXPECT_EQ(gemma->input_weights_bytes, embedding);
  EXPECT_EQ(gemma->output_weights_bytes, embedding + 3584 * 4);
  EXPECT_EQ(layers(*gemma) + gemma->input_weights_bytes + gemma->output_weights_bytes,
            gemma->weights_bytes + embedding);
  EXPECT_EQ(split_weights_bytes(*gemma, SplitPart{gemma->layers, gemma->layers, true}),
            embedding + 3584 * 4);

  for (const ModelShape* s : {&*llama, &*gemma})
    for (std::uint64_t context : {1000u, 8192u, 20000u})
      for (CacheType type : kCacheTypes) {
        const auto by_layer = kv_cache_bytes_by_layer(*s, type, context);
        ASSERT_EQ(by_layer.size(), s->layers);
        std::uint64_t sum = 0;
        for (std::uint64_t b : by_layer) sum += b;
        EXPECT_EQ(sum, kv_cache_bytes(*s, type, context)) << s->architecture << " " << context;
      }
  // Gemma's windowed layers (every other one) keep fewer cells at 20000 tokens.
  const auto gemma_cache = kv_cache_bytes_by_layer(*gemma, CacheType::F16, 20000);
  EXPECT_LT(gemma_cache[0], gemma_cache[1]);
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
  // One slot: a windowed layer keeps 1024 + 512 cells; 4 slots sharing the
  // cache keep 4 x 1024 + 512, more than the context. 1000 tokens take 1024 cells.
  const RuntimeOptions one{.slots = 1};
  EXPECT_EQ(kv_cache_bytes(s, CacheType::F16, 4096, one), 2 * 1536 * layer + 2 * 4096 * layer);
  EXPECT_EQ(kv_cache_bytes(s, CacheType::F16, 4096), 4 * 4096 * layer);
  EXPECT_EQ(kv_cache_bytes(s, CacheType::F16, 1000, one), 4 * 1024 * layer);
  EXPECT_EQ(kv_cache_bytes(s, CacheType::F16, 4096, {.swa_full = true}), 4 * 4096 * layer);
  // A cache per slot: 4096 / 3 rounds up to 1536 cells each, the window to
  // 1536 too: 3 slots x 1536 in every layer.
  EXPECT_EQ(kv_cache_bytes(s, CacheType::F16, 4096, {.slots = 3, .unified = false}),
            4 * 3 * 1536 * layer);

  // A period instead: every 2nd layer attends to everything; a period of 1
  // leaves no windowed layer, 0 no full one.
  auto period = [&](std::uint32_t every) {
    auto w = base("custom");
    w.u32("custom.attention.sliding_window", 1024)
        .u32("custom.attention.sliding_window_pattern", every);
    return shape_of(w).sliding_layers;
  };
  EXPECT_EQ(period(2), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(period(1), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(period(0), (std::vector<bool>{true, true, true, true}));

  // A window but no way to know the layers: all counted full, and said so.
  auto unknown = base("custom");
  unknown.u32("custom.attention.sliding_window", 1024);
  s = shape_of(unknown);
  EXPECT_EQ(s.sliding_layer_count(), 0u);
  ASSERT_EQ(s.notes.size(), 1u);
  EXPECT_NE(s.notes[0].find("every layer is counted"), std::string::npos);
}

// Which layers keep a cache, and which slide, where the architecture decides:
// a hybrid's recurrent layers (state-space tensors, no key projection) keep
// none though head_count_kv covers them; Gemma 3n's layers past the 20th and
// the layers `shared_kv_layers` names read an earlier cache; prediction
// layers past the model are not served; Gemma 2's window exists without the
// key; Llama 4 attends in chunks of 8192 whatever the file says; OLMo 2
// slides only with a window; Phi-3's window is not used.
TEST(MemoryFigures, LayersTheArchitectureDecides) {
  struct Case {
    const char* name;
    std::string arch;
    std::uint32_t layers;
    std::function<void(testkit::GgufWriter&)> more;
    std::vector<bool> cache;
    std::vector<bool> sliding;
    std::optional<std::uint32_t> window;
  };
  const auto none = [](testkit::GgufWriter&) {};
  const std::vector<Case> cases = {
      {"recurrent layers by their tensors",
       "qwen3next",
       4,
       [](testkit::GgufWriter& w) {
         for (int l : {0, 1, 2}) {
           w.tensor("blk." + std::to_string(l) + ".ssm_conv1d.weight", {4, 64}, testkit::kF32);
           w.tensor("blk." + std::to_string(l) + ".attn_qkv.weight", {64, 64}, testkit::kF32);
         }
         w.tensor("blk.3.attn_k.weight", {64, 64}, testkit::kF32);
       },
       {false, false, false, true},
       {false, false, false, false},
       std::nullopt},
      {"both kinds in one layer",
       "falcon-h1",
       2,
       [](testkit::GgufWriter& w) {
         w.tensor("blk.0.ssm_conv1d.weight", {4, 64}, testkit::kF32);
         w.tensor("blk.0.attn_k.weight", {64, 64}, testkit::kF32);
       },
       {true, true},
       {false, false},
       std::nullopt},
      {"shared cache layers",
       "gemma4",
       4,
       [](testkit::GgufWriter& w) { w.u32("gemma4.attention.shared_kv_layers", 1); },
       {true, true, true, false},
       {false, false, false, false},
       std::nullopt},
      {"Gemma 3n keeps 20", "gemma3n", 22,
       [](testkit::GgufWriter& w) { w.u32("gemma3n.attention.sliding_window", 512); },
       [] {
         std::vector<bool> v(22, true);
         v[20] = v[21] = false;
         return v;
       }(),
       [] {
         std::vector<bool> v(22);
         for (int l = 0; l < 22; ++l) v[l] = l % 5 < 4;
         return v;
       }(),
       512},
      {"prediction layers",
       "glm4moe",
       3,
       [](testkit::GgufWriter& w) { w.u32("glm4moe.nextn_predict_layers", 1); },
       {true, true, false},
       {false, false, false},
       std::nullopt},
      {"Gemma 2's own window",
       "gemma2",
       4,
       none,
       {true, true, true, true},
       {true, false, true, false},
       4096},
      {"Llama 4 chunks",
       "llama4",
       4,
       [](testkit::GgufWriter& w) { w.u32("llama4.attention.sliding_window", 300); },
       {true, true, true, true},
       {true, true, true, false},
       8192},
      {"OLMo 2 without a window",
       "olmo2",
       4,
       none,
       {true, true, true, true},
       {false, false, false, false},
       std::nullopt},
      {"Phi-3 window unused",
       "phi3",
       2,
       [](testkit::GgufWriter& w) { w.u32("phi3.attention.sliding_window", 2048); },
       {true, true},
       {false, false},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::GgufWriter w;
    w.str("general.architecture", c.arch).u32(c.arch + ".block_count", c.layers);
    w.u32(c.arch + ".embedding_length", 256).u32(c.arch + ".attention.head_count", 4);
    w.u32(c.arch + ".attention.head_count_kv", 2);
    c.more(w);
    auto bytes = w.bytes();
    auto m = parse_gguf(bytes, bytes.size());
    ASSERT_TRUE(m) << m.message();
    auto s = model_shape(*m);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(s->cache_layers, c.cache);
    EXPECT_EQ(s->sliding_layers, c.sliding);
    EXPECT_EQ(s->sliding_window, c.window);
    // What a layer without a cache of its own adds: nothing.
    std::uint64_t per_layer = 2 * 64 * 2 * 2;
    EXPECT_EQ(kv_bytes_per_token(*s, CacheType::F16),
              per_layer * std::count(c.cache.begin(), c.cache.end(), true));
  }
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
