#include "providers/llamacpp.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "providers/hub_gguf.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallHint =
    "Install llama.cpp: brew install llama.cpp\n"
    "Or build from source: https://github.com/ggml-org/llama.cpp\n";

std::string utf8_or_replaced(const std::string& s) {
  if (is_valid_utf8(s)) return s;
  std::string out;
  for (unsigned char c : s) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\xEF\xBF\xBD";
  return out;
}

int exit_code_of(const ProgramResult& r) {
  if (r.exit_status == 0) return 0;
  return r.exit_status > 0 ? r.exit_status : 1;
}

}  // namespace

std::optional<std::string> which_program(const std::string& name) {
  ProgramResult r = run_program("which", {name});
  if (!r.ok() || !is_valid_utf8(r.output)) return std::nullopt;
  return std::string(trim(r.output));
}

LlamaCppProvider LlamaCppProvider::create() {
  return {gguf_cache_dir(), which_program("llama-cli"), which_program("llama-server")};
}

RuntimeStatus detect_local_runtimes() {
  RuntimeStatus s;
  s.ollama.base_url = ollama_base_url();
  OllamaListing ollama = list_ollama_models(s.ollama);
  s.ollama_installed = std::move(ollama.installed);
  s.ollama_answered = ollama.answered;
  s.ollama_model_count = ollama.count;
  s.ollama_program = run_program("which", {"ollama"}).ok();
  s.mlx.base_url = mlx_base_url();
  MlxListing mlx = list_mlx_models();
  s.mlx_installed = std::move(mlx.installed);
  s.mlx_available = mlx.available;
  s.llamacpp = LlamaCppProvider::create();
  s.llamacpp_available = s.llamacpp.available();
  DownloadedNames gguf = downloaded_gguf_names(s.llamacpp.models_dir);
  s.gguf_installed = std::move(gguf.names);
  s.gguf_count = gguf.count;
  return s;
}

std::optional<std::string> find_cached_gguf(const LlamaCppProvider& provider,
                                            const std::string& name) {
  std::string needle = to_lower(name);
  for (const auto& path : list_downloaded_gguf(provider.models_dir)) {
    std::string stem = fs::path(path).stem().string();
    if (!is_valid_utf8(stem)) continue;
    if (contains(to_lower(stem), needle)) return path;
  }
  return std::nullopt;
}

int run_llama(const std::string& model, bool server, std::uint16_t port, std::int32_t ngl,
              std::uint32_t ctx_size) {
  LlamaCppProvider provider = LlamaCppProvider::create();
  std::string path;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(model, ec)) || fs::exists(model, ec)) {
    path = model;
  } else if (auto cached = find_cached_gguf(provider, model)) {
    path = *cached;
  } else {
    std::string msg = fmt::format("找不到模型 '{}'。\n", model);
    msg += fmt::format("\n{} 中的可用模型:\n", provider.models_dir);
    for (const auto& file : list_downloaded_gguf(provider.models_dir))
      msg += fmt::format("  {}\n", utf8_or_replaced(fs::path(file).filename().string()));
    msg += "\n请先使用 'vantor download <model>' 下载模型。\n";
    std::fputs(msg.c_str(), stderr);
    return 1;
  }
  if (!is_valid_utf8(path)) path.clear();

  if (server) {
    if (!provider.llama_server) {
      std::fprintf(stderr, "llama-server not found in PATH.\n%s", kInstallHint);
      return 1;
    }
    std::printf("Starting llama-server on port %u with %s...\n", static_cast<unsigned>(port),
                path.c_str());
    std::fflush(stdout);
    ProgramResult r = run_program_inheriting(
        *provider.llama_server, {"-m", path, "--port", std::to_string(port), "-ngl",
                                 std::to_string(ngl), "-c", std::to_string(ctx_size)});
    if (!r.started) {
      std::fprintf(stderr, "Failed to run llama-server: %s\n", r.start_error.c_str());
      return 1;
    }
    return exit_code_of(r);
  }

  if (!provider.llama_cli) {
    std::fprintf(stderr, "llama-cli not found in PATH.\n%s", kInstallHint);
    return 1;
  }
  std::printf("Running %s with llama-cli...\n\n", path.c_str());
  std::fflush(stdout);
  ProgramResult r = run_program_inheriting(
      *provider.llama_cli,
      {"-m", path, "-ngl", std::to_string(ngl), "-c", std::to_string(ctx_size), "-cnv"});
  if (!r.started) {
    std::fprintf(stderr, "Failed to run llama-cli: %s\n", r.start_error.c_str());
    return 1;
  }
  return exit_code_of(r);
}

}  // namespace vantor
