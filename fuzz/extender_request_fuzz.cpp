// A scheduler extender request as `serve --scheduler-extender` reads it:
// the body reader, then the whole filter and prioritize answers on a small
// catalog. Whatever the bytes, the answer is 200 with JSON, 400 or 405;
// the passing Node objects are echoed as JSON that parses.
#include <nlohmann/json.hpp>

#include "fleet/kube_objects.hpp"
#include "fuzz_support.hpp"
#include "models/catalog.hpp"
#include "serve_api/extender_route.hpp"

using namespace vantor;

namespace {

const ServerState& state() {
  static const ServerState s = [] {
    auto models = load_catalog().value();
    models.resize(std::min<std::size_t>(models.size(), 16));
    SystemProfile p;
    p.total_ram_gb = 16;
    p.available_ram_gb = 12;
    p.total_cpu_cores = 4;
    p.cpu_name = "Test CPU";
    return make_server_state(p, std::move(models), std::string("fuzz-node"), std::nullopt);
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)read_extender_args(body);
  (void)read_node_list(body);
  static ExtenderRoutes routes(state(), {});
  for (std::string_view path : {kFilterPath, kPrioritizePath}) {
    ApiResponse r = routes.answer("POST", path, body);
    if (r.status != 200 && r.status != 400) __builtin_trap();
    if (r.status == 200 && !nlohmann::json::accept(r.body)) __builtin_trap();
  }
  return 0;
}
