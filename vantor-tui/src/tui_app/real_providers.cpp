// The only place where the interface calls the provider functions of the core,
// so a change of their signatures touches this file alone.

#include "gguf/ollama_model.hpp"
#include "providers/http_client.hpp"
#include "providers/mlx.hpp"
#include "tui_app/tui_providers.hpp"

namespace vantor {

InstalledBy TuiProviders::installed_by(const CatalogModel& model, const InstalledLists& lists) {
  // Nothing is installed in an empty set; skipping the name rules then saves
  // most of the start-up time on machines without runtimes.
  InstalledBy by;
  by.ollama = !lists.ollama.empty() && is_installed_in_ollama(model, lists.ollama);
  by.mlx = !lists.mlx.empty() && is_installed_in_mlx(model, lists.mlx);
  by.gguf = !lists.gguf.empty() && is_downloaded_gguf(model, lists.gguf);
  return by;
}

std::string TuiProviders::mlx_repo(const CatalogModel& model) { return mlx_repo_for(model); }

namespace {

class RealProviders final : public TuiProviders {
 public:
  RuntimeStatus detect_runtimes() override { return detect_local_runtimes(system_host()); }

  OllamaListing refresh_ollama(const OllamaProvider& ollama) override {
    HttpRequest request;
    std::string base = ollama.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    request.url = base + "/api/tags";
    request.timeout = kOllamaAnswerLimit;
    const HttpResult result = http_fetch(request);
    if (!result.ok) return {};
    // An answer that does not decode is still an answering server.
    return parse_ollama_tags(result.body).value_or(OllamaListing{{}, true, 0, {}});
  }

  NameSet scan_mlx_cache() override { return list_mlx_models(system_host()).installed; }

  DownloadedNames scan_gguf_cache(const std::string& dir) override {
    return downloaded_gguf_names(system_host(), dir);
  }

  std::optional<std::string> find_gguf_repo(const CatalogModel& model) override {
    return vantor::find_gguf_repo(system_host(), model);
  }

  TransferStart start_ollama_pull(const OllamaProvider& ollama, const std::string& tag) override {
    return vantor::start_ollama_pull(ollama, tag);
  }

  TransferStart start_mlx_download(const std::string& repo) override {
    return vantor::start_mlx_download(system_host(), repo);
  }

  TransferStart start_gguf_download(const std::string& cache_dir,
                                    const std::string& query) override {
    return download_gguf_for(system_host(), cache_dir, query);
  }

  Result<InstalledFigures> installed_figures(const CatalogModel& model, InstalledPlaces places,
                                             const SystemProfile& system,
                                             std::uint64_t context) override {
    places.ollama_models_dir = ollama_models_dir(system_host());
    return installed_model_figures(system_host(), model, places, system, context);
  }
};

}  // namespace

std::shared_ptr<TuiProviders> make_real_providers() { return std::make_shared<RealProviders>(); }

}  // namespace vantor
