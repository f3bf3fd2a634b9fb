#pragma once
// Reads the header a model source names (model_source.hpp), whichever kind it
// is: the one entry `inspect` needs.

#include <optional>
#include <string>

#include "gguf/hub_header.hpp"
#include "gguf/model_source.hpp"
#include "providers/ollama.hpp"
#include "util/result.hpp"

namespace vantor {

struct SourceOptions {
  // A hub repository's file: the first whose name contains this text (any
  // case), as `download --quant` chooses; else the best within budget_gb, as
  // `download` chooses, else the smallest.
  std::optional<std::string> quant;
  double budget_gb = 0;
  std::string ollama_models_dir;
  OllamaProvider ollama;
  HubHeaderLimits hub;
};

Result<ModelRead> read_model_source(Host& host, const ModelSource& source,
                                    const SourceOptions& options);

}  // namespace vantor
