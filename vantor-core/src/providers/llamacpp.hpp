#pragma once
// The local inference runtimes: llama.cpp's programs and start-up detection of
// everything local (Ollama, the MLX hub cache, downloaded GGUF files), and the
// command lines of llama-cli and llama-server for `run`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "providers/mlx.hpp"
#include "providers/ollama.hpp"
#include "util/host.hpp"

namespace vantor {

// Where a program is on PATH (looked up in-process, as `which` would find it).
std::optional<std::string> which_program(Host& host, const std::string& name);

struct LlamaCppProvider {
  std::string models_dir;
  std::optional<std::string> llama_cli;
  std::optional<std::string> llama_server;

  // The GGUF cache directory and the llama.cpp programs `which` finds.
  static LlamaCppProvider create(Host& host);
  bool available() const { return llama_cli || llama_server; }
};

struct RuntimeStatus {
  OllamaProvider ollama;
  NameSet ollama_installed;
  bool ollama_answered = false;
  std::size_t ollama_model_count = 0;
  bool ollama_program = false;
  MlxProvider mlx;
  NameSet mlx_installed;
  bool mlx_available = false;
  LlamaCppProvider llamacpp;
  bool llamacpp_available = false;
  NameSet gguf_installed;
  std::size_t gguf_count = 0;
  std::vector<std::string> warnings;  // bad OLLAMA_HOST / MLX_LM_HOST values
};

RuntimeStatus detect_local_runtimes(Host& host);

// The first cached GGUF file whose lower-cased stem contains the name.
std::optional<std::string> find_cached_gguf(Host& host, const LlamaCppProvider& provider,
                                            const std::string& name);

// Arguments of llama-server and of llama-cli (interactive chat) for a model file.
std::vector<std::string> llama_server_args(const std::string& model_path, std::uint16_t port,
                                           std::int32_t ngl, std::uint32_t ctx_size);
std::vector<std::string> llama_cli_args(const std::string& model_path, std::int32_t ngl,
                                        std::uint32_t ctx_size);

}  // namespace vantor
