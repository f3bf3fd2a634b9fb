/*
 * Holds two fixed tables of names and descriptions and hands them out as read-only views. Nothing
 * here reads a variable or opens a file; the entries are plain text, and manual_page.cpp escapes
 * them and prints them in table order. A change in how the program reads a variable or places a
 * file therefore has to be repeated here by hand.
 */
#include "main/program_environment.hpp"

#include <array>

namespace vantor {

std::span<const DocumentedItem> environment_variables() {
  // The size is written out and must follow the number of entries: one too many does not compile,
  // but one too few leaves an entry with an empty name and description, which would be printed as
  // a blank item. Adjacent string literals are joined by the compiler, so each piece that
  // continues needs its own space at the break.
  static constexpr std::array<DocumentedItem, 20> kVariables{{
      {"OLLAMA_CONTEXT_LENGTH",
       "Context-length cap in tokens when --max-context is not given (a positive integer)."},
      {"OLLAMA_HOST",
       "Address of the local Ollama server (host, host:port or a URL); default "
       "http://localhost:11434."},
      {"OLLAMA_MODELS",
       "Ollama's models folder, whose manifests and blobs inspect ollama:NAME, info and the "
       "detail view read model headers from; default ~/.ollama/models."},
      {"MLX_LM_HOST",
       "Address of a local MLX server, beginning with http:// or https://; default "
       "http://localhost:8080."},
      {"HF_HOME",
       "The model hub's cache folder; its hub/ folder is scanned for MLX models. Default "
       "~/.cache/huggingface."},
      {"HF_ENDPOINT",
       "Base address of the model hub, for mirrors; default https://huggingface.co."},
      {"HF_TOKEN",
       "The model hub's access token, sent as a bearer token by inspect's header reads and "
       "add-model (private and gated repositories)."},
      {"VANTOR_MODELS_DIR", "Folder of downloaded GGUF files; default ~/.cache/vantor/models."},
      {"VANTOR_CATALOG", "Your own catalog file, instead of $XDG_CONFIG_HOME/vantor/models.json."},
      {"XDG_CONFIG_HOME",
       "Base of the configuration folder holding vantor/models.json; default ~/.config."},
      {"XDG_STATE_HOME",
       "Where bench keeps vantor/measurements.json, when an absolute path; default "
       "~/.local/state."},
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
  // The span stays valid after the return because the array is static and its views point to
  // string literals. Callers may keep it and need not copy.
  return kVariables;
}

std::span<const DocumentedItem> program_files() {
  // The paths are the defaults, written with ~ for the reader and not expanded; the variable in
  // brackets is the one that moves the file. The size must match the entries here too.
  static constexpr std::array<DocumentedItem, 6> kFiles{{
      {"~/.config/vantor/models.json",
       "Your own catalog (XDG_CONFIG_HOME, VANTOR_CATALOG): entries in the embedded catalog's "
       "form that add models or replace embedded ones; add-model writes it."},
      {"~/.config/vantor/theme",
       "The interactive interface's colour theme, one name; written when t changes it."},
      {"~/.cache/vantor/models/",
       "Downloaded GGUF files (VANTOR_MODELS_DIR); a download in progress is kept as "
       "NAME.gguf.part beside its target."},
      {"~/.local/state/vantor/measurements.json",
       "Speeds measured by bench (XDG_STATE_HOME), each with the machine it ran on; a file "
       "that cannot be read is renamed measurements.json.corrupt-TIME, never deleted."},
      {"~/.cache/huggingface/hub/",
       "The model hub's own cache (HF_HOME), read for MLX models; never written."},
      {"~/.ollama/models/",
       "Ollama's models (OLLAMA_MODELS): the headers of installed models are read from its "
       "blobs; never written."},
  }};
  // As above, the view refers to static storage and outlives the call.
  return kFiles;
}

}  // namespace vantor
