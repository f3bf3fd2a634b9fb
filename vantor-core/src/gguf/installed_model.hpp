#pragma once
// The exact figures of a catalog model that is installed here: its GGUF file
// found the way `info`, `run` and the interface find installed models (a
// downloaded file in the GGUF cache, or an Ollama model under the catalog
// model's tag), read and worked out beside the catalog's estimate for the same
// model. `info` prints them; the interface's detail view can call the same
// function with the installed-name sets it already holds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gguf/memory_figures.hpp"
#include "gguf/model_shape.hpp"
#include "gguf/model_source.hpp"
#include "models/catalog.hpp"
#include "providers/llamacpp.hpp"
#include "providers/ollama.hpp"
#include "util/result.hpp"

namespace vantor {

// Where installed models are looked for.
struct InstalledPlaces {
  std::string gguf_dir;           // the GGUF cache (gguf_cache_dir)
  std::string ollama_models_dir;  // Ollama's models folder (ollama_models_dir)
  OllamaProvider ollama;          // for /api/tags and /api/show when the folder cannot be read
  // Ollama's installed-name set when the caller has it already (the interface
  // does); else the server is asked only when the models folder cannot be read.
  std::optional<NameSet> ollama_installed;
};

// The places from the environment (VANTOR_MODELS_DIR, OLLAMA_MODELS, OLLAMA_HOST, HOME).
Warned<InstalledPlaces> installed_places(Host& host);
// The places start-up detection found, with the Ollama server's installed set
// (the interface's view of what is installed).
InstalledPlaces installed_places(Host& host, const RuntimeStatus& status);

// The installed copy of a catalog model: a file in the GGUF cache, else an
// Ollama model; nothing when there is none.
std::optional<ModelSource> find_installed_source(Host& host, const CatalogModel& model,
                                                 const InstalledPlaces& places);

// The shapes of the catalog models' installed files, by model name: what
// exact figures rest on where a model is installed. Files that cannot be
// read are left out (their models keep the catalog's architecture). Ollama's
// server is asked at most once.
std::map<std::string, ModelShape, std::less<>> installed_shapes(
    Host& host, const std::vector<CatalogModel>& catalog, InstalledPlaces places);

struct InstalledFigures {
  std::string source;  // the file read, or "ollama:NAME"
  ModelShape shape;
  ModelFigures figures;
  std::string catalog_quantization;  // the quantization the catalog estimate is taken at
  double catalog_estimate_gb = 0;    // estimate_memory_gb at the same context
};

// The installed model's exact figures at `context` with a `cache` cache on
// `system`; NotFound when the model is not installed, another error when its
// file cannot be read.
Result<InstalledFigures> installed_model_figures(Host& host, const CatalogModel& model,
                                                 const InstalledPlaces& places,
                                                 const SystemProfile& system, std::uint64_t context,
                                                 CacheType cache = CacheType::F16);

}  // namespace vantor
