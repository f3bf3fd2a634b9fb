/*
 * Checks the Ollama benchmark from its parsers up to whole measurements. The first tests give JSON
 * text to the parsers and the request builder directly. The measuring tests run bench_with_ollama
 * against a fake HTTP server whose handler plays Ollama, and stand_in reads the run number back
 * out of the prompt to choose its timings. The expected speeds therefore depend on the prompt's
 * "Run k" prefix as well as on the arithmetic. Counters and event lists are local to each test, so
 * no test depends on another.
 */
#include "measure/ollama_bench.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fake_http_server.hpp"

namespace vantor {
namespace {

using testkit::FakeHttpServer;
using testkit::FakeRequest;
using testkit::FakeResponse;
using Json = nlohmann::json;

TEST(GenerateResponse, SpeedsFromCounters) {
  // 120 tokens in 1.5 s make 80 tokens per second, and 500 prompt tokens in 0.25 s make 2000.
  auto s = parse_generate_response(
      R"({"eval_count": 120, "eval_duration": 1500000000, "prompt_eval_count": 500,
          "prompt_eval_duration": 250000000, "load_duration": 7})");
  ASSERT_TRUE(s) << s.message();
  EXPECT_DOUBLE_EQ(s->generation_tps(), 80.0);
  EXPECT_DOUBLE_EQ(*s->prompt_tps(), 2000.0);
  EXPECT_EQ(s->load_duration_ns, 7u);

  // Prompt counters missing or zero leave only the prompt figure out.
  for (const char* body : {R"({"eval_count": 1, "eval_duration": 1})",
                           R"({"eval_count": 1, "eval_duration": 1, "prompt_eval_count": 5,
                               "prompt_eval_duration": 0})",
                           R"({"eval_count": 1, "eval_duration": 1, "prompt_eval_count": 0,
                               "prompt_eval_duration": 9})"}) {
    auto p = parse_generate_response(body);
    ASSERT_TRUE(p) << body;
    EXPECT_FALSE(p->prompt_tps()) << body;
  }
}

TEST(GenerateResponse, WhatIsWrongWithAnAnswer) {
  struct Case {
    const char* body;
    const char* message;
  };
  // Messages are compared whole, so rewording one means changing it here too. A negative count
  // reads as a missing one instead of wrapping to a huge unsigned number, while zero gets a
  // message of its own.
  const Case cases[] = {
      {"<html>", "Ollama's answer is not JSON"},
      {"[1]", "Ollama's answer is not JSON"},
      {R"({"error": "model requires more system memory"})",
       "Ollama: model requires more system memory"},
      {R"({"eval_duration": 5})", "Ollama's answer has no eval_count"},
      {R"({"eval_count": 5})", "Ollama's answer has no eval_duration"},
      {R"({"eval_count": -5, "eval_duration": 5})", "Ollama's answer has no eval_count"},
      {R"({"eval_count": 0, "eval_duration": 5})", "Ollama generated no tokens (eval_count 0)"},
      {R"({"eval_count": 5, "eval_duration": 0})", "Ollama reported an eval_duration of 0"},
  };
  for (const Case& c : cases) {
    auto s = parse_generate_response(c.body);
    ASSERT_FALSE(s) << c.body;
    EXPECT_EQ(s.message(), c.message);
  }
}

TEST(GenerateRequest, FixedOptionsAndARunNumberedPrompt) {
  const Json warm = Json::parse(generate_request_body("m:1b", 1, 0));
  const Json run = Json::parse(generate_request_body("m:1b", 64, 2));
  EXPECT_EQ(warm["stream"], false);
  // The whole object is compared, so an option added to or dropped from the request fails here as
  // well as a changed value.
  EXPECT_EQ(run["options"],
            (Json{{"num_predict", 64}, {"temperature", 0}, {"seed", 42}, {"num_ctx", 4096}}));
  EXPECT_EQ(run["prompt"].get<std::string>().rfind("Run 2. ", 0), 0u);
  // stand_in takes a prompt without the run prefix for the warm-up, so the warm-up must not carry
  // one.
  EXPECT_EQ(warm["prompt"].get<std::string>().find("Run "), std::string::npos);
}

