// The REST server against hostile or careless clients: request framing that a
// proxy could read differently, Host rules, target forms, HEAD, the
// connection cap, clients that leave before their answer, and shutdown while
// clients are idle, half-way through a request or not reading.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>
#include <utility>

#include "fit_fixtures.hpp"
#include "http_test_client.hpp"
#include "serve_api/rest_server.hpp"

namespace vantor {
namespace {

using testkit::HttpReply;
using testkit::TestConnection;

std::shared_ptr<const ServerState> small_state() {
  auto models = load_catalog().value();
  models.resize(40);
  return std::make_shared<const ServerState>(make_server_state(
      testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0, 1, GpuBackend::Cuda, 32.0, 8),
      std::move(models), std::string("test-node"), std::nullopt));
}

ServerOptions quick_options() {
  ServerOptions o;
  o.threads = 2;
  o.read_timeout = std::chrono::milliseconds(3000);
  return o;
}

class HardenedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new RestServer(small_state(), quick_options());
    ASSERT_TRUE(server_->start("127.0.0.1", 0).ok());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::uint16_t port() { return server_->port(); }
  static inline RestServer* server_ = nullptr;
};

std::string header_of(const std::string& head, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(head, m, std::regex("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase)))
    return "";
  return m[1];
}

const char kHealth[] = R"({"node":{"name":"test-node","os":"linux"},"status":"ok"})";

// A body the framing does not delimit must not be read as a second request:
// the server answers 400 and closes without answering what follows.
TEST_F(HardenedServerTest, UnsupportedTransferEncodingIsRefusedAndClosed) {
  const std::string smuggled = "GET /api/v1/system HTTP/1.1\r\nHost: x\r\n\r\n";
  const char* encodings[] = {"gzip", "chunked, identity", "identity", "gzip, deflate"};
  for (const char* te : encodings) {
    TestConnection conn(port());
    conn.send(std::string("POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ") + te +
              "\r\n\r\n" + smuggled);
    auto r = conn.read_reply();
    ASSERT_TRUE(r) << te;
    EXPECT_EQ(r->status, 400) << te;
    EXPECT_EQ(r->header("connection"), "close") << te;
    EXPECT_TRUE(conn.closed_by_server()) << te;  // and nothing after the 400
  }
  // Content-Length next to an unsupported coding is no better.
  TestConnection conn(port());
  conn.send("GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: " +
            std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled);
  auto r = conn.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(conn.closed_by_server());
}

TEST_F(HardenedServerTest, HostRulesTargetFormsAndBlankLines) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", 400},
      {"two Host lines", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"1.0 without Host", "GET /health HTTP/1.0\r\n\r\n", 200},
      {"absolute form", "GET http://127.0.0.1:8787/health HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"absolute form, upper-case scheme", "GET HTTP://node/health HTTP/1.1\r\nHost: x\r\n\r\n",
       200},
      {"absolute form without a path", "GET http://node HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"empty line first", "\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"bare line feeds first", "\n\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    TestConnection conn(port());
    conn.send(c.request);
    auto r = conn.read_reply();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(r->body, kHealth) << c.what;
    }
    if (c.status == 400) {
      EXPECT_TRUE(conn.closed_by_server()) << c.what;
    }
  }
}

