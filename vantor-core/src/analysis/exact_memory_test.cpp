#include "analysis/exact_memory.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "fit_fixtures.hpp"
#include "gguf/gguf_reader.hpp"
#include "gguf_writer.hpp"
#include "record_trees.hpp"

namespace vantor {
namespace {

using testkit::Ggml;

// How ggml stores the weights of each quantization the analysis picks: the
// main type of a K-quant mix, and the 4- and 8-bit formats of other
// runtimes at the size of Q4_0 and Q8_0. Written from ggml's block layouts.
std::optional<Ggml> storage_of(std::string_view quant) {
  struct Row {
    std::string_view quant;
    Ggml type;
  };
  static const Row rows[] = {
      {"Q8_0", testkit::kQ8_0},      {"Q6_K", testkit::kQ6_K},      {"Q5_K_M", {13, 256, 176}},
      {"Q4_K_M", testkit::kQ4_K},    {"Q3_K_M", {11, 256, 110}},    {"Q2_K", {10, 256, 84}},
      {"Q4_0", testkit::kQ4_0},      {"mlx-8bit", testkit::kQ8_0},  {"mlx-4bit", testkit::kQ4_0},
      {"AWQ-4bit", testkit::kQ4_0},  {"GPTQ-Int4", testkit::kQ4_0}, {"AWQ-8bit", testkit::kQ8_0},
      {"GPTQ-Int8", testkit::kQ8_0}, {"F16", testkit::kF16},
  };
  for (const Row& r : rows)
    if (r.quant == quant) return r.type;
  return std::nullopt;
}

// A GGUF header of the shape the catalog entry describes, its weights in
// `weights`: the attention layout as the file's metadata, every parameter in
// one tensor (a last partial block takes a whole one, as ggml stores it) and
// no vocabulary or layer widths, which the catalog does not give.
std::string header_like(const CatalogModel& m, Ggml weights) {
  testkit::GgufWriter w;
  const bool latent = m.kv_lora_rank.has_value();
  const std::string arch = latent ? "deepseek2" : "llama";
  const std::string p = arch + ".";
  w.str("general.architecture", arch);
  w.u32(p + "block_count", *m.num_layers).u32(p + "context_length", m.context_length);
  // Layers without attention have no key/value heads: the first ones, as
  // the catalog's figures take them.
  std::vector<std::uint32_t> kv(*m.num_layers, latent ? 1 : m.num_kv_heads.value_or(0));
  for (std::uint32_t l = 0; l < m.layers_without_attention.value_or(0); ++l) kv[l] = 0;
  w.u32s(p + "attention.head_count_kv", kv);
  if (latent) {
    w.u32(p + "attention.kv_lora_rank", *m.kv_lora_rank);
    w.u32(p + "rope.dimension_count", *m.qk_rope_head_dim);
  } else {
    w.u32(p + "attention.key_length", *m.head_dim).u32(p + "attention.value_length", *m.head_dim);
  }
  if (m.sliding_window) {
    w.u32(p + "attention.sliding_window", *m.sliding_window);
    // Every Nth layer attends to everything; 0: every layer slides.
    w.u32(p + "attention.sliding_window_pattern", m.sliding_window_pattern.value_or(0));
  }
  const std::uint64_t parameters = *m.parameters_raw;
  const std::uint64_t elements = (parameters + weights.block - 1) / weights.block * weights.block;
  w.tensor("weights", {elements}, weights);
  return w.header();
}

struct Machine {
  const char* label;
  SystemProfile system;
};

std::vector<Machine> machines() {
  return {{"2 x RTX 4090", testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 2)},
          {"8 GB card",
           testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0, 1, GpuBackend::Cuda, 32.0)},
          {"CPU only", testkit::cpu_machine(16.0)},
          {"Apple unified", testkit::apple_machine(64.0)}};
}

