#pragma once
// What the HTTP layer of `serve` checks in a request before routing it, kept
// apart from sockets so tests and the fuzz harness reach it: framing that a
// proxy in front could read differently (request smuggling), the Host rules of
// HTTP/1.1, the target forms a client may send, and the Date of an answer.

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// The parts of a parsed request head the checks read.
struct RequestHead {
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::size_t host_fields = 0;
  std::size_t transfer_encoding_fields = 0;
  bool chunked = false;  // the parser took the body as chunked (the final coding)
};

// Why the request must be answered 400 and its connection closed; nothing when
// it is sound. A Transfer-Encoding other than a final chunked leaves the body's
// end unknown: reading on would take body bytes for the next request.
std::optional<std::string_view> request_problem(const RequestHead& head);

// The path and query of a request target in origin form ("/p?q") or absolute
// form ("http://host:port/p?q", any letter case in the scheme); nothing for any
// other form.
std::optional<std::string> origin_form(std::string_view target);

// `t` as an HTTP date (IMF-fixdate), e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t t);

}  // namespace vantor
