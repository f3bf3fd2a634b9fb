/*
 * Sends a model source to the reader for its kind and returns that reader's result or error. A
 * local file, an Ollama name and a hub file go straight through; a hub repository first has its
 * files listed and one of them chosen.
 */
#include "gguf/read_source.hpp"

#include <fmt/format.h>

#include "gguf/ollama_model.hpp"
#include "providers/hub_gguf.hpp"

namespace vantor {
namespace {

Result<ModelRead> read_repo(Host& host, const std::string& repo, const SourceOptions& options) {
  auto listed = list_repo_gguf_files(host, repo);
  if (!listed) return listed.error();
  const std::vector<HubFile>& files = *listed;
  if (files.empty())
    return make_error(fmt::format("no GGUF files found in hub repository '{}'", repo),
                      ErrorKind::NotFound);
  std::optional<HubFile> chosen;
  // A requested quantization that matches nothing is an error; it does not fall back to another
  // file.
  if (options.quant) {
    chosen = gguf_file_for_quant(files, *options.quant);
    if (!chosen)
      return make_error(
          fmt::format("no GGUF file in '{}' matches quantization '{}'", repo, *options.quant),
          ErrorKind::NotFound);
  } else {
    chosen = best_gguf_file(files, options.budget_gb);
    // With nothing inside the budget the smallest file is read, so a small or zero budget still
    // gives an answer.
    if (!chosen) chosen = smallest_gguf_file(files);
  }
  auto read = read_hub_gguf(host, repo, chosen->path, options.hub);
  if (read) ++read->requests;  // the listing
  return read;
}

}  // namespace

Result<ModelRead> read_model_source(Host& host, const ModelSource& source,
                                    const SourceOptions& options) {
  switch (source.kind) {
    case ModelSource::Kind::File:
      return read_gguf_file(host, source.path);
    case ModelSource::Kind::Ollama:
      return read_ollama_model(host, source.name, options.ollama_models_dir, options.ollama);
    case ModelSource::Kind::HubFile:
      return read_hub_gguf(host, source.repo, source.file, options.hub);
    case ModelSource::Kind::HubRepo:
      return read_repo(host, source.repo, options);
  }
  // Reached only when `kind` holds a value outside the enumerators handled above.
  return make_error("unknown model source");
}

}  // namespace vantor
