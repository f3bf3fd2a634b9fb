#pragma once
// The HTTP client every provider uses (libcurl): whole-request time limits,
// redirects followed, TLS verification on, bodies either collected or streamed.
// A status of 400 or more counts as a failure, as does any transport error.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "util/host.hpp"

namespace vantor {

// How long any request may go without receiving a byte before it fails,
// unless it sets its own limit: a server that stops sending mid-way (a
// download, a pull) is given up on after this, not at the request's end.
inline constexpr std::chrono::milliseconds kStallTimeout{30000};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> json_body;  // sent with Content-Type: application/json
  std::vector<std::string> headers;      // further header lines ("Range: bytes=0-99")
  std::chrono::milliseconds timeout{15000};
  // Fails the request once nothing has arrived for this long (0: never).
  std::chrono::milliseconds stall_timeout = kStallTimeout;
  std::size_t receive_buffer = 0;  // preferred size of streamed chunks; 0 = client default
  // Asked while the request runs (about once a second even when no data
  // arrives); returning false aborts it. Empty: never aborted.
  std::function<bool()> keep_going;
  // Read the body of an error status as well (a JSON API says there why it
  // failed); the result still counts as failed.
  bool read_error_body = false;
};

struct HttpResult {
  bool ok = false;
  long status = 0;
  std::string error;                           // client's description when !ok
  bool stalled = false;                        // failed at the request's stall_timeout
  std::map<std::string, std::string> headers;  // final response, lower-case names
  std::string body;                            // collected body (http_fetch only)
};

// Called once when the final response's headers are complete; returning false aborts.
using HeadersCallback = std::function<bool(long status, const std::map<std::string, std::string>&)>;
// Called for each piece of the body; returning false aborts the transfer.
using BodyCallback = std::function<bool(std::string_view chunk)>;

// Performs the request and collects the body (at most `max_body` bytes; more fails).
HttpResult http_fetch(const HttpRequest& request, std::size_t max_body = 64u << 20);

// Performs the request and hands the body over piece by piece.
HttpResult http_stream(const HttpRequest& request, const HeadersCallback& on_headers,
                       const BodyCallback& on_body);

// Base address of the model hub: HF_ENDPOINT when set, else the public hub; no trailing '/'.
std::string hub_base_url(Host& host);

// Percent-encodes every byte except ASCII letters, digits, '-', '.', '_' and '~'.

}  // namespace vantor
