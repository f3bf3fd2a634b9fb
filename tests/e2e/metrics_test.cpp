// `vantor serve` with --access-log: /metrics passes promtool's check with
// hostile GPU and node names, and every request leaves a JSON log line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "e2e_support.hpp"
#include "exposition_reader.hpp"
#include "http_test_client.hpp"

namespace {

using vantor::testkit::TestConnection;

// True once the server accepts connections.
bool wait_until_up(std::uint16_t port) {
  for (int i = 0; i < 400; ++i) {
    if (TestConnection(port).connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// promtool's verdict on an exposition: its exit status and what it printed.
e2e::RunResult promtool_check(const std::string& exposition) {
  e2e::RunOptions opts;
  opts.stdin_text = exposition;
  return e2e::run_program("promtool", {"check", "metrics"}, opts);
}

TEST(Metrics, PromtoolAcceptsTheExpositionOfHostileNames) {
  // promtool does fail on a broken exposition, so its pass below means something.
  EXPECT_NE(promtool_check("# TYPE a counter\na{b=\"c} 1\n").status, 0)
      << "promtool must be installed (scripts/install-deps)";

  const std::string gpu = "NVIDIA \"GeForce\" RTX\\4090 {x=\"1\"} 显卡";
  const std::string node = "node \"7\"\\\nnext";
  e2e::RunOptions opts;
  opts.path_prepend = {e2e::fixtures_dir() + "/hardware/hostile"};
  opts.env["FAKE_GPU_NAME"] = gpu;
  opts.env["HOSTNAME"] = node;
  const std::uint16_t port = e2e::free_port();
  e2e::BackgroundVantor serve({"serve", "--host", "127.0.0.1", "--port", std::to_string(port),
                               "--access-log", "--log-format", "json"},
                              opts);
  ASSERT_TRUE(wait_until_up(port));
  // One connection: each answer is counted and logged before the next request is read.
  TestConnection conn(port);
  conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(conn.read_reply());
  auto reply = conn.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);

  auto checked = promtool_check(reply->body);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out + checked.err, "");

  auto e = vantor::testkit::read_exposition(reply->body);
  EXPECT_TRUE(e.errors.empty());
  EXPECT_EQ(e.value("vantor_gpu_cards", {{"group", "0"}, {"name", gpu}, {"backend", "CUDA"}}), 1.0);
  EXPECT_EQ(e.value("vantor_gpu_cards", {{"name", "\x1b[31mRed\x1b[0m GPU"}}), 1.0);
  EXPECT_EQ(e.value("vantor_node_info", {{"node", node}}), 1.0);
  EXPECT_EQ(e.value("vantor_http_requests_total", {{"route", "/health"}, {"code", "200"}}), 1.0);

  EXPECT_EQ(serve.terminate(std::chrono::seconds(10)), 0);
  std::vector<nlohmann::json> lines;
  std::string log = serve.stderr_text();
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(nlohmann::json::parse(log.substr(start, end - start)));
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0]["target"], "/health");
  EXPECT_EQ(lines[1]["target"], "/metrics");
  EXPECT_EQ(lines[1]["bytes"], reply->body.size());
}

}  // namespace
