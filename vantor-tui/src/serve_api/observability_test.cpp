// /metrics and the access log on a running server, spoken to over HTTP: the
// counts follow the server's own answers, and every request leaves one log
// line whatever the client sent.
#include "serve_api/observability.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "exposition_reader.hpp"
#include "fit_fixtures.hpp"
#include "http_test_client.hpp"
#include "serve_api/rest_server.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using testkit::TestConnection;

// Runs a real server with the hooks attached. Log lines are collected in memory instead of going
// to stderr, and the memory reading is fixed so that the metrics can be compared exactly.
class ObservabilityTest : public ::testing::Test {
 protected:
  void start(AccessLogFormat format) {
    state_ = std::make_shared<const ServerState>(make_server_state(
        testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0, 1, GpuBackend::Cuda, 32.0, 8),
        load_catalog().value(), std::string("test-node"), std::nullopt));
    ObservabilityOptions o;
    o.access_log = true;
    o.log_format = format;
    o.write_log = [this](std::string_view line) {
      // The server's threads append here while the test thread reads in log_lines, so both sides
      // take the mutex.
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    o.available_memory = [] { return std::optional<std::uint64_t>(std::uint64_t{4} << 30); };
    ops_ = std::make_unique<Observability>(*state_, o);
    ServerOptions options;
    options.threads = 2;
    options.hooks = ops_->hooks();
    server_ = std::make_unique<RestServer>(state_, options);
    // Port 0 lets the system pick a free port, which port() then reports.
    auto started = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(started.ok()) << started.message();
  }

