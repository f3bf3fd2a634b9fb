#pragma once
// A plain HTTP/1.0 GET for the one caller that cannot afford libcurl: loading
// libcurl and its TLS libraries takes tens of milliseconds, more than shell
// completion may spend in all. Only "http://" addresses whose host is an IP
// address or "localhost" (so no name lookup can stall), a whole-request
// deadline, a bounded body; anything unusual is simply no answer.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// The body of a 200 answer to GET `url`, or nothing: an address it does not
// handle, no answer within `limit`, another status, a body over `max_body`.
std::optional<std::string> loopback_http_get(std::string_view url, std::chrono::milliseconds limit,
                                             std::size_t max_body = 4u << 20);

// The body of a raw HTTP answer (status line, headers, body) when its status
// is 200; understands Content-Length, chunked transfer and read-to-close.
std::optional<std::string> http_answer_body(std::string_view answer);

}  // namespace vantor
