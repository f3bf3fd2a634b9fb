#pragma once
// Used only by tests: a scripted stand-in for everything the interface asks
// outside the process (it records every question), a small catalog that
// covers every filter dimension, and helpers to build a TuiApp on a fixed
// machine and to wait for its background checks.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fit_fixtures.hpp"
#include "tui_app/tui_app.hpp"

namespace vantor::testkit {

// Answers from tables; records every question. Safe for the check threads.
class ScriptedProviders : public TuiProviders {
 public:
  // Catalog name -> hub repository; names not listed have none.
  std::map<std::string, std::string> repos;
  // What an installed-model refresh reads.
  OllamaListing ollama_listing;
  NameSet mlx_cache;
  DownloadedNames gguf_cache;
  // Answers of the transfer starts, in order; an empty queue gives "no script".
  std::deque<TransferStart> starts;
  // Catalog name -> the figures of its installed file; names not listed have none.
  std::map<std::string, Result<InstalledFigures>> figures;

  RuntimeStatus detect_runtimes() override { return {}; }

  OllamaListing refresh_ollama(const OllamaProvider&) override {
    record("refresh ollama");
    wait_for_gate();
    return ollama_listing;
  }
  NameSet scan_mlx_cache() override {
    record("scan mlx");
    return mlx_cache;
  }
  DownloadedNames scan_gguf_cache(const std::string& dir) override {
    record("scan gguf " + dir);
    return gguf_cache;
  }
  std::optional<std::string> find_gguf_repo(const CatalogModel& model) override {
    std::unique_lock lock(mutex_);
    hub_questions_.push_back(model.name);
    gate_.wait(lock, [this] { return open_; });
    return lookup(repos, model.name);
  }

  // While held, every question that waits on the network or another program
  // in reality waits here: repositories, the Ollama refresh, the GGUF and MLX
  // starts and the file reads (checks, refreshes, starts and reads stay pending).
  void hold() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    gate_.notify_all();
  }
  TransferStart start_ollama_pull(const OllamaProvider&, const std::string& tag) override {
    return next_start("pull " + tag);
  }
  TransferStart start_mlx_download(const std::string& repo) override {
    wait_for_gate();
    return next_start("mlx " + repo);
  }
  TransferStart start_gguf_download(const std::string& dir, const std::string& query) override {
    wait_for_gate();
    return next_start("gguf " + dir + " " + query);
  }

  Result<InstalledFigures> installed_figures(const CatalogModel& model, InstalledPlaces places,
                                             const SystemProfile&, std::uint64_t context) override {
    record(fmt::format("figures {} {} {}", model.name, places.gguf_dir, context));
    wait_for_gate();
    std::lock_guard lock(mutex_);
    auto it = figures.find(model.name);
    if (it == figures.end()) return make_error("not installed", ErrorKind::NotFound);
    return it->second;
  }

  std::vector<std::string> hub_questions() const { return copy(hub_questions_); }
  // "refresh ollama", "scan mlx", "scan gguf DIR", "pull TAG", "mlx REPO", "gguf DIR QUERY",
  // "figures NAME GGUF_DIR CONTEXT".
  std::vector<std::string> calls() const { return copy(calls_); }
  void forget_questions() {
    std::lock_guard lock(mutex_);
    hub_questions_.clear();
    calls_.clear();
  }

 private:
  static std::optional<std::string> lookup(const std::map<std::string, std::string>& table,
                                           std::string_view name) {
    auto it = table.find(std::string(name));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
  void wait_for_gate() {
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [this] { return open_; });
  }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  TransferStart next_start(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (starts.empty()) return make_error("no script");
    TransferStart s = std::move(starts.front());
    starts.pop_front();
    return s;
  }
  std::vector<std::string> copy(const std::vector<std::string>& v) const {
    std::lock_guard lock(mutex_);
    return v;
  }

  mutable std::mutex mutex_;
  std::condition_variable gate_;
  bool open_ = true;
  std::vector<std::string> hub_questions_;
  std::vector<std::string> calls_;
};

// A transfer whose events the test sends; dropping `sender` closes the channel.
struct ScriptedTransfer {
  std::optional<TransferSender> sender;
  TransferStart start;
};

inline ScriptedTransfer scripted_transfer(std::string label = "scripted") {
  auto [tx, rx] = make_transfer_channel();
  return ScriptedTransfer{std::move(tx), TransferHandle{std::move(rx), std::move(label)}};
}

inline CatalogModel with_provider(CatalogModel m, std::string provider) {
  m.provider = std::move(provider);
  return m;
}