// Run k of the stand-in generates 100 tokens in k seconds.
FakeResponse stand_in(const FakeRequest& r, std::atomic<int>* generates) {
  // Answered before the body is parsed, because Json::parse throws on the empty body of a GET.
  if (r.target == "/api/version") return FakeResponse::json(200, R"({"version":"0.9.1"})");
  const Json body = Json::parse(r.body);
  const std::string prompt = body["prompt"];
  // std::stoi stops at the first character that is no digit, so "Run 2. " yields 2.
  const int run = prompt.rfind("Run ", 0) == 0 ? std::stoi(prompt.substr(4)) : 0;
  // Counts the warm-up and the runs but not the version request, which has already returned.
  ++*generates;
  // One token in 1000 ns would be a million tokens per second, so a warm-up wrongly counted as a
  // run would show up at once in the mean.
  if (run == 0)
    return FakeResponse::json(
        200, R"({"eval_count": 1, "eval_duration": 1000, "load_duration": 1500000000})");
  // The LL suffix makes the product 64-bit; run 3 needs 3,000,000,000 ns, more than a 32-bit int
  // holds.
  return FakeResponse::json(
      200, Json{{"eval_count", 100}, {"eval_duration", run * 1'000'000'000LL}}.dump());
}

TEST(OllamaBench, WarmUpThenRuns) {
  std::atomic<int> generates = 0;
  FakeHttpServer server([&](const FakeRequest& r) { return stand_in(r, &generates); });
  BenchOptions options;
  options.runs = 3;
  std::vector<std::string> events;
  auto r =
      bench_with_ollama(OllamaProvider{server.url()}, "m:1b", options, [&](const BenchEvent& e) {
        // Anything but BenchLoaded must be a BenchRunDone here, since std::get throws on another
        // alternative.
        if (std::holds_alternative<BenchLoaded>(e))
          events.push_back("loaded");
        else
          events.push_back(std::to_string(std::get<BenchRunDone>(e).run));
      });
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(events, (std::vector<std::string>{"loaded", "1", "2", "3"}));
  EXPECT_EQ(generates, 4);
  EXPECT_EQ(r->requests, 5u);  // version, warm-up, three runs
  EXPECT_EQ(r->runtime_version, "0.9.1");
  EXPECT_DOUBLE_EQ(*r->load_seconds, 1.5);
  // 100, 50 and 33.3 tok/s.
  EXPECT_DOUBLE_EQ(r->generation.mean, (100.0 + 50.0 + 100.0 / 3) / 3);
  EXPECT_EQ(r->generation.runs, 3u);
  EXPECT_FALSE(r->prompt);
  EXPECT_FALSE(r->interrupted);
}

// Stopped after the second run: the two are kept, the third is never asked for.
TEST(OllamaBench, StopKeepsFinishedRuns) {
  std::atomic<int> generates = 0;
  FakeHttpServer server([&](const FakeRequest& r) { return stand_in(r, &generates); });
  BenchOptions options;
  options.runs = 5;
  std::uint32_t done = 0;
  // Reads what the event callback below writes. It turns false once run 2 has been reported, so
  // the test also relies on a run's event coming before the question whether to go on.
  options.keep_going = [&] { return done < 2; };
  auto r =
      bench_with_ollama(OllamaProvider{server.url()}, "m:1b", options, [&](const BenchEvent& e) {
        // The loading event is passed over, which leaves done at 0 until a run has finished.
        if (auto* run = std::get_if<BenchRunDone>(&e)) done = run->run;
      });
  ASSERT_TRUE(r) << r.message();
  EXPECT_TRUE(r->interrupted);
  EXPECT_EQ(r->generation.runs, 2u);
  // Runs 1 and 2 give 100 and 50 tokens per second, a mean of 75.
  EXPECT_DOUBLE_EQ(r->generation.mean, 75.0);
  EXPECT_EQ(generates, 3);
}

TEST(OllamaBench, StallEndsAtTheTimeLimit) {
  FakeHttpServer server([](const FakeRequest& r) {
    // The version request is refused at once, yet the error expected below is the time limit: an
    // unknown version must not end the measurement.
    if (r.target == "/api/version") return FakeResponse::json(404, "{}");
    FakeResponse silent;
    silent.never_answer = true;
    return silent;
  });
  BenchOptions options;
  // Short enough to keep the test quick; the message gives it in seconds, 300 ms as 0.3 s.
  options.timeout = std::chrono::milliseconds(300);
  auto r =
      bench_with_ollama(OllamaProvider{server.url()}, "m:1b", options, [](const BenchEvent&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "Ollama did not answer within 0.3 s (--timeout)");
}

TEST(OllamaInventory, NamesAndQuantizationLevels) {
  auto models = parse_ollama_inventory(
      R"({"models": [{"name": "llama3.1:8b", "details": {"quantization_level": "Q4_K_M"}},
                     {"name": "phi4:latest"}]})");
  ASSERT_TRUE(models);
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0].quantization, "Q4_K_M");
  // A model without details stays in the list with an empty level.
  EXPECT_EQ((*models)[1].quantization, "");
  // A single entry without a name makes the whole listing undecodable, rather than being skipped.
  EXPECT_FALSE(parse_ollama_inventory(R"({"models": [{"size": 1}]})"));
  EXPECT_FALSE(parse_ollama_inventory("nope"));
}

}  // namespace
}  // namespace vantor
