#pragma once
// Where a model's GGUF header is read from, in one syntax for `inspect` and
// the installed-model figures of `info`: a file on this machine (a split
// model read as one from any of its parts), a model installed in Ollama
// ("ollama:NAME"), or a file on the model hub ("OWNER/REPO/FILE.gguf", or
// "OWNER/REPO" with a quantization to choose the file by). Only headers are
// read: a few megabytes of a local file, an Ollama blob or the hub.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gguf/gguf_reader.hpp"
#include "util/host.hpp"
#include "util/result.hpp"

namespace vantor {

struct ModelSource {
  enum class Kind { File, Ollama, HubFile, HubRepo };
  Kind kind = Kind::File;
  std::string path;  // File
  std::string name;  // Ollama: the model name after "ollama:"
  std::string repo;  // HubFile, HubRepo: "owner/name"
  std::string file;  // HubFile
};

// Which source a text names. "ollama:" names an Ollama model; a path that
// exists (`is_path`), or that starts with '/' or '.', is a file; otherwise
// OWNER/REPO/FILE.gguf and OWNER/REPO are the hub's. Anything else is refused
// with a message listing the forms.
Result<ModelSource> parse_model_source(std::string_view text, bool is_path);

// A header that was read, and what reading it took.
struct ModelRead {
  GgufModel model;
  std::vector<std::string> files;  // paths or addresses, one per part
  std::uint64_t requests = 0;      // network requests made
  std::uint64_t bytes_read = 0;    // bytes read from files or received
};

// The parts of a split file ("name-00002-of-00003.gguf": 3 paths, the first
// part first); nothing for a name without the split suffix.
std::optional<std::vector<std::string>> split_part_names(std::string_view path);

// One model from the headers of its split parts: the first part's metadata,
// every part's tensors; an error when parts are missing, repeated or disagree.
Result<GgufModel> merge_split_parts(std::vector<GgufModel> parts);

// Reads the header of a local GGUF file (all parts of a split one).
Result<ModelRead> read_gguf_file(Host& host, const std::string& path);

}  // namespace vantor
