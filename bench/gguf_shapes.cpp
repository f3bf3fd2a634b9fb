// Writes GGUF files shaped like five real models (sparse: a real header, the
// data a hole) into a folder, and prints, for each, the cache bytes per token
// and the memory at 8192 and 32768 tokens that vantor reads from the file,
// beside the catalog's estimate for the same model at the same quantization
// and context. The 70B file carries a full-size tokenizer (128256 tokens,
// 280147 merges), so its header is as large as a real one: the file the
// header-read timing of gguf_inspect.sh uses.
//
//   gguf_shapes FOLDER
#include <cstdio>
#include <string>

#include "gguf/memory_figures.hpp"
#include "gguf/model_source.hpp"
#include "gguf_shapes.hpp"
#include "models/catalog.hpp"
#include "models/model_selector.hpp"
#include "models/quantization.hpp"
#include "util/units.hpp"

using namespace vantor;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gguf_shapes FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto catalog = load_catalog();
  if (!catalog) return 1;
  ModelNames names;
  for (const auto& m : *catalog) names.push_back(m.name);
  struct Shape {
    const char* file;
    testkit::ShapeSpec spec;
    const char* catalog_name;
  };
  auto llama70 = testkit::llama31_70b();
  llama70.tokenizer_tokens = 128256;
  llama70.tokenizer_merges = 280147;
  const Shape shapes[] = {
      {"llama-3.1-8b.gguf", testkit::llama31_8b(), "meta-llama/Llama-3.1-8B-Instruct"},
      {"llama-3.1-70b.gguf", llama70, "meta-llama/Llama-3.1-70B-Instruct"},
      {"qwen2.5-7b.gguf", testkit::qwen25_7b(), "Qwen/Qwen2.5-7B-Instruct"},
      {"gemma-2-9b.gguf", testkit::gemma2_9b(), "google/gemma-2-9b-it"},
      {"mixtral-8x7b.gguf", testkit::mixtral_8x7b(), "mistralai/Mixtral-8x7B-Instruct-v0.1"},
  };
  std::printf(
      "| model | f16 cache per token | memory at 8192 | catalog at 8192 | ratio | memory at "
      "32768 | catalog at 32768 | ratio |\n|---|---|---|---|---|---|---|---|\n");
  for (const auto& s : shapes) {
    const std::string path = dir + "/" + s.file;
    testkit::shape_writer(s.spec).write(path);
    auto read = read_gguf_file(system_host(), path);
    auto shape = read ? model_shape(read->model) : Result<ModelShape>(read.error());
    if (!shape) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), shape.message().c_str());
      return 1;
    }
    auto at = resolve_model_selector(names, s.catalog_name);
    if (!at) {
      std::fprintf(stderr, "%s: not one catalog model\n", s.catalog_name);
      return 1;
    }
    const CatalogModel* model = &(*catalog)[*at];
    std::printf("| %s | %.1f KiB |", s.catalog_name,
                kv_bytes_per_token(*shape, CacheType::F16) / 1024.0);
    for (std::uint32_t context : {8192u, 32768u}) {
      const double exact = memory_bytes(*shape, CacheType::F16, context) / kBytesPerGiB;
      const double estimate = estimate_memory_gb(*model, *shape->quantization, context);
      std::printf(" %.2f GB | %.2f GB | %.2f |", exact, estimate, exact / estimate);
    }
    std::printf("\n");
  }
  return 0;
}
