// Ollama's /api/show answer (model information and tensor list) into a model,
// its shape and its figures: a clear message or a model whose tensors are
// sized, and figures within their promises.
#include "fuzz_support.hpp"
#include "gguf/memory_figures.hpp"
#include "gguf/model_shape.hpp"
#include "gguf/ollama_model.hpp"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto model = parse_ollama_show(fuzz::text_of(data, size));
  if (!model) {
    FUZZ_REQUIRE(model.message().rfind("Ollama /api/show: ", 0) == 0);
    return 0;
  }
  FUZZ_REQUIRE(!model->tensors.empty() && model->tensors.size() <= kGgufMaxTensors);
  for (const auto& t : model->tensors) FUZZ_REQUIRE(t.n_dims <= 4 && t.name.size() <= kGgufMaxName);
  auto shape = model_shape(*model);
  if (!shape) return 0;
  SystemProfile machine;
  machine.available_ram_gb = 64;
  const ModelFigures f =
      work_out_figures(*shape, machine, default_context(*shape, 8192), CacheType::Q8_0);
  FUZZ_REQUIRE(f.gpu_layers == 0 && !f.gpu_memory_bytes);
  FUZZ_REQUIRE(f.max_context_memory <=
               (shape->context_trained ? shape->context_trained : UINT32_MAX));
  return 0;
}
