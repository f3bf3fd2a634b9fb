#include "main/program_environment.hpp"

#include <array>

namespace vantor {

std::span<const DocumentedItem> environment_variables() {
  static constexpr std::array<DocumentedItem, 15> kVariables{{
      {"OLLAMA_CONTEXT_LENGTH",
       "Context-length cap in tokens when --max-context is not given (a positive integer)."},
      {"OLLAMA_HOST",
       "Address of the local Ollama server (host, host:port or a URL); default "
       "http://localhost:11434."},
      {"MLX_LM_HOST",
       "Address of a local MLX server, beginning with http:// or https://; default "
       "http://localhost:8080."},
      {"HF_HOME",
       "The model hub's cache folder; its hub/ folder is scanned for MLX models. Default "
       "~/.cache/huggingface."},
      {"HF_ENDPOINT",
       "Base address of the model hub, for mirrors; default https://huggingface.co."},
      {"VANTOR_MODELS_DIR", "Folder of downloaded GGUF files; default ~/.cache/vantor/models."},
      {"HOME", "Home folder: the cache folders and the theme file are found under it."},
      {"USERPROFILE", "Home folder when HOME is not set (the theme file)."},
      {"HOSTNAME", "Node name reported by the REST API and its metrics."},
      {"NO_COLOR", "When set and not empty, console reports are written without colour."},
      {"CLICOLOR_FORCE", "When set and not 0, console reports are coloured even into a pipe."},
      {"CLICOLOR", "When 0, console reports are written without colour."},
      {"TERM",
       "Terminal type of the interactive interface; a type without cursor addressing is "
       "refused."},
      {"COLORTERM",
       "truecolor or 24bit: the interface uses direct colour even where the terminal "
       "description does not offer it."},
      {"PATH",
       "Where vendor tools (nvidia-smi, rocm-smi, vulkaninfo, lspci, ...) and llama.cpp's "
       "programs are looked for."},
  }};
  return kVariables;
}

std::span<const DocumentedItem> program_files() {
  static constexpr std::array<DocumentedItem, 3> kFiles{{
      {"~/.config/vantor/theme",
       "The interactive interface's colour theme, one name; written when t changes it."},
      {"~/.cache/vantor/models/",
       "Downloaded GGUF files (VANTOR_MODELS_DIR); a download in progress is kept as "
       "NAME.gguf.part beside its target."},
      {"~/.cache/huggingface/hub/",
       "The model hub's own cache (HF_HOME), read for MLX models; never written."},
  }};
  return kFiles;
}

}  // namespace vantor
