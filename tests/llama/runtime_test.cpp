// bench and run with the real llama-bench and llama-server on a tiny model:
// a measurement saved and listed, and a server that answers /health and a
// completion and then stops cleanly when interrupted, as Ctrl-C would.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "e2e_support.hpp"
#include "http_test_client.hpp"
#include "tiny_models.hpp"

namespace {

using namespace std::chrono_literals;

class RealRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    model = dir.path + "/tiny-llama.gguf";  // no quantization in the name
    vantor::testkit::tiny_model_writer(vantor::testkit::tiny_llama()).write(model);
    opts.path_prepend = {VANTOR_LLAMA_BIN};
    opts.env["XDG_STATE_HOME"] = state.path;
    opts.env["HOME"] = dir.path;
  }
  e2e::TempDir dir, state;
  e2e::RunOptions opts;
  std::string model;
};

TEST_F(RealRuntime, BenchSavesAndListsAMeasurement) {
  auto r = e2e::run_vantor(
      {"bench", model, "--runtime", "llamacpp", "--tokens", "8", "--runs", "1", "--threads", "2"},
      opts);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("llama-bench -p 512 -n 8 -r 1 -t 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("已保存至"), std::string::npos) << r.out;

  std::ifstream in(state.path + "/vantor/measurements.json");
  ASSERT_TRUE(in) << "no measurements file under " << state.path;
  auto saved = nlohmann::ordered_json::parse(in, nullptr, false);
  ASSERT_FALSE(saved.is_discarded());
  const auto& records = saved.is_array() ? saved : saved["measurements"];
  ASSERT_EQ(records.size(), 1u) << saved.dump(2);
  const auto& m = records[0];
  EXPECT_EQ(m["quantization"], "F16");  // from the header
  EXPECT_EQ(m["prompt_tokens"], 512);
  EXPECT_EQ(m["context"], 512);
  EXPECT_EQ(m["threads"], 2);
  EXPECT_GT(m["generation"]["mean"].get<double>(), 0.0);
  EXPECT_NE(m["runtime_version"], "unknown");

  auto list = e2e::run_vantor({"bench", "--list"}, opts);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("tiny-llama"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("本机尚无实测数据"), std::string::npos) << list.out;
}

// The server process vantor started (its only child).
pid_t child_of(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

TEST_F(RealRuntime, RunServesHealthAndACompletionThenStops) {
  const std::uint16_t port = e2e::free_port();
  e2e::BackgroundVantor run(
      {"run", model, "--server", "--port", std::to_string(port), "--ctx-size", "1024"}, opts);
  // Loading takes a moment on a busy machine: wait for the answer, not a time.
  int health = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (health != 200 && std::chrono::steady_clock::now() < deadline) {
    vantor::testkit::TestConnection c(port, 2000);
    if (c.connected() && c.send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
      if (auto reply = c.read_reply()) health = reply->status;
    if (health != 200) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(health, 200) << run.stderr_text();
  EXPECT_NE(run.stdout_lines(1, 5s).find("Starting llama-server on port " + std::to_string(port)),
            std::string::npos);

  const std::string body = R"({"prompt": "hello", "n_predict": 4, "temperature": 0})";
  vantor::testkit::TestConnection c(port, 60000);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(
      c.send("POST /completion HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Connection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << reply->body;
  EXPECT_TRUE(doc["content"].is_string());
  EXPECT_EQ(doc["tokens_predicted"], 4);

  // Ctrl-C reaches the server; it ends cleanly and run passes its status on.
  const pid_t server = child_of(run.pid());
  ASSERT_GT(server, 0);
  ::kill(server, SIGINT);
  EXPECT_EQ(run.stop_with(0, 60s), 0) << run.stderr_text();
}

}  // namespace