// Small enough to reason about, wide enough for every filter: providers
// Alpha/Beta/Gamma, all six use cases, both capabilities and none, GGUF
// sources and none, MLX names, sizes in every bucket, and one model no
// machine below 1 TB fits.
inline std::vector<CatalogModel> small_catalog() {
  std::vector<CatalogModel> c;
  auto add = [&](std::string name, double params, std::string provider, std::string use_case,
                 std::vector<Capability> caps = {}, bool gguf = false) {
    CatalogModel m = dense_model(std::move(name), params);
    m.provider = std::move(provider);
    m.use_case = std::move(use_case);
    m.parameter_count = fmt::format("{}B", params);
    m.capabilities = std::move(caps);
    if (gguf) m.gguf_sources.push_back({"ggufs/" + m.name.substr(m.name.find('/') + 1), "ggufs"});
    c.push_back(std::move(m));
  };
  add("alpha/Tiny-1B", 1.1, "Alpha", "General purpose text generation, ÜBERSETZUNG", {}, true);
  add("alpha/Chatter-4B", 4.0, "Alpha", "Instruction following, chat", {Capability::ToolUse}, true);
  add("beta/Coder-7B", 7.0, "Beta", "Code generation and completion", {}, true);
  add("beta/Thinker-14B", 14.0, "Beta", "Reasoning, chain-of-thought");
  add("gamma/Seer-11B", 11.0, "Gamma", "Multimodal, vision and text", {Capability::Vision});
  add("gamma/Embed-1B", 0.3, "Gamma", "Text embeddings for retrieval");
  add("alpha/Middle-24B", 24.0, "Alpha", "General purpose text generation",
      {Capability::Vision, Capability::ToolUse});
  add("beta/Large-32B", 32.0, "Beta", "Instruction following, chat", {}, true);
  add("gamma/Huge-72B", 72.0, "Gamma", "General purpose text generation");
  add("alpha/Giant-1000B", 1000.0, "Alpha", "General purpose text generation");
  add("beta/Small-Coder-3B", 3.0, "Beta", "Code completion");
  // An MLX build (analyzed only on Apple unified memory) and a name that merely mentions MLX.
  add("gamma/Tiny-2B-mlx-4bit", 2.0, "Gamma", "General purpose text generation");
  add("gamma/Port-Mlxed-2B", 2.0, "Gamma", "General purpose text generation");
  return c;
}

// The catalog with an Ollama tag on the model of that name.
inline std::vector<CatalogModel> with_ollama_tag(std::vector<CatalogModel> catalog,
                                                 const std::string& name, std::string tag) {
  for (CatalogModel& m : catalog)
    if (m.name == name) m.ollama_tag = tag;
  return catalog;
}

// 24 GB CUDA card, 64 GB RAM: small models fit the GPU, 1000B fits nowhere.
inline SystemProfile test_machine() { return gpu_machine("Test GPU 24GB", 24.0); }

// A runtime status with nothing installed and no runtime found.
inline RuntimeStatus no_runtimes() {
  RuntimeStatus s;
  s.llamacpp.models_dir = "/fake/models";
  return s;
}

inline TuiApp make_app(std::shared_ptr<TuiProviders> services,
                       RuntimeStatus runtimes = no_runtimes(),
                       std::vector<CatalogModel> catalog = small_catalog(),
                       SystemProfile system = test_machine(),
                       std::optional<std::string> theme_path = std::nullopt) {
  return TuiApp::create(std::move(catalog), std::move(system), std::nullopt, std::move(runtimes),
                        std::move(theme_path), std::move(services));
}

// Polls until no background work is pending: availability checks, a transfer
// being started, a refresh, file reads (bounded, so a fault fails instead of hanging).
inline void settle(TuiApp& app) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    poll_background(app);
    if (app.background.availability_pending.empty() && !app.transfer.starting &&
        !app.background.refreshing && app.background.file_figures.pending.empty())
      return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  ADD_FAILURE() << "background work still pending";
}

using Names = std::vector<std::string>;

// Model names of the shown rows, in row order.
inline Names shown_names(const TuiApp& app) {
  Names names;
  for (std::size_t i : app.filtered) names.push_back(app.fits[i].model->name);
  return names;
}

// Puts the cursor on the row of the named model.
inline void select_model(TuiApp& app, const std::string& name) {
  for (std::size_t row = 0; row < app.filtered.size(); ++row)
    if (app.fits[app.filtered[row]].model->name == name) app.selected = row;
  ASSERT_EQ(app.fits[app.filtered[app.selected]].model->name, name);
}

// Presses every key in order.
inline void press(TuiApp& app, const std::vector<KeyEvent>& keys) {
  for (const KeyEvent& k : keys) handle_key(app, k);
}

// A key per character of an ASCII or UTF-8 string (no modifiers).
inline std::vector<KeyEvent> typed(std::u32string_view text) {
  std::vector<KeyEvent> keys;
  for (char32_t c : text) keys.push_back(key_char(c));
  return keys;
}

}  // namespace vantor::testkit
