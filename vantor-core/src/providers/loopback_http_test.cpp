/*
 * Checks the small HTTP client at two levels: the parser gets raw answer texts directly, and whole
 * requests go over loopback to a fake server that picks its reply by request target. A refused
 * address, a stall, an error status and an oversized body must all end in the same empty result.
 */
#include "providers/loopback_http.hpp"

#include <gtest/gtest.h>

#include "fake_http_server.hpp"

namespace vantor {
namespace {

using testkit::FakeHttpServer;
using testkit::FakeRequest;
using testkit::FakeResponse;
using namespace std::chrono_literals;

TEST(HttpAnswerBody, StatusLengthAndChunks) {
  struct Case {
    const char* answer;
    std::optional<std::string> body;
  };
  // In the chunked case, size 2 yields {" and size 3 yields a"}, which join to {"a"}; the ;x=1
  // after a size is ignored. A body shorter than its stated length is refused, while bytes past
  // that length are dropped.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {"HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\n{}trailing", "{}"},
      {"HTTP/1.1 200 OK\r\n\r\nuntil the end", "until the end"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\n{\"\r\n3;x=1\r\na\"}\r\n0\r\n\r\n",
       "{\"a\"}"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ncut", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n{}", std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffff\r\nx", std::nullopt},
      {"200 OK\r\n\r\n{}", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2", std::nullopt},  // no end of head
  };
  for (const auto& c : cases) EXPECT_EQ(http_answer_body(c.answer), c.body) << c.answer;
}

TEST(LoopbackHttpGet, AnswersStallsAndAddressesItDoesNotHandle) {
  FakeHttpServer server([](const FakeRequest& req) {
    if (req.target == "/slow") {
      FakeResponse r;
      r.never_answer = true;
      return r;
    }
    if (req.target == "/big") return FakeResponse::json(200, std::string(5000, 'x'));
    if (req.target == "/api/tags") return FakeResponse::json(200, R"({"models":[]})");
    return FakeResponse::json(404, "{}");
  });
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(loopback_http_get("http://127.0.0.1:" + port + "/api/tags", 2s), R"({"models":[]})");
  EXPECT_EQ(loopback_http_get("http://localhost:" + port + "/api/tags", 2s), R"({"models":[]})");
  EXPECT_EQ(loopback_http_get("http://127.0.0.1:" + port + "/missing", 2s), std::nullopt);
  // 5000 bytes against a limit of 4096: the body is refused whole, not cut to fit.
  EXPECT_EQ(loopback_http_get("http://127.0.0.1:" + port + "/big", 2s, 4096), std::nullopt);

  // A stall ends at the deadline, not later.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loopback_http_get("http://127.0.0.1:" + port + "/slow", 50ms), std::nullopt);
  // The bound is loose on purpose of timing: a 50 ms deadline may overrun on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // Names would need a lookup that can stall; TLS needs libcurl.
  for (const char* url :
       {"http://ollama.example:11434/api/tags", "https://127.0.0.1/api/tags",
        "http://127.0.0.1:99999/", "http://[::1/", "ftp://127.0.0.1/", "http://127.0.0.1:0/"})
    EXPECT_EQ(loopback_http_get(url, 50ms), std::nullopt) << url;
  // Two requests for /api/tags, then one each for /missing, /big and /slow, so no call was
  // retried.
  EXPECT_EQ(server.requests().size(), 5u);
}

}  // namespace
}  // namespace vantor
