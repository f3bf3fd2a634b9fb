#pragma once
// What the micro-benchmarks share: the embedded catalog loaded once, the
// machines they run on, and an interface without anything outside the process.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"
#include "tui_app/tui_providers.hpp"

namespace vantor::bench {

inline const std::vector<CatalogModel>& catalog() {
  static const std::vector<CatalogModel> models = load_catalog().value();
  return models;
}

// A desktop without a usable GPU: 8 cores, 32 GB.
inline SystemProfile no_gpu() {
  SystemProfile s;
  s.total_ram_gb = 32;
  s.available_ram_gb = 24;
  s.total_cpu_cores = 8;
  s.cpu_name = "AMD Ryzen 7 7700X 8-Core Processor";
  return s;
}

// The same desktop with one 24 GB CUDA card.
inline SystemProfile cuda_24gb() {
  SystemProfile s = no_gpu();
  s.gpus.push_back(GpuInfo{.vram_gb = 24.0,
                           .name = "NVIDIA GeForce RTX 4090",
                           .count = 1,
                           .unified_memory = false,
                           .backend = GpuBackend::Cuda});
  return s;
}

// Nothing outside the process: no runtime, nothing installed, nothing found.
class OfflineProviders final : public TuiProviders {
 public:
  RuntimeStatus detect_runtimes() override { return {}; }
  OllamaListing refresh_ollama(const OllamaProvider&) override { return {}; }
  NameSet scan_mlx_cache() override { return {}; }
  DownloadedNames scan_gguf_cache(const std::string&) override { return {}; }
  std::optional<std::string> find_gguf_repo(const CatalogModel&) override { return std::nullopt; }
  TransferStart start_ollama_pull(const OllamaProvider&, const std::string&) override {
    return make_error("offline");
  }
  TransferStart start_mlx_download(const std::string&) override { return make_error("offline"); }
  TransferStart start_gguf_download(const std::string&, const std::string&) override {
    return make_error("offline");
  }
  Result<InstalledFigures> installed_figures(const CatalogModel&, InstalledPlaces,
                                             const SystemProfile&, std::uint64_t) override {
    return make_error("offline", ErrorKind::NotFound);
  }
};

}  // namespace vantor::bench
