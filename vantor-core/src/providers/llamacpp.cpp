/*
 * Finds which local model runtimes and model files are present and builds the command lines for
 * llama.cpp's programs. Detection fills one RuntimeStatus step by step: each provider's address or
 * directory is settled first, then its models are listed. Name lookup and argument building stand
 * apart from that and work on a LlamaCppProvider or a plain model path.
 */
#include "providers/llamacpp.hpp"

#include <filesystem>

#include "hardware/probe_host.hpp"
#include "providers/hub_gguf.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {

namespace fs = std::filesystem;

// Looked up in-process like the hardware probes' programs: starting `which`
// for each would cost a process per program at every interface start.
std::optional<std::string> which_program(Host& host, const std::string& name) {
  auto found = host.find_program(name);
  // A path that is not valid UTF-8 counts as not found, so callers only get text they can print.
  if (!found || !is_valid_utf8(*found)) return std::nullopt;
  return found;
}

LlamaCppProvider LlamaCppProvider::create(Host& host) {
  // The values follow the field order of LlamaCppProvider. Both programs have the same type, so
  // swapping the fields would still compile and exchange them.
  return {gguf_cache_dir(host), which_program(host, "llama-cli"),
          which_program(host, "llama-server")};
}

RuntimeStatus detect_local_runtimes(Host& host) {
  RuntimeStatus s;
  auto ollama_url = ollama_base_url(host);
  s.ollama.base_url = std::move(ollama_url.value);
  s.warnings = std::move(ollama_url.warnings);
  // Needs base_url, which was set just above.
  OllamaListing ollama = list_ollama_models(s.ollama);
  s.ollama_installed = std::move(ollama.installed);
  s.ollama_answered = ollama.answered;
  s.ollama_model_count = ollama.count;
  s.ollama_program = which_program(host, "ollama").has_value();
  auto mlx_url = mlx_base_url(host);
  s.mlx.base_url = std::move(mlx_url.value);
  // Appended, because the list already holds the Ollama warnings.
  s.warnings.insert(s.warnings.end(), mlx_url.warnings.begin(), mlx_url.warnings.end());
  MlxListing mlx = list_mlx_models(host);
  s.mlx_installed = std::move(mlx.installed);
  s.mlx_available = mlx.available;
  s.llamacpp = LlamaCppProvider::create(host);
  s.llamacpp_available = s.llamacpp.available();
  // Must follow create(), which fills in models_dir.
  DownloadedNames gguf = downloaded_gguf_names(host, s.llamacpp.models_dir);
  s.gguf_installed = std::move(gguf.names);
  s.gguf_count = gguf.count;
  return s;
}

std::optional<std::string> find_cached_gguf(Host& host, const LlamaCppProvider& provider,
                                            const std::string& name) {
  std::string needle = to_lower(name);
  for (const auto& path : list_downloaded_gguf(host, provider.models_dir)) {
    // Only the last extension is dropped: "phi-4-Q4_K_M.gguf" gives "phi-4-Q4_K_M", which the
    // needle "phi" matches.
    std::string stem = fs::path(path).stem().string();
    if (!is_valid_utf8(stem)) continue;
    // The listing's order decides between several matches, and the path keeps its own case.
    if (contains(to_lower(stem), needle)) return path;
  }
  return std::nullopt;
}

std::vector<std::string> llama_server_args(const std::string& model_path, std::uint16_t port,
                                           std::int32_t ngl, std::uint32_t ctx_size) {
  // The program itself is not in the list. Flag and value are separate elements, so a path with
  // spaces stays whole.
  return {"-m",   model_path,          "--port", std::to_string(port),
          "-ngl", std::to_string(ngl), "-c",     std::to_string(ctx_size)};
}

std::vector<std::string> llama_cli_args(const std::string& model_path, std::int32_t ngl,
                                        std::uint32_t ctx_size) {
  return {"-m", model_path, "-ngl", std::to_string(ngl), "-c", std::to_string(ctx_size), "-cnv"};
}

}  // namespace vantor
