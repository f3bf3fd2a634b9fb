#pragma once
// Everything the interactive interface asks of the world outside the process,
// behind one narrow interface: the start-up detection of the local runtimes,
// the installed-model refresh, the runtimes' name rules, the model-hub
// repository search, the three kinds of transfer, and the exact figures read
// from an installed model's file. TuiApp
// receives one at construction; production uses make_real_providers(), tests
// a scripted fake. No other file of the interface calls a provider of the core.
//
// Every call may come from a background thread, and several at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gguf/installed_model.hpp"
#include "models/catalog.hpp"
#include "providers/hub_gguf.hpp"
#include "providers/llamacpp.hpp"
#include "providers/ollama.hpp"
#include "providers/transfer.hpp"
#include "util/result.hpp"

namespace vantor {

// How long the interface waits for Ollama's list of models before the
// server counts as not answering. A server busy loading a model answers
// after seconds; the interface stays usable meanwhile and says it waits.
inline constexpr std::chrono::seconds kOllamaAnswerLimit{30};

// A transfer that started (with the receiving end of its events) or the
// message saying why it did not.
using TransferStart = Result<TransferHandle>;

// Where a model is installed.
struct InstalledBy {
  bool ollama = false;
  bool mlx = false;
  bool gguf = false;  // a downloaded GGUF file, run by llama.cpp
  bool any() const { return ollama || mlx || gguf; }
};

// The installed-model lists the name rules are applied to.
struct InstalledLists {
  const NameSet& ollama;
  const NameSet& mlx;
  const NameSet& gguf;
};

class TuiProviders {
 public:
  virtual ~TuiProviders() = default;

  // Ollama listing, `which ollama`, MLX cache, llama.cpp programs, GGUF cache.
  virtual RuntimeStatus detect_runtimes() = 0;
  // The installed Ollama models, waiting up to kOllamaAnswerLimit: asked in
  // the background, after a start-up listing that got no answer and by "r".
  virtual OllamaListing refresh_ollama(const OllamaProvider& ollama) = 0;
  // The MLX repositories in the local hub cache.
  virtual NameSet scan_mlx_cache() = 0;
  // The downloaded GGUF models in the cache directory, with their file count.
  virtual DownloadedNames scan_gguf_cache(const std::string& dir) = 0;

  // The first existing hub repository with GGUF builds of a catalog model.
  virtual std::optional<std::string> find_gguf_repo(const CatalogModel& model) = 0;

  // The runtimes' own name rules: pure, the real ones unless a test replaces them.
  virtual InstalledBy installed_by(const CatalogModel& model, const InstalledLists& lists);
  // The MLX repository (or mlx-community name) of a catalog model.
  virtual std::string mlx_repo(const CatalogModel& model);

  virtual TransferStart start_ollama_pull(const OllamaProvider& ollama, const std::string& tag) = 0;
  virtual TransferStart start_mlx_download(const std::string& repo) = 0;
  // The best GGUF file of a repository (or a search query) into the cache directory.
  virtual TransferStart start_gguf_download(const std::string& cache_dir,
                                            const std::string& query) = 0;

  // The exact figures of the installed file of `model` (a downloaded GGUF file
  // in `places.gguf_dir`, else Ollama's copy; the Ollama models folder is the
  // provider's to find) at `context` tokens; NotFound when it has none.
  virtual Result<InstalledFigures> installed_figures(const CatalogModel& model,
                                                     InstalledPlaces places,
                                                     const SystemProfile& system,
                                                     std::uint64_t context) = 0;
};

// The real providers: Ollama's HTTP API, the model hub, `hf`, `which`, the caches.
std::shared_ptr<TuiProviders> make_real_providers();

}  // namespace vantor
