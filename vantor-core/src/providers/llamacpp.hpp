#pragma once
// The local inference runtimes: llama.cpp's programs and start-up detection of
// everything local (Ollama, the MLX hub cache, downloaded GGUF files), and the
// launch of llama-cli or llama-server for `run`.

#include <cstdint>
#include <optional>
#include <string>

#include "providers/mlx.hpp"
#include "providers/ollama.hpp"

namespace vantor {

// The path `which` prints for a program, if it finds one.
std::optional<std::string> which_program(const std::string& name);

struct LlamaCppProvider {
  std::string models_dir;
  std::optional<std::string> llama_cli;
  std::optional<std::string> llama_server;

  static LlamaCppProvider create();  // LlamaCppProvider::new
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
};

RuntimeStatus detect_local_runtimes();

// The first cached GGUF file whose lower-cased stem contains the name.
std::optional<std::string> find_cached_gguf(const LlamaCppProvider& provider, const std::string& name);

// Launches llama-cli (chat) or llama-server on the model and returns the exit status to use.
int run_llama(const std::string& model, bool server, std::uint16_t port, std::int32_t ngl,
              std::uint32_t ctx_size);

}  // namespace vantor
