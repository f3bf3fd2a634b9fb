// The REST server under a fleet's load: a client reading a full listing one
// byte at a time and many clients whose listings are stuck half-sent, while
// cheap routes are asked for. Latencies belong to the benchmark
// (bench/serve_load.sh); this checks what must hold whatever the timing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fit_fixtures.hpp"
#include "http_test_client.hpp"
#include "serve_api/rest_server.hpp"
#include "serve_api/router.hpp"

namespace vantor {
namespace {

using testkit::TestConnection;

std::string get(const std::string& target, const char* connection = "keep-alive") {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: " + connection + "\r\n\r\n";
}

// Reads one byte per call until the head of an answer has arrived.
std::string head_byte_by_byte(TestConnection& c) {
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    auto byte = c.read_byte();
    if (!byte) return head;
    head += *byte;
  }
  return head;
}

TEST(ServerUnderLoad, CheapRoutesAnswerWhileListingsAreStuckAndHeldBodiesStayBounded) {
  auto state = std::make_shared<const ServerState>(make_server_state(
      testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0, 1, GpuBackend::Cuda, 32.0, 8),
      load_catalog().value(), std::string("n"), std::nullopt));
  // Full listings in every order: equally large, each its own body.
  const char* sorts[] = {"score", "tps", "params", "mem", "ctx", "date", "use_case"};
  std::vector<std::string> targets{"/api/v1/models"};
  for (const char* sort : sorts) targets.push_back(std::string("/api/v1/models?sort=") + sort);
  std::vector<std::string> expected;
  for (const auto& t : targets) expected.push_back(route_request(*state, "GET", t).body);
  const std::size_t listing = expected[0].size();
  ASSERT_GT(listing, 100u << 10);

  ServerOptions o;
  o.threads = 2;
  o.read_timeout = o.write_timeout = std::chrono::seconds(60);
  // Room for three listings at once: the rest must wait their turn as 503s.
  o.answers = {.kept_bytes = 2 * listing, .held_bytes = 3 * listing + listing / 2};
  RestServer server(state, o);
  ASSERT_TRUE(server.start("127.0.0.1", 0).ok());

  // The slow reader: its head, then nothing more for now.
  TestConnection slow(server.port(), 10000, 4096);
  slow.send(get(targets[0]));
  const std::string slow_head = head_byte_by_byte(slow);
  ASSERT_TRUE(slow_head.starts_with("HTTP/1.1 200 OK\r\n")) << slow_head;

  // Clients that ask for far more than the socket buffers hold and do not
  // read: each keeps the server writing to it.
  constexpr int kRequests = 16;
  std::vector<std::unique_ptr<TestConnection>> stuck;
  for (std::size_t k = 1; k < targets.size(); ++k) {
    stuck.push_back(std::make_unique<TestConnection>(server.port(), 10000, 4096));
    std::string many;
    for (int i = 0; i < kRequests; ++i) many += get(targets[k]);
    ASSERT_TRUE(stuck.back()->send(many));
  }
  // Each has had its first answer begun.
  for (auto& c : stuck) ASSERT_TRUE(c->await_head());

  // No listing can finish until its reader reads, so every answer here came
  // without waiting for one.
  const std::string health = route_request(*state, "GET", "/health").body;
  const std::string system = route_request(*state, "GET", "/api/v1/system").body;
  TestConnection probe(server.port());
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const bool fresh = i % 2 == 0;
    const std::string& target = i % 4 < 2 ? std::string("/health") : std::string("/api/v1/system");
    auto reply = fresh ? testkit::http_get(server.port(), target)
                       : (probe.send(get(target)), probe.read_reply());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, target == "/health" ? health : system);
  }
  const std::size_t held = server.held_answer_bytes();
  EXPECT_GE(held, listing);  // listings are being written
  EXPECT_LE(held, o.answers.held_bytes);

  // The slow reader gets its listing whole, one byte at a time.
  std::string body;
  while (body.size() < expected[0].size()) {
    auto byte = slow.read_byte();
    ASSERT_TRUE(byte) << "after " << body.size() << " bytes";
    body += *byte;
  }
  EXPECT_EQ(body, expected[0]);

  // Every stuck answer is its listing or a 503 to retry: more listings were
  // asked for at once than the bound holds.
  std::size_t busy_answers = 0;
  for (std::size_t k = 0; k < stuck.size(); ++k) {
    SCOPED_TRACE(targets[k + 1]);
    for (int i = 0; i < kRequests; ++i) {
      auto reply = stuck[k]->read_reply();
      ASSERT_TRUE(reply) << "answer " << i;
      if (reply->status == 503) {
        EXPECT_EQ(reply->header("retry-after"), "1");
        ++busy_answers;
        continue;
      }
      ASSERT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, expected[k + 1]);
    }
  }
  EXPECT_GT(busy_answers, 0u);
}

}  // namespace
}  // namespace vantor
