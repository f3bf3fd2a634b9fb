// GGUF headers, from disk, Ollama's blobs or the model hub, into the model's
// shape and memory figures. Whatever the bytes claim, reading ends with a
// model or a message; an accepted model's tensors lie inside the bytes, on
// the alignment and apart; and the figures stay within what they promise.
#include <algorithm>

#include "fuzz_support.hpp"
#include "gguf/gguf_reader.hpp"
#include "gguf/memory_figures.hpp"
#include "gguf/model_shape.hpp"

using namespace vantor;

namespace {

void check_model(const GgufModel& m, std::size_t size) {
  FUZZ_REQUIRE(m.version == 2 || m.version == 3);
  FUZZ_REQUIRE(m.alignment > 0 && (m.alignment & (m.alignment - 1)) == 0);
  FUZZ_REQUIRE(m.data_offset % m.alignment == 0 && m.data_offset >= m.header_bytes);
  FUZZ_REQUIRE(m.header_bytes <= size);
  FUZZ_REQUIRE(m.tensors.size() <= kGgufMaxTensors && m.metadata.size() <= kGgufMaxKeys);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const auto& t : m.tensors) {
    FUZZ_REQUIRE(t.offset % m.alignment == 0);
    FUZZ_REQUIRE(t.bytes <= size && m.data_offset + t.offset + t.bytes <= size);
    if (t.bytes) spans.push_back({t.offset, t.offset + t.bytes});
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    FUZZ_REQUIRE(spans[i - 1].second <= spans[i].first);
}

void check_figures(const ModelShape& s) {
  FUZZ_REQUIRE(s.layers <= kMaxModelLayers);
  FUZZ_REQUIRE(s.heads.size() == s.layers && s.kv_heads.size() == s.layers);
  FUZZ_REQUIRE(s.sliding_layers.size() == s.layers);
  SystemProfile machine;
  machine.available_ram_gb = 64;
  machine.gpus = {GpuInfo{.vram_gb = 24.0, .name = "GPU"}};
  for (CacheType cache : kCacheTypes) {
    const std::uint64_t context = default_context(s, std::nullopt);
    const ModelFigures f = work_out_figures(s, machine, context, cache);
    FUZZ_REQUIRE(f.gpu_layers <= s.layers);
    const std::uint64_t trained = s.context_trained ? s.context_trained : UINT32_MAX;
    FUZZ_REQUIRE(f.max_context_gpu <= trained && f.max_context_memory <= trained);
    // The longest context that fits does fit, and one more token does not (below the cap).
    if (f.max_context_gpu > 0) {
      FUZZ_REQUIRE(memory_bytes(s, cache, f.max_context_gpu) <= *f.gpu_memory_bytes);
      if (f.max_context_gpu < trained)
        FUZZ_REQUIRE(memory_bytes(s, cache, f.max_context_gpu + 1) > *f.gpu_memory_bytes);
    }
    FUZZ_REQUIRE(f.memory_bytes >= f.kv_cache_bytes && f.memory_bytes >= s.weights_bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  auto model = parse_gguf(bytes, size);
  if (!model) {
    FUZZ_REQUIRE(model.message().rfind("GGUF header: ", 0) == 0 ||
                 model.message().rfind("not a GGUF file", 0) == 0);
    return 0;
  }
  check_model(*model, size);
  auto shape = model_shape(*model);
  if (shape) check_figures(*shape);
  return 0;
}
