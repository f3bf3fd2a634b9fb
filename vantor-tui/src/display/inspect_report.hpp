#pragma once
// What `inspect` prints about one GGUF file, and the section `info` adds for
// an installed catalog model: the exact figures from its file beside the
// catalog estimate. Their JSON forms are in json_docs/inspect_json.

#include <cstdint>
#include <string>
#include <vector>

#include "gguf/installed_model.hpp"
#include "gguf/memory_figures.hpp"
#include "gguf/model_shape.hpp"

namespace vantor {

struct InspectView {
  std::string source;              // as given on the command line
  std::vector<std::string> files;  // what was read
  std::uint64_t requests = 0;
  std::uint64_t bytes_read = 0;
  const ModelShape& shape;
  const ModelFigures& figures;
};

std::string format_inspect_report(const InspectView& view);

// The section of the `info` report for an installed model's file.
std::string format_installed_figures(const InstalledFigures& installed);

}  // namespace vantor
