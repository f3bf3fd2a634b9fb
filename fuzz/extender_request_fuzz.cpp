// A scheduler extender request as `serve --scheduler-extender` reads it:
// the body reader, then the whole filter and prioritize answers on a small
// catalog. Whatever the bytes, the answer is 200 with JSON, 400 or 405;
// the passing Node objects are echoed as JSON that parses.
#include <nlohmann/json.hpp>

#include "fleet/kube_objects.hpp"
#include "fuzz_server.hpp"
#include "fuzz_support.hpp"
#include "serve_api/extender_route.hpp"

using namespace vantor;

namespace {

const ServerState& state() {
  static const ServerState s = fuzz::small_server(fuzz::small_machine(), 16);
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
