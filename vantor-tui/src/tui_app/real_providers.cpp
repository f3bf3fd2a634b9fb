// The only place where the interface calls the provider functions of the core,
// so a change of their signatures touches this file alone.

#include "providers/mlx.hpp"
#include "tui_app/tui_providers.hpp"

namespace vantor {
namespace {

TransferStart from_started(Started<TransferHandle> started) {
  return TransferStart{std::move(started.value), std::move(started.error)};
}

class RealProviders final : public TuiProviders {
 public:
  RuntimeStatus detect_runtimes() override { return detect_local_runtimes(); }

  OllamaListing refresh_ollama(const OllamaProvider& ollama) override {
    return refresh_ollama_models(ollama);
  }

  NameSet scan_mlx_cache() override { return list_mlx_models().installed; }

  DownloadedNames scan_gguf_cache(const std::string& dir) override {
    return downloaded_gguf_names(dir);
  }

  std::optional<std::string> ollama_tag(std::string_view catalog_name) override {
    return ollama_tag_for(catalog_name);
  }

  std::optional<std::string> find_gguf_repo(std::string_view catalog_name) override {
    return vantor::find_gguf_repo(catalog_name);
  }

  TransferStart start_ollama_pull(const OllamaProvider& ollama, const std::string& tag) override {
    return TransferStart{vantor::start_ollama_pull(ollama, tag), {}};
  }

  TransferStart start_mlx_download(const std::string& repo) override {
    return from_started(vantor::start_mlx_download(repo));
  }

  TransferStart start_gguf_download(const std::string& cache_dir,
                                    const std::string& query) override {
    return from_started(download_gguf_for(cache_dir, query));
  }
};

}  // namespace

std::shared_ptr<TuiProviders> make_real_providers() { return std::make_shared<RealProviders>(); }

}  // namespace vantor
