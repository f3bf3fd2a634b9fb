#pragma once
// What `vantor bench MODEL` measures: MODEL resolves as `run` and `info` do.
// It may name a GGUF file, an installed Ollama model, a catalog model (run
// through its Ollama tag when Ollama has it, else through a downloaded GGUF
// file), or a downloaded GGUF file by part of its name. Every rule that ties
// a catalog model to a runtime's name goes through the few functions here,
// so a new way of naming models changes this file alone.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/measurement.hpp"
#include "measure/ollama_bench.hpp"
#include "models/catalog.hpp"
#include "util/result.hpp"

namespace vantor {

// What resolution looks at: the catalog and what the runtimes hold.
struct BenchWorld {
  const std::vector<CatalogModel>* catalog = nullptr;
  std::optional<std::vector<OllamaModelInfo>>
      ollama;                           // absent: Ollama was not asked or did not answer
  std::vector<std::string> gguf_files;  // downloaded files, in listing order
  std::function<bool(const std::string&)> is_file;  // an existing file-system entry
};

struct BenchTarget {
  BenchRuntime runtime = BenchRuntime::Ollama;
  std::string runtime_model;  // the Ollama model as listed, or the GGUF path
  std::optional<CatalogModel> model;
  std::string quantization;  // from Ollama's listing or the file name; empty when unknown
};

// Resolves `text` for `wanted` (any runtime when absent). Errors: NotFound
// when nothing installed matches (the message says how to get it),
// Ambiguous when the text names several catalog models (listed), Invalid
// when a file is asked for through Ollama.
Result<BenchTarget> resolve_bench_target(std::string_view text, std::optional<BenchRuntime> wanted,
                                         const BenchWorld& world);

// The catalog model a selector names, by the rule of `info`: the one model
// whose name, maker or size contains it, or among several the one named in
// full, with or without the maker's prefix.
Result<const CatalogModel*> catalog_model_for(const std::vector<CatalogModel>& catalog,
                                              std::string_view selector);

// The installed Ollama model (as listed) that a catalog model's tag installs.
std::optional<std::string> installed_ollama_name(const CatalogModel& model,
                                                 const std::vector<OllamaModelInfo>& installed);

// The catalog model an installed Ollama name was pulled for: the first, in
// catalog order, whose tag it installs, an instruct, chat or "-it" build
// before a base one.
const CatalogModel* catalog_model_for_ollama(std::string_view installed_name,
                                             const std::vector<CatalogModel>& catalog);

// The catalog model a GGUF file is a build of: the longest catalog name (its
// last path segment) found in the file's stem between separators, first in
// catalog order among equals.
const CatalogModel* catalog_model_for_gguf(std::string_view path,
                                           const std::vector<CatalogModel>& catalog);

// The GGUF quantization a file name states ("Q4_K_M", "IQ3_XS", "F16" ...),
// or empty.
std::string quantization_in_file_name(std::string_view path);

}  // namespace vantor
