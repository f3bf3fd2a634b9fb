// `serve`: the REST API server, until SIGINT or SIGTERM.
#include <fmt/format.h>

#include "main/commands.hpp"
#include "serve_api/rest_server.hpp"

namespace vantor {

int run_serve_command(const Cli& cli, ContextLimit cap) {
  if (auto error = run_rest_server(cli.serve.host, cli.serve.port, cli.memory, cap)) {
    fmt::print(stderr, "Error: {}\n", *error);
    return 1;
  }
  return 0;
}

}  // namespace vantor
