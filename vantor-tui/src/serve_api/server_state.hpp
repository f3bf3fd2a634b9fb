#pragma once
// What every request of the REST server reads: the machine detected once at
// start-up, the catalog, the node's name and OS, and the server-wide context
// cap. Built once before serving starts and never written afterwards, so the
// worker threads share it without locks; only the analyses kept per context
// cap grow as requests ask for caps, behind their own lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/model_filter.hpp"
#include "hardware/system_profile.hpp"
#include "measure/calibration.hpp"
#include "models/catalog.hpp"

namespace vantor {

class AnalysisCache;

// Exact memory figures on the model routes: the installed files' shapes that
// `exact=true` rests on beside the catalog's fields, and whether answers are
// exact unless a request says `exact=false` (serve --exact).
struct ServerExact {
  ExactMemory memory;
  bool by_default = false;
};

// A catalog model the server analyzes on this machine, with the lower-cased
// texts the provider and search filters look in. These depend only on the
// catalog and the machine, so they are worked out once at start-up.
struct AnalyzedModel {
  std::size_t index = 0;  // in ServerState::models
  ModelTexts texts;       // what the provider and search filters read
};

struct ServerState {
  SystemProfile system;
  std::vector<CatalogModel> models;
  std::string node_name;
  std::string os;
  std::optional<std::uint32_t> context_cap;
  // Speeds measured on this machine (`vantor bench`), read at start-up; the
  // fit objects of measured models carry them.
  MeasuredSpeeds measured;
  ServerExact exact;

  // The models every request analyzes, in catalog order: backend-compatible,
  // and no MLX build unless the machine is Apple silicon with unified memory.
  std::vector<AnalyzedModel> analyzed;

  // Compact JSON of {"name","os"} and of the system object; every answer
  // embeds them, and neither changes after start-up.
  std::string node_json;
  std::string system_json;

  // The analyzed and ranked catalog per context cap (the server's own cap
  // always, a few recent others).
  std::shared_ptr<AnalysisCache> analyses;
};

// How many context caps besides the server's own keep their analysis.
inline constexpr std::size_t kRecentCapsKept = 4;

// HOSTNAME as is when it holds more than white space (and is valid UTF-8),
// else "unknown-node".
std::string node_name_from(const std::optional<std::string>& hostname);

// The operating system the program was built for: "linux", "macos", "windows".
std::string_view build_os();

ServerState make_server_state(SystemProfile system, std::vector<CatalogModel> models,
                              const std::optional<std::string>& hostname,
                              std::optional<std::uint32_t> context_cap,
                              MeasuredSpeeds measured = {}, ServerExact exact = {});

}  // namespace vantor
