// The REST server started in-process on 127.0.0.1 with an ephemeral port and
// spoken to over real HTTP: answers keep their status and headers on the
// wire, and connections that misbehave never take the server down. What each
// route answers is tested through the router (router_test.cpp).
#include "serve_api/rest_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "analysis/ranking.hpp"
#include "fit_fixtures.hpp"
#include "http_test_client.hpp"
#include "json_docs/summary_json.hpp"
#include "serve_api/models_route.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using testkit::http_get;
using testkit::HttpReply;
using testkit::TestConnection;
using Json = nlohmann::ordered_json;  // keeps the order the server wrote

// An 8 GB CUDA card with 32 GB of RAM: the catalog spreads over all four fit levels.
SystemProfile test_machine() {
  return testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0, 1, GpuBackend::Cuda, 32.0, 8);
}

// The fixed node name makes the /health body predictable, so tests can compare it byte for byte on
// any host. The state is shared and const: the test fixture keeps its own reference beside the
// server's.
std::shared_ptr<const ServerState> test_state() {
  return std::make_shared<const ServerState>(make_server_state(
      test_machine(), load_catalog().value(), std::string("test-node"), std::nullopt));
}

ServerOptions test_options() {
  ServerOptions o;
  o.threads = 2;
  // Short, so the timeout test finishes quickly, but it also bounds idle keep-alive: a test that
  // pauses longer than 800 ms between requests on one connection finds it closed. Limits not set
  // here keep the ServerOptions defaults.
  o.read_timeout = std::chrono::milliseconds(800);
  return o;
}

// One server serves the whole suite, so each test must leave it running and usable for the next.
// Tests that need a server of their own, or none, use plain TEST instead.
class RestServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = test_state();
    server_ = new RestServer(state_, test_options());
    // Port 0 lets the system pick a free port, so tests must ask port() for the real one.
    auto started = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(started.ok()) << started.message();
  }
  static void TearDownTestSuite() {
    // The destructor stops the server and waits for its workers, so no server thread outlives the
    // suite.
    delete server_;
    server_ = nullptr;
  }

  static std::uint16_t port() { return server_->port(); }

  static HttpReply get(const std::string& target) {
    auto reply = http_get(port(), target);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A missing reply becomes a default HttpReply, so the caller's own
    // checks run without dereferencing an empty optional.
    EXPECT_TRUE(reply) << target;
    return reply.value_or(HttpReply{});
  }

  static inline std::shared_ptr<const ServerState> state_;
  static inline RestServer* server_ = nullptr;
};

