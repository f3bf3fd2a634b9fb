#pragma once
// Shared by the harnesses of the REST server: a server over the first models
// of the compiled-in catalog, built once per harness. A small catalog keeps
// each execution short; the routes do not care how long it is.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"
#include "serve_api/server_state.hpp"

namespace vantor::fuzz {

// 16 GB of memory, four cores, no card.
inline SystemProfile small_machine() {
  SystemProfile p;
  p.total_ram_gb = 16;
  p.available_ram_gb = 12;
  p.total_cpu_cores = 4;
  p.cpu_name = "Test CPU";
  return p;
}

inline ServerState small_server(SystemProfile machine, std::size_t model_count) {
  auto models = load_catalog().value();
  models.resize(std::min(models.size(), model_count));
  return make_server_state(std::move(machine), std::move(models), std::string("fuzz-node"),
                           std::nullopt);
}

}  // namespace vantor::fuzz