// For every catalog model with architecture fields, on each machine, the
// analysis' exact weights, cache and compute buffer are inspect's figures of
// a file of the same shape at the quantization it chose; where the whole
// model at the context in force fits its pool, so is the memory it needs,
// and the longest fitting context is inspect's for that pool.
TEST(ExactMemory, CatalogFiguresAreInspectsForAFileOfTheSameShape) {
  const std::vector<CatalogModel> catalog = load_catalog().value();
  const ExactMemory catalog_only;
  std::size_t checked = 0;
  for (const CatalogModel& m : catalog) {
    if (!catalog_shape(m)) continue;
    ASSERT_TRUE(m.parameters_raw) << m.name;
    for (const Machine& machine : machines()) {
      SCOPED_TRACE(fmt::format("{} on {}", m.name, machine.label));
      const FitResult r = analyze_fit(m, machine.system, std::nullopt, &catalog_only);
      ASSERT_EQ(r.memory_basis, MemoryBasis::Exact);
      const auto type = storage_of(r.best_quant);
      ASSERT_TRUE(type) << r.best_quant;
      auto gguf = parse_gguf(header_like(m, *type));
      ASSERT_TRUE(gguf) << gguf.message();
      auto shape = model_shape(*gguf);
      ASSERT_TRUE(shape) << shape.message();
      const ModelFigures f =
          work_out_figures(*shape, machine.system, r.cache_context, CacheType::F16);

      EXPECT_EQ(r.cache_context, m.context_length);
      EXPECT_EQ(r.weights_bytes, shape->weights_bytes);
      EXPECT_EQ(r.kv_cache_bytes, f.kv_cache_bytes);
      EXPECT_EQ(r.compute_buffer_bytes, f.compute_buffer_bytes);

      // The pool a dense model is placed in, as inspect sizes it.
      if (m.is_moe || r.runtime == InferenceRuntime::Vllm) continue;
      const bool on_gpu = r.run_mode == RunMode::Gpu;
      const std::uint64_t pool = on_gpu ? f.gpu_memory_bytes.value() : f.system_memory_bytes;
      EXPECT_EQ(r.max_fitting_context, on_gpu ? f.max_context_gpu : f.max_context_memory);
      if (f.memory_bytes <= pool) {
        EXPECT_DOUBLE_EQ(r.memory_required_gb, bytes_to_gb(f.memory_bytes));
        EXPECT_NE(r.fit_level, FitLevel::TooTight);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

// The analysis without exact figures is the estimate, and an exact one of a
// model without an architecture says it rests on the estimate: the same
// figures, no fitting context.
TEST(ExactMemory, ModelsWithoutArchitectureKeepTheEstimate) {
  CatalogModel m = testkit::dense_model("test/Dense-8B", 8.0, "Q4_K_M", 32768);
  m.num_layers.reset();
  const SystemProfile gpu = testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  const ExactMemory none;
  const FitResult estimate = analyze_fit(m, gpu, std::nullopt);
  const FitResult exact = analyze_fit(m, gpu, std::nullopt, &none);
  EXPECT_FALSE(estimate.memory_basis);
  EXPECT_EQ(exact.memory_basis, MemoryBasis::Estimate);
  EXPECT_FALSE(exact.max_fitting_context);
  EXPECT_EQ(exact.memory_required_gb, estimate.memory_required_gb);
  EXPECT_EQ(exact.best_quant, estimate.best_quant);
  EXPECT_EQ(exact.notes, estimate.notes);
}

// An installed file's header wins over the catalog's fields: its weights at
// its own quantization, its widths in the compute buffer.
TEST(ExactMemory, InstalledHeaderWinsOverTheCatalog) {
  CatalogModel m = testkit::dense_model("test/Dense-8B", 8.0, "Q4_K_M", 32768);
  m.num_layers = 32;
  m.num_kv_heads = 8;
  m.head_dim = 128;
  testkit::GgufWriter w;
  w.str("general.architecture", "llama").u32("general.file_type", 7);  // Q8_0
  w.u32("llama.block_count", 16).u32("llama.context_length", m.context_length);
  w.u32("llama.attention.head_count", 16).u32("llama.attention.head_count_kv", 4);
  w.u32("llama.embedding_length", 2048);
  w.tensor("token_embd.weight", {2048, 32000}, testkit::kQ8_0);
  auto shape = model_shape(parse_gguf(w.header()).value());
  ASSERT_TRUE(shape);
  ExactMemory exact;
  exact.installed.emplace(m.name, *shape);

  const SystemProfile gpu = testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  const FitResult r = analyze_fit(m, gpu, std::nullopt, &exact);
  ASSERT_EQ(r.best_quant, "Q8_0");
  EXPECT_EQ(r.weights_bytes, shape->weights_bytes);
  EXPECT_EQ(r.kv_cache_bytes, kv_cache_bytes(*shape, CacheType::F16, m.context_length));
  EXPECT_EQ(r.compute_buffer_bytes, compute_buffer_bytes(*shape, CacheType::F16, m.context_length));
  EXPECT_NE(r.kv_cache_bytes, kv_cache_bytes(*catalog_shape(m), CacheType::F16, m.context_length));
}

// A mixture of experts with its experts offloaded keeps the active experts,
// the cache and the compute buffer in VRAM: the context decides how long a
// context fits beside them, and the active memory the reports show.
TEST(ExactMemory, OffloadedExpertsLeaveTheCacheOnTheGpu) {
  CatalogModel m = testkit::moe_model();
  m.context_length = 32768;
  m.num_layers = 32;
  m.num_kv_heads = 8;
  m.head_dim = 128;
  const SystemProfile gpu =
      testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 1, GpuBackend::Cuda, 128.0);
  const ExactMemory exact;
  const FitResult r = analyze_fit(m, gpu, std::nullopt, &exact);
  ASSERT_EQ(r.run_mode, RunMode::MoeOffload);
  const ModelShape shape = *catalog_shape(m);
  const std::uint64_t cache = kv_cache_bytes(shape, CacheType::F16, m.context_length);
  EXPECT_GT(r.memory_required_gb, bytes_to_gb(cache));
  ASSERT_TRUE(r.active_vram_gb);
  EXPECT_GT(*r.active_vram_gb, bytes_to_gb(cache));
  ASSERT_TRUE(r.max_fitting_context);
  EXPECT_GE(*r.max_fitting_context, m.context_length);  // 24 GB holds it all
  const FitResult short_context = analyze_fit(m, gpu, 4096u, &exact);
  EXPECT_LT(short_context.memory_required_gb, r.memory_required_gb);
}

// The record form of an exact analysis keeps the fifteen keys and adds the
// two, in order; without exact figures it is unchanged.
TEST(ExactMemory, RecordFormAddsTwoKeys) {
  CatalogModel m = testkit::dense_model("test/Dense-8B", 8.0, "Q4_K_M", 32768);
  m.num_layers = 32;
  m.num_kv_heads = 8;
  m.head_dim = 128;
  const SystemProfile gpu = testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  const ExactMemory exact;
  const auto keys = [](const testkit::Tree& t) {
    std::vector<std::string> out;
    for (const auto& [k, v] : t.items()) out.push_back(k);
    return out;
  };
  std::vector<std::string> plain(std::begin(kFitRecordKeys), std::end(kFitRecordKeys));
  EXPECT_EQ(keys(testkit::written_fit_record(analyze_fit(m, gpu, std::nullopt))), plain);
  const FitResult r = analyze_fit(m, gpu, std::nullopt, &exact);
  const testkit::Tree written = testkit::written_fit_record(r);
  plain.insert(plain.end(), std::begin(kFitExactKeys), std::end(kFitExactKeys));
  EXPECT_EQ(keys(written), plain);
  EXPECT_EQ(written, testkit::fit_record_tree(r));
  EXPECT_EQ(written["memory_basis"], "exact");
  EXPECT_EQ(written["max_fitting_context"], *r.max_fitting_context);
}

TEST(ExactMemory, WeightStorageOfEachQuantization) {
  struct Case {
    std::string_view quant;
    std::string_view type;
  };
  for (const Case& c : std::initializer_list<Case>{{"Q8_0", "Q8_0"},
                                                   {"Q6_K", "Q6_K"},
                                                   {"Q6_K_L", "Q6_K"},
                                                   {"Q5_K_M", "Q5_K"},
                                                   {"Q4_K_S", "Q4_K"},
                                                   {"Q3_K_M", "Q3_K"},
                                                   {"Q2_K", "Q2_K"},
                                                   {"IQ3_M", "IQ3_S"},
                                                   {"IQ4_XS", "IQ4_XS"},
                                                   {"BF16", "BF16"},
                                                   {"mlx-4bit", "Q4_0"},
                                                   {"mlx-6bit", "Q6_K"},
                                                   {"AWQ-8bit", "Q8_0"},
                                                   {"GPTQ-Int4", "Q4_0"},
                                                   {"something else", "Q4_K"}})
    EXPECT_EQ(weight_storage_type(c.quant).name, c.type) << c.quant;
}

}  // namespace
}  // namespace vantor
