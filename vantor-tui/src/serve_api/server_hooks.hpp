#pragma once
// Where the HTTP layer lets operator features in without knowing them: a
// chance to answer a request before the router does (/metrics), routes that
// read a request body (the scheduler extender), and a report of every answer
// once it is written (request metrics, the access log).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "serve_api/router.hpp"

namespace vantor {

// One answered request. The views are valid during the callback only.
struct RequestRecord {
  std::chrono::system_clock::time_point time;  // when the request had been read
  std::string_view peer;                       // "127.0.0.1:41234", "[::1]:41234"
  std::string_view method;                     // "-" when the request line did not parse
  std::string_view target;                     // raw, as received; "-" likewise
  int status = 0;
  std::uint64_t body_bytes = 0;
  std::chrono::nanoseconds duration{0};  // from reading the request to writing the answer
};

// Routes that read their request's body (the scheduler extender). `takes`
// is asked once a request's head is read; the body of a request it takes is
// kept, up to ServerOptions::route_body_limit, and handed to `answer` on the
// work threads. Every other body is read and dropped as before.
struct BodyRoutes {
  std::function<bool(std::string_view method, std::string_view target)> takes;
  std::function<ApiResponse(std::string_view method, std::string_view target,
                            std::string_view body)>
      answer;
};

struct ServerHooks {
  // Asked first for every parsed request; nothing lets the router answer.
  std::function<std::optional<ApiResponse>(std::string_view method, std::string_view target)>
      before_route;
  // Called on a worker thread, possibly on several at once, after each answer
  // was written or failed to be.
  std::function<void(const RequestRecord&)> after_answer;
  BodyRoutes body_routes;  // none: no route reads a body
};

}  // namespace vantor
