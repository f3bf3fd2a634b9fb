// Request bytes as `serve` reads them: Beast's parser with the server's
// limits, then the server's own framing and Host checks, the target form and
// the routing. HEAD always gets GET's status; a target that is taken is in
// origin form.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "fuzz_server.hpp"
#include "fuzz_support.hpp"
#include "serve_api/http_request.hpp"
#include "serve_api/router.hpp"

using namespace vantor;
namespace http = boost::beast::http;

namespace {

const ServerState& state() {
  static const ServerState s = fuzz::small_server(fuzz::small_machine(), 16);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::text_of(data, size);
  // The server skips empty lines before a request line.
  while (bytes.starts_with("\r\n") || bytes.starts_with("\n"))
    bytes.remove_prefix(bytes[0] == '\n' ? 1 : 2);

  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (used < bytes.size() && !parser.is_done()) {
    std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec || n == 0) break;
    used += n;
  }
  if (ec || !parser.is_done()) return 0;

  const auto& req = parser.get();
  RequestHead head{req.version(), req.count(http::field::host),
                   req.count(http::field::transfer_encoding), parser.chunked()};
  if (request_problem(head)) return 0;
  // What reaches the router has a body the parser knows the end of.
  FUZZ_REQUIRE(head.transfer_encoding_fields == 0 || parser.chunked());
  FUZZ_REQUIRE(head.host_fields <= 1);

  const std::string_view raw(req.target().data(), req.target().size());
  const std::string target = origin_form(raw).value_or(std::string(raw));
  if (origin_form(raw)) FUZZ_REQUIRE(target.starts_with('/'));

  const std::string_view method(req.method_string().data(), req.method_string().size());
  ApiResponse answer = route_request(state(), method, target);
  if (method == "HEAD") FUZZ_REQUIRE(route_request(state(), "GET", target).status == answer.status);
  FUZZ_REQUIRE(answer.status == 200 || answer.status == 400 || answer.status == 404 ||
               answer.status == 405);
  return 0;
}
