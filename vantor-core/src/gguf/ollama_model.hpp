#pragma once
// The GGUF header of a model installed in Ollama. Ollama keeps each model as
// a manifest (models/manifests/HOST/NAMESPACE/MODEL/TAG, JSON listing the
// model's layers by digest) and content-addressed blobs
// (models/blobs/sha256-HEX); the layer of media type
// application/vnd.ollama.image.model is the GGUF file. When those files cannot
// be read (another user's install, a remote server), the server's /api/show
// gives the same metadata and tensor list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gguf/model_source.hpp"
#include "providers/ollama.hpp"
#include "util/result.hpp"

namespace vantor {

// An Ollama model name: [HOST/][NAMESPACE/]MODEL[:TAG], with Ollama's
// defaults registry.ollama.ai, library and latest.
struct OllamaModelName {
  std::string host = "registry.ollama.ai";
  std::string ns = "library";
  std::string model;
  std::string tag = "latest";
};

Result<OllamaModelName> parse_ollama_model_name(std::string_view name);

// OLLAMA_MODELS when set, else ~/.ollama/models.
std::string ollama_models_dir(Host& host);

// The installed models the manifests folder holds, as Ollama names them
// ("llama3.1:8b", "user/model:tag", "host/user/model:tag"); nothing when the
// folder cannot be read.
std::optional<std::vector<std::string>> ollama_manifest_names(Host& host,
                                                              const std::string& models_dir);

// The blob holding the model's GGUF file, from its manifest.
Result<std::string> ollama_model_blob(Host& host, const std::string& models_dir,
                                      const OllamaModelName& name);

// The model information of an /api/show answer as a GGUF model: metadata
// from "model_info", tensors from "tensors" (name, ggml type name, shape).
Result<GgufModel> parse_ollama_show(std::string_view body);

// Reads an installed model's header: its blob in `models_dir`, else the
// server's /api/show.
Result<ModelRead> read_ollama_model(Host& host, std::string_view name,
                                    const std::string& models_dir, const OllamaProvider& server);

}  // namespace vantor
