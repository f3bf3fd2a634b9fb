#pragma once
// `inspect --json` and the "file" object of `info --json`: the exact figures
// of one GGUF file, as byte counts without rounding.

#include <nlohmann/json_fwd.hpp>

#include "display/inspect_report.hpp"

namespace vantor {

// The JSON document of `inspect` (keys sorted).
nlohmann::json inspect_json(const InspectView& view);
// An installed model's file figures (the "file" member of `info --json`).
nlohmann::json installed_figures_json(const InstalledFigures& installed);

}  // namespace vantor