  // The log once it holds `n` lines (the line is written just after the answer).
  std::vector<std::string> log_lines(std::size_t n) {
    // Waits up to 200 times 10 ms, about two seconds, then returns whatever has arrived, so
    // callers still check the size.
    for (int i = 0; i < 200; ++i) {
      {
        // The inner scope releases the lock before the sleep; holding it would keep the server's
        // threads from adding the awaited line.
        std::lock_guard lock(mutex_);
        if (lines_.size() >= n) return lines_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::uint16_t port() const { return server_->port(); }

  // Members are destroyed in reverse order: first the server, then the hooks' owner, then the
  // lines and mutex its log function writes to, and the state last.
  std::shared_ptr<const ServerState> state_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::unique_ptr<Observability> ops_;
  std::unique_ptr<RestServer> server_;  // stops before the hooks' owner goes
};

// On one keep-alive connection each answer is counted before the next request
// is read, so the scrape sees exactly the requests before it.
TEST_F(ObservabilityTest, MetricsCountTheServersOwnAnswers) {
  start(AccessLogFormat::Text);
  TestConnection conn(port());
  // The mix covers a repeated route, a rejected query, a named model, an unknown path and a
  // refused method on /metrics, so that each kind of label appears.
  const std::pair<std::string, int> requests[] = {
      {"GET /health", 200},
      {"GET /health", 200},
      {"GET /api/v1/models?limit=x", 400},
      {"GET /api/v1/models/qwen?limit=1", 200},
      {"GET /wp-login.php", 404},
      {"DELETE /metrics", 405},
  };
  for (const auto& [line, status] : requests) {
    conn.send(line + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = conn.read_reply();
    ASSERT_TRUE(r) << line;
    EXPECT_EQ(r->status, status) << line;
  }
  // This scrape is counted only after it has been answered, so its own 200 is not in the body it
  // returns.
  conn.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  auto reply = conn.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  auto e = testkit::read_exposition(reply->body);
  ASSERT_TRUE(e.errors.empty()) << e.errors.front();
  auto count = [&](const char* route, const char* code) {
    return e.value("vantor_http_requests_total", {{"route", route}, {"code", code}});
  };
  EXPECT_EQ(count("/health", "200"), 2.0);
  EXPECT_EQ(count("/api/v1/models", "400"), 1.0);
  EXPECT_EQ(count("/api/v1/models/{name}", "200"), 1.0);
  EXPECT_EQ(count("other", "404"), 1.0);
  EXPECT_EQ(count("/metrics", "405"), 1.0);
  // Six requests make five series, because the two /health answers share route and code.
  EXPECT_EQ(e.find("vantor_http_requests_total").size(), 5u);
  EXPECT_EQ(e.value("vantor_http_request_duration_seconds_count", {{"route", "/health"}}), 2.0);
  EXPECT_EQ(e.value("vantor_memory_available_bytes"), 4.0 * (1 << 30));

  conn.send("GET /metrics?x=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  reply = conn.read_reply();
  ASSERT_TRUE(reply);
  e = testkit::read_exposition(reply->body);
  // The value 1 is the earlier scrape. That this request is answered at all shows that a query
  // string does not keep it from the metrics route.
  EXPECT_EQ(e.value("vantor_http_requests_total", {{"route", "/metrics"}, {"code", "200"}}), 1.0);
  // Six requests and two scrapes make eight lines.
  EXPECT_EQ(log_lines(8).size(), 8u);
}

// Seven fields per text line, whatever the request line held; a request line
// the parser refuses is logged with "-" for its method and target.
TEST_F(ObservabilityTest, TextLogHasOneSafeLinePerRequest) {
  start(AccessLogFormat::Text);
  // Mixes raw non-ASCII bytes, an escaped newline and a lone 0x80, which is not valid UTF-8. In
  // the log the raw bytes show as \xC3 and the like, while %0A stays as it was sent.
  const std::string raw_target = "/api/v1/models/caf\xc3\xa9%0A?search=\x80";
  struct Case {
    std::string request;
    int status;
    std::string method, target;
  };
  const Case cases[] = {
      {"GET /health", 200, "GET", "/health"},
      {"GET " + raw_target, 400, "GET", "/api/v1/models/caf\\xC3\\xA9%0A?search=\\x80"},
      {"GET /\x1b[2Jcleared", 400, "-", "-"},
  };
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  const std::regex peer(R"(127\.0\.0\.1:\d+)");
  const std::regex duration(R"(\d+\.\d{3}ms)");
  // Each round waits for its own line before the next request goes out, so lines[i] belongs to
  // cases[i].
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    TestConnection conn(port());
    conn.send(c.request + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto reply = conn.read_reply();
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->status, c.status) << c.target;
    auto lines = log_lines(i + 1);
    ASSERT_EQ(lines.size(), i + 1);
    const std::string& line = lines[i];
    ASSERT_TRUE(line.ends_with("\n"));
    // The newline is cut off first, or it would end up in the duration field. A raw space let
    // through from the target would make an eighth field and fail the count.
    auto fields = split(std::string_view(line).substr(0, line.size() - 1), ' ');
    ASSERT_EQ(fields.size(), 7u) << line;
    EXPECT_TRUE(std::regex_match(std::string(fields[0]), time)) << line;
    EXPECT_TRUE(std::regex_match(std::string(fields[1]), peer)) << line;
    EXPECT_EQ(fields[2], c.method);
    EXPECT_EQ(fields[3], c.target);
    EXPECT_EQ(fields[4], std::to_string(c.status));
    // The logged size is that of the body alone, without the headers.
    EXPECT_EQ(fields[5], std::to_string(reply->body.size()));
    EXPECT_TRUE(std::regex_match(std::string(fields[6]), duration)) << line;
  }
}

TEST_F(ObservabilityTest, JsonLogLinesAreObjects) {
  start(AccessLogFormat::Json);
  auto reply = testkit::http_get(port(), "/api/v1/models/top?limit=1");
  ASSERT_TRUE(reply);
  auto lines = log_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  // ordered_json keeps the keys as they were written; plain json would sort them and hide a change
  // in their order.
  auto j = nlohmann::ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "peer", "method", "target", "status", "bytes",
                                            "duration_ms"}));
  // The log keeps the full target with its query, unlike the metrics, which use the route
  // template.
  EXPECT_EQ(j["target"], "/api/v1/models/top?limit=1");
  EXPECT_EQ(j["status"], 200);
  EXPECT_EQ(j["bytes"], reply->body.size());
  EXPECT_GT(j["duration_ms"].get<double>(), 0.0);
}

}  // namespace
}  // namespace vantor
