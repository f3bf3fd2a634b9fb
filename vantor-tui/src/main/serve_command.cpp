// `serve`: the REST API server, until SIGINT or SIGTERM.
#include <fmt/format.h>

#include <memory>

#include "display/console.hpp"
#include "fleet/placement.hpp"
#include "main/analysis_commands.hpp"
#include "main/commands.hpp"
#include "serve_api/extender_route.hpp"
#include "serve_api/observability.hpp"
#include "serve_api/rest_server.hpp"
#include "util/system.hpp"

namespace vantor {
namespace {

// Checks the host, detects the machine (applying a --memory text that
// parses), loads the catalog, binds, prints the listening lines, then serves.
Result<void> serve(const Cli& cli, ContextCap cap) {
  const std::string& host = cli.serve.host;
  const std::uint16_t port = cli.serve.port;
  if (!socket_address_text(host, port))
    return make_error(fmt::format("invalid --host value: '{}'", host));

  SystemProfile system = SystemProfile::detect();
  // Unlike the other commands, the server ignores an unreadable size silently.
  if (cli.memory)
    if (auto gb = parse_memory_size(*cli.memory)) system = with_gpu_memory(std::move(system), *gb);
  MeasuredSpeeds measured =
      measured_speeds(latest_of_machine(read_saved_measurements(), machine_fingerprint(system)));
  std::vector<CatalogModel> catalog = program_catalog();
  ServerExact exact{
      ExactMemory{installed_shapes(system_host(), catalog, installed_places(system_host()).value)},
      cli.exact};
  auto state = std::make_shared<const ServerState>(
      make_server_state(std::move(system), std::move(catalog), get_env("HOSTNAME"), cap,
                        std::move(measured), std::move(exact)));

  // The models with gauges of their own, each named as `info` names it.
  std::optional<std::vector<std::string>> metrics_models;
  if (cli.serve.metrics_models) {
    metrics_models.emplace();
    for (const std::string& selector : *cli.serve.metrics_models) {
      auto model = resolve_fleet_model(state->models, selector);
      if (!model) return make_error(fmt::format("--metrics-models: {}", model.message()));
      metrics_models->push_back((*model)->name);
    }
  }

  // /metrics and the access log; declared first, so it outlives the server.
  Observability ops(*state, {.access_log = cli.serve.access_log,
                             .log_format = cli.serve.log_format == "json" ? AccessLogFormat::Json
                                                                          : AccessLogFormat::Text,
                             .metrics_models = std::move(metrics_models)});
  ServerOptions options;
  options.hooks = ops.hooks();
  // The scheduler extender, with the fleet sources for nodes sent by name.
  std::optional<ExtenderRoutes> extender;
  if (cli.serve.scheduler_extender) {
    FleetSources fleet;
    fleet.nodes = cli.serve.nodes;
    fleet.prometheus = cli.serve.prometheus;
    // Well inside the scheduler's own time limit for an extender call.
    fleet.time_limit = std::chrono::milliseconds(2000);
    extender.emplace(*state, std::move(fleet));
    options.hooks.body_routes = extender->routes();
    options.route_body_limit = kExtenderBodyLimit;
  }
  options.max_connections = cli.serve.max_connections;
  RestServer server(state, options);
  server.stop_on_signals();
  if (auto started = server.start(host, port); !started) return started;
  // Only a server that is bound says that it listens, and on the port it got
  // (--port 0 asks the system for a free one).
  const std::string address = *socket_address_text(host, server.port());
  bool told =
      try_write_stdout(fmt::format("vantor API server listening on http://{}\n"
                                   "  GET /health\n"
                                   "  GET /api/v1/system\n"
                                   "  GET /api/v1/models?limit=20&min_fit=marginal&sort=score\n"
                                   "  GET /api/v1/models/top?limit=5&use_case=coding&min_fit=good\n"
                                   "  GET /api/v1/models/<name>\n{}",
                                   address,
                                   extender ? "  POST /scheduler/filter\n"
                                              "  POST /scheduler/prioritize\n"
                                            : ""));
  if (!told) {
    server.stop();
    (void)server.wait();
    stdout_failed();
  }
  return server.wait();
}

}  // namespace

int run_serve_command(const Cli& cli, ContextCap cap) {
  auto served = serve(cli, cap);
  if (served) return 0;
  write_stderr(fmt::format("Error: {}\n", served.message()));
  return 1;
}

}  // namespace vantor
