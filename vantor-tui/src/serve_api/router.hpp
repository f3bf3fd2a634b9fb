#pragma once
// Maps one HTTP request (method and target) to its answer. Knows nothing of
// sockets, so the HTTP layer stays a thin shell around it.

#include <string>
#include <string_view>

#include "serve_api/server_state.hpp"

namespace vantor {

struct ApiResponse {
  int status = 200;
  std::string content_type;  // empty when there is no body
  std::string body;
  bool allow_get = false;   // 405: say which methods the path takes (GET, HEAD)
  bool allow_post = false;  // 405 on a route that takes only POST
};

// Routes GET (and HEAD) /health, /api/v1/system, /api/v1/models,
// /api/v1/models/top and /api/v1/models/{name}; 404 for other paths, 405 for
// other methods. The target is in origin form ("/path?query").
ApiResponse route_request(const ServerState& state, std::string_view method,
                          std::string_view target);

// The route a target's path falls under, as metrics name it ("/health",
// "/api/v1/models/{name}" ...); empty for paths the router does not know.
std::string_view route_template(std::string_view target);

}  // namespace vantor
