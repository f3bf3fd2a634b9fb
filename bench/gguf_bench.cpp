// Reading a GGUF header the size of a real 70B one (a 128256-token tokenizer
// with 280147 merges, 724 tensors): from a file through the reader's window,
// and from memory, and working out the shape and figures from it. The gap
// between the two reads is what the file costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gguf/memory_figures.hpp"
#include "gguf/model_source.hpp"
#include "gguf_shapes.hpp"

namespace {

vantor::testkit::ShapeSpec llama70b_with_tokenizer() {
  auto spec = vantor::testkit::llama31_70b();
  spec.tokenizer_tokens = 128256;
  spec.tokenizer_merges = 280147;
  return spec;
}

// The sparse 70B file, written once per run into the temporary folder.
const std::string& file_70b() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() /
                     ("vantor-gguf-bench-" + std::to_string(::getpid()) + ".gguf"))
                        .string();
    vantor::testkit::shape_writer(llama70b_with_tokenizer()).write(p);
    std::atexit([] { std::filesystem::remove(file_70b()); });
    return p;
  }();
  return path;
}

void BM_ReadHeaderFromFile(benchmark::State& state) {
  const std::string& path = file_70b();
  for (auto _ : state) {
    auto read = vantor::read_gguf_file(vantor::system_host(), path);
    if (!read) state.SkipWithError(read.message().c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadHeaderFromFile)->Unit(benchmark::kMicrosecond);

void BM_ParseHeaderInMemory(benchmark::State& state) {
  const std::string header = vantor::testkit::shape_writer(llama70b_with_tokenizer()).header();
  for (auto _ : state) {
    auto model = vantor::parse_gguf(header);
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(header.size()));
}
BENCHMARK(BM_ParseHeaderInMemory)->Unit(benchmark::kMicrosecond);

void BM_ShapeAndFigures(benchmark::State& state) {
  auto model =
      vantor::parse_gguf(vantor::testkit::shape_writer(llama70b_with_tokenizer()).header());
  vantor::SystemProfile system;
  system.available_ram_gb = 64;
  for (auto _ : state) {
    auto shape = vantor::model_shape(*model);
    auto figures = vantor::work_out_figures(*shape, system, 32768, vantor::CacheType::F16);
    benchmark::DoNotOptimize(figures);
  }
}
BENCHMARK(BM_ShapeAndFigures)->Unit(benchmark::kMicrosecond);

}  // namespace