TEST_F(RestServerTest, AnswersRoutesOverHttp) {
  HttpReply health = get("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("content-type"), "application/json");
  EXPECT_EQ(health.body, R"({"node":{"name":"test-node","os":"linux"},"status":"ok"})");
  HttpReply bad = get("/api/v1/models?limit=x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.header("content-type"), "text/plain; charset=utf-8");
  TestConnection conn(port());
  conn.send("DELETE /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  auto r = conn.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->header("allow"), "GET, HEAD");
}

TEST(NodeName, HostnameRule) {
  EXPECT_EQ(node_name_from(std::nullopt), "unknown-node");
  EXPECT_EQ(node_name_from(std::string("")), "unknown-node");
  EXPECT_EQ(node_name_from(std::string(" \t\n ")), "unknown-node");
  EXPECT_EQ(node_name_from(std::string("\xff\xfe")), "unknown-node");
  // Whitespace decides only whether the name counts as blank; a name with other characters keeps
  // its surrounding spaces.
  EXPECT_EQ(node_name_from(std::string(" gpu-07 ")), " gpu-07 ");  // used untrimmed
}

TEST_F(RestServerTest, KeepAliveServesPipelinedRequestsAndIgnoresGetBodies) {
  TestConnection conn(port());
  // All three requests go out in one send, so the server must find each boundary itself. It has to
  // skip exactly 11 bytes of "hello world", then the 5-byte chunk and the closing zero chunk. Left
  // unread, the first body would run into the next request line as "hello worldGET ...".
  conn.send(
      "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world"
      "GET /api/v1/models/top?limit=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n"
      "GET /health HTTP/1.0\r\n\r\n");
  for (int status : {200, 200, 200}) {
    auto r = conn.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
  }
  EXPECT_TRUE(conn.closed_by_server());  // HTTP/1.0 without keep-alive
}

// Bad input gets an HTTP error or a closed connection, and the server goes on.
TEST_F(RestServerTest, MalformedRequestsNeverTakeTheServerDown) {
  // 64 KiB is four times the default header_limit of 16 KiB, which test_options leaves in place.
  const std::string big_header(64 * 1024, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    int status;   // 0: the server may just close the connection
    bool closes;  // the connection cannot be trusted any more
  };
  // Cases that close are those where the request's end is in doubt or a size limit is passed; the
  // others are well framed and fail only on their content. The binary case gives its length, 8,
  // because a plain C string would end at the leading NUL. 99999999 exceeds the 1048576-byte body
  // limit, and the 413 must come from the header alone, since no body is sent.
  const Case cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", 400, true},
      {"missing version", "GET /health\r\n\r\n", 400, true},
      {"bad version", "GET /health HTTP/9.x\r\n\r\n", 400, true},
      {"space in target", "GET /hea lth HTTP/1.1\r\n\r\n", 400, true},
      {"binary noise", std::string("\x00\x01\x02\xff\r\n\r\n", 8), 400, true},
      {"oversized header", "GET /health HTTP/1.1\r\nX-Big: " + big_header + "\r\n\r\n", 431, true},
      {"bad content length", "GET /health HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400, true},
      {"body over the limit", "GET /health HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 413,
       true},
      {"raw invalid UTF-8 in query",
       "GET /api/v1/models?search=\xff\xfe HTTP/1.1\r\nHost: x\r\n\r\n", 400, false},
      {"percent garbage", "GET /api/v1/models?sort=%%%&limit=%G1 HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       false},
      {"encoded invalid UTF-8", "GET /api/v1/models/%ff%c0%80 HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       false},
      {"cut short", "GET /health HTTP/1.1\r\nHost: x", 0, false},
  };
  for (const auto& c : cases) {
    {
      TestConnection conn(port());
      conn.send(c.bytes);
      if (c.status != 0) {  // otherwise the client just goes away
        auto r = conn.read_reply();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        // Only closing is checked: a false here does not assert that the connection stays open.
        if (c.closes) {
          EXPECT_TRUE(conn.closed_by_server()) << c.what;
        }
      }
    }
    // Asked after each case rather than once at the end, so a failure names the input that caused
    // it. The inner scope has already destroyed the misbehaving connection.
    auto next = http_get(port(), "/health");
    ASSERT_TRUE(next) << "after " << c.what;
    EXPECT_EQ(next->status, 200) << "after " << c.what;
  }
}

TEST_F(RestServerTest, SilentAndIdleClientsAreClosedAfterTheReadTimeout) {
  TestConnection silent(port());
  TestConnection trickle(port());
  trickle.send("GET /health HTTP/1.1\r\n");  // never finishes its headers
  TestConnection idle(port());
  idle.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.read_reply());  // then stays open, saying nothing

  auto started = std::chrono::steady_clock::now();
  // Three waiting connections outnumber the two configured threads, so a server that tied a thread
  // to each connection could not answer this.
  EXPECT_EQ(get("/health").status, 200);  // they hold no thread
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(trickle.closed_by_server());
  EXPECT_TRUE(idle.closed_by_server());
  // The three timeouts run side by side, so the total is near 800 ms rather than their sum; 3 s
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(RestServerTest, ConcurrentClientsGetConsistentAnswers) {
  const std::string expected = get("/api/v1/models/top?use_case=chat").body;
  // Atomic because eight client threads add to it; the result is checked once, on the main thread.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&] {
      TestConnection conn(port());
      for (int i = 0; i < 10; ++i) {
        conn.send("GET /api/v1/models/top?use_case=chat HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = conn.read_reply();
        // The empty check comes first, so a lost reply counts as a mismatch and is never
        // dereferenced.
        if (!r || r->status != 200 || r->body != expected) ++mismatches;
      }
    });
  // The threads hold references to locals of this test, so they must end before it returns and
  // before the count is read.
  for (auto& c : clients) c.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(RestServerLifecycle, StartFailures) {
  RestServer first(test_state(), test_options());
  ASSERT_TRUE(first.start("127.0.0.1", 0).ok());
  RestServer second(test_state(), test_options());
  // The first server must still be alive here, as it is what occupies the port.
  EXPECT_EQ(second.start("127.0.0.1", first.port()).message(),
            fmt::format("bind failed on 127.0.0.1:{}: Address already in use", first.port()));
  RestServer named(test_state(), test_options());
  // A name is refused rather than resolved, so the message is the same whatever the resolver would
  // say.
  EXPECT_EQ(named.start("localhost", 0).message(), "invalid --host value: 'localhost'");
  RestServer zoned(test_state(), test_options());
  EXPECT_EQ(zoned.start("::1%lo", 0).message(), "invalid --host value: '::1%lo'");
}

TEST(SocketAddressText, IpLiteralsOnly) {
  struct Case {
    const char* host;
    std::optional<std::string> text;
  };
  // Brackets are added to IPv6 output but not accepted as input: "::1" gives "[::1]:8787", while
  // "[::1]" gives nothing.
  const Case cases[] = {
      {"0.0.0.0", "0.0.0.0:8787"},
      {"::", "[::]:8787"},
      {"127.0.0.1", "127.0.0.1:8787"},
      {"::1", "[::1]:8787"},
      {"localhost", std::nullopt},
      {"[::1]", std::nullopt},
      {"", std::nullopt},
      {"127.0.0.1:80", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"::1%lo", std::nullopt},        // a zone would look an interface up by name
      {"fe80::1%eth0", std::nullopt},  // refused here, not at bind
      {"fe80::1%1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(socket_address_text(c.host, 8787), c.text) << c.host;
}

}  // namespace
}  // namespace vantor
