#pragma once
// The HTTP side of `vantor serve`: an asynchronous HTTP/1.1 server that
// answers through route_request. Connections are spread over one
// single-threaded loop per usable core; answers the AnswerStore does not
// keep yet are worked out on as many threads beside them, and kept ones are
// sent from shared bytes. Connections are kept alive, request headers are
// size-limited, idle or slow connections time out, bodies are read and
// dropped (but for the routes that read them), no thread waits on one connection, and open
// connections are capped. Requests whose framing a proxy could read differently are refused (see
// http_request.hpp). The `serve` command drives it; tests start it in-process on 127.0.0.1 with
// port 0.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serve_api/answer_store.hpp"
#include "serve_api/server_hooks.hpp"
#include "serve_api/server_state.hpp"
#include "util/result.hpp"

namespace vantor {

struct ServerOptions {
  unsigned threads = 0;  // loops, and work threads; 0: one per core this process may use
  std::chrono::milliseconds read_timeout{15'000};   // for a whole request, and idle keep-alive
  std::chrono::milliseconds write_timeout{30'000};  // for a whole response
  std::uint32_t header_limit = 16 * 1024;           // bytes of request line and headers
  std::uint64_t body_limit = 1024 * 1024;           // bytes of a (dropped) request body
  std::uint64_t route_body_limit = 0;  // bytes of a body a body route takes (hooks.body_routes)
  std::size_t max_connections = kDefaultMaxConnections;  // beyond it: 503 and closed
  // After a stop, how long an answer still being written may take; a client
  // that stops reading cannot hold the shutdown longer.
  std::chrono::milliseconds shutdown_grace{2'000};

  AnswerLimits answers;  // answers kept for reuse, and every body held at once
  ServerHooks hooks;     // extra routes and per-request reports

  static constexpr std::size_t kDefaultMaxConnections = 512;
};

class RestServer {
 public:
  explicit RestServer(std::shared_ptr<const ServerState> state, ServerOptions options = {});
  ~RestServer();  // stops and waits
  RestServer(const RestServer&) = delete;
  RestServer& operator=(const RestServer&) = delete;

  // Starts the worker threads, binds `host` (an IP literal) and `port` and
  // starts accepting. Error message when a step fails.
  Result<void> start(std::string_view host, std::uint16_t port);

  // The bound port (the ephemeral one when 0 was asked). Used by tests.
  std::uint16_t port() const;

  // Graceful shutdown from any thread: stop accepting, close idle and
  // half-received connections at once, let answers already being written
  // finish (with Connection: close) within the shutdown grace, then end.
  void stop();

  // Starts the graceful shutdown on SIGINT or SIGTERM.
  void stop_on_signals();

  // Blocks until the workers have ended; the serving loop's failure, if any.
  Result<void> wait();

  // Requests whose client had gone before they were answered, and connections
  // refused at the cap. Used by tests.
  std::uint64_t abandoned_requests() const;
  std::uint64_t refused_connections() const;
  // Bytes of answer bodies held now (ServerOptions::answers). Used by tests.
  std::size_t held_answer_bytes() const;

  struct Core;  // the I/O context, listener and connections; defined with them

 private:
  std::shared_ptr<Core> core_;
};

// "127.0.0.1:8787" / "[::1]:8787" for an IP literal; nothing for anything else.
std::optional<std::string> socket_address_text(std::string_view host, std::uint16_t port);

}  // namespace vantor