TEST_F(HardenedServerTest, EveryAnswerCarriesADate) {
  const std::regex imf(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");
  for (const char* request : {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n",
                              "GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", "GARBAGE\r\n\r\n"}) {
    TestConnection conn(port());
    conn.send(request);
    auto r = conn.read_reply();
    ASSERT_TRUE(r) << request;
    EXPECT_TRUE(std::regex_match(r->header("date"), imf)) << request << ": " << r->header("date");
  }
}

// HEAD gets GET's status and headers without the body: the pipelined request
// after it is read from the right place.
TEST_F(HardenedServerTest, HeadAnswersLikeGetWithoutBody) {
  TestConnection get(port());
  get.send("GET /api/v1/models/top?limit=2 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto full = get.read_reply();
  ASSERT_TRUE(full);

  TestConnection conn(port(), 10000);
  conn.send(
      "HEAD /api/v1/models/top?limit=2 HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /nope HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto head = conn.read_head();
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 200 OK\r\n")) << *head;
  EXPECT_EQ(header_of(*head, "Content-Type"), "application/json");
  EXPECT_EQ(header_of(*head, "Content-Length"), std::to_string(full->body.size()));
  auto missing = conn.read_head();
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->starts_with("HTTP/1.1 404 Not Found\r\n")) << *missing;
  // No body followed either head: the next bytes are the third answer.
  std::string rest = conn.read_to_close();
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << rest.substr(0, 100);
  EXPECT_TRUE(rest.ends_with(std::string("\r\n\r\n") + kHealth));

  TestConnection post(port());
  post.send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  auto r = post.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->header("allow"), "GET, HEAD");
}

TEST(ConnectionCap, ConnectionsOverTheCapGet503AndTheRestAreServed) {
  ServerOptions o = quick_options();
  o.max_connections = 2;
  RestServer server(small_state(), o);
  ASSERT_TRUE(server.start("127.0.0.1", 0).ok());
  auto first = std::make_unique<TestConnection>(server.port());
  TestConnection second(server.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both taken

  TestConnection third(server.port());
  third.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  auto busy = third.read_reply();
  if (busy) {  // or the connection was reset before it was read
    EXPECT_EQ(busy->status, 503);
  }
  EXPECT_TRUE(third.closed_by_server());
  EXPECT_EQ(server.refused_connections(), 1u);

  second.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = second.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  first.reset();  // frees a place
  std::optional<HttpReply> after;
  for (int i = 0; i < 50 && !(after && after->status == 200); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = testkit::http_get(server.port(), "/health");
  }
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// With one worker busy on a first request, a second client sends its request
// and leaves; by the time the worker reaches it nobody waits for the answer.
TEST(AbandonedRequests, WorkForAClientThatLeftIsNotDone) {
  ServerOptions o = quick_options();
  o.threads = 1;
  RestServer server(std::make_shared<const ServerState>(
                        make_server_state(testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0),
                                          load_catalog().value(), std::string("n"), std::nullopt)),
                    o);
  ASSERT_TRUE(server.start("127.0.0.1", 0).ok());
  TestConnection busy(server.port());
  busy.send(
      "GET /api/v1/models?min_fit=too_tight HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /api/v1/models?min_fit=too_tight&sort=tps HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    TestConnection leaver(server.port(), 10000);
    leaver.send("GET /api/v1/models?min_fit=too_tight HTTP/1.1\r\nHost: x\r\n\r\n");
    leaver.shutdown_write();
  }
  ASSERT_TRUE(busy.read_reply());
  ASSERT_TRUE(busy.read_reply());
  for (int i = 0; i < 100 && server.abandoned_requests() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.abandoned_requests(), 1u);
  EXPECT_EQ(testkit::http_get(server.port(), "/health")->status, 200);
}

TEST(Shutdown, ClosesIdleAndHalfReceivedAtOnceAndDoesNotWaitForStalledReaders) {
  ServerOptions o = quick_options();
  o.read_timeout = std::chrono::seconds(60);
  o.write_timeout = std::chrono::seconds(60);
  o.shutdown_grace = std::chrono::milliseconds(300);
  RestServer server(std::make_shared<const ServerState>(
                        make_server_state(testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0),
                                          load_catalog().value(), std::string("n"), std::nullopt)),
                    o);
  ASSERT_TRUE(server.start("127.0.0.1", 0).ok());

  TestConnection idle(server.port());
  idle.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.read_reply());
  TestConnection half(server.port());
  half.send("GET /api/v1/models/top HTTP/1.1\r\nHost: x\r\n");
  TestConnection stalled(server.port(), 10000, 4096);
  ASSERT_TRUE(stalled.connected());
  // Many full listings: far more than the socket buffers hold.
  std::string many;
  for (int i = 0; i < 32; ++i)
    many += "GET /api/v1/models?min_fit=too_tight HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(stalled.send(many));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  server.stop();
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_FALSE(half.read_reply());  // closed, not answered
  // The stalled answer is cut after the grace, well before the 60 s write time-out.
  auto ended = std::async(std::launch::async, [&] { return server.wait().ok(); });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_FALSE(TestConnection(server.port(), 500).connected());
}

// An answer already being written when the stop comes is finished in full;
// the pipelined requests behind it are not answered.
TEST(Shutdown, AnswerInProgressIsFinished) {
  ServerOptions o = quick_options();
  o.shutdown_grace = std::chrono::seconds(5);
  RestServer server(std::make_shared<const ServerState>(
                        make_server_state(testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0),
                                          load_catalog().value(), std::string("n"), std::nullopt)),
                    o);
  ASSERT_TRUE(server.start("127.0.0.1", 0).ok());
  const std::string expected =
      testkit::http_get(server.port(), "/api/v1/models?min_fit=too_tight")->body;

  // Far more than the socket buffers hold, so one answer is half-written at the stop.
  TestConnection reader(server.port(), 10000, 4096);
  std::string many;
  for (int i = 0; i < 32; ++i)
    many += "GET /api/v1/models?min_fit=too_tight HTTP/1.1\r\nHost: x\r\n\r\n";
  reader.send(many);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.stop();

  std::string stream = reader.read_to_close();
  int answers = 0;
  while (!stream.empty()) {
    const std::size_t head_end = stream.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << "cut inside a head after " << answers << " answers";
    const std::string head = stream.substr(0, head_end + 4);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    const std::size_t length = std::stoul(header_of(head, "Content-Length"));
    ASSERT_GE(stream.size(), head.size() + length) << "cut inside answer " << answers + 1;
    EXPECT_EQ(stream.substr(head.size(), length), expected);
    stream.erase(0, head.size() + length);
    ++answers;
  }
  EXPECT_GE(answers, 1);
  EXPECT_LT(answers, 32);
  EXPECT_TRUE(server.wait().ok());
}

}  // namespace
}  // namespace vantor
