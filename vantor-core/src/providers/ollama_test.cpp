/*
 * Checks the Ollama client in three ways: URL and listing rules on plain strings,
 * OllamaPullDecoder fed by hand, and whole requests against a FakeHttpServer whose lambda chooses
 * the response. The pull tests start a worker, drain its channel into a vector and judge the order
 * and number of events. The decoder tests collect events through a Sink instead, so they can
 * choose how the body is cut and look at pending_bytes between feeds. The streams are JSON lines,
 * and a pull must end in one Done or Error whatever the server does.
 */
#include "providers/ollama.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_http_server.hpp"
#include "fit_fixtures.hpp"
#include "fuzz_regressions.hpp"
#include "transfer_support.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

TEST(OllamaBaseUrl, FromEnvironmentValue) {
  struct Case {
    std::optional<std::string> value;
    const char* url;
    bool warns;
  };
  const Case cases[] = {
      {std::nullopt, "http://localhost:11434", false},
      {"   ", "http://localhost:11434", true},
      {"ftp://host:1", "http://localhost:11434", true},
      {"myhost:8000", "http://myhost:8000", false},
      {" https://box:1/ ", "https://box:1/", false},
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434", false},
  };
  for (const auto& c : cases) {
    std::optional<std::string> warning;
    EXPECT_EQ(ollama_base_url_from(c.value, &warning), c.url) << c.value.value_or("<unset>");
    EXPECT_EQ(warning.has_value(), c.warns) << c.value.value_or("<unset>");
  }
  // The warning quotes the value as it was set, blanks included, though the URL rule trims them.
  std::optional<std::string> warning;
  ollama_base_url_from(std::string(" ftp://x "), &warning);
  EXPECT_EQ(*warning,
            "Warning: could not parse OLLAMA_HOST=' ftp://x '. Expected host:port or "
            "http(s)://host:port");
}

// Each name is entered with and without its tag, so these three models give six names while count
// stays 3. The bare "qwen3" is therefore in the set, and the Qwen3-8B case shows that a shared
// family name must not pass for an installed size.
TEST(OllamaNames, InstalledChecksByTheCatalogTag) {
  auto listing = parse_ollama_tags(
      R"({"models": [{"name": "qwen3:30b-a3b-instruct-2507-q4_K_M"}, {"name": "phi4:latest"},
                     {"name": "llama3.2:3b-instruct-q8_0", "size": 1}]})");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->count, 3u);
  struct Case {
    const char* name;
    bool installed;
  };
  for (auto c : {Case{"Qwen/Qwen3-30B-A3B", true}, Case{"Qwen/Qwen3-30B-A3B-Instruct-2507", true},
                 Case{"microsoft/phi-4", true}, Case{"meta-llama/Llama-3.2-3B-Instruct", true},
                 Case{"Qwen/Qwen3-8B", false}, Case{"meta-llama/Llama-2-13b-hf", false}}) {
    EXPECT_EQ(is_installed_in_ollama(testkit::embedded_model(c.name), listing->installed),
              c.installed)
        << c.name;
  }
  EXPECT_FALSE(parse_ollama_tags("<html>"));
  // A name that is not a string makes the whole body undecodable; it is not read as a list with no
  // models.
  EXPECT_FALSE(parse_ollama_tags(R"({"models": [{"name": 3}]})"));
}

// `answered` tells a server with nothing usable to list from no server at all: a 200 with an
// unreadable body counts as answered with zero models, a 500 or silence does not.
TEST(OllamaList, AnsweredEmptyOrUnreachable) {
  FakeHttpServer good([](const FakeRequest& r) {
    EXPECT_EQ(r.target, "/api/tags");
    return FakeResponse::json(200, R"({"models": [{"name": "phi4:latest"}]})");
  });
  // The added slash checks the joining of base URL and path: the handler must still see
  // "/api/tags", not "//api/tags".
  auto listing = list_ollama_models({good.url() + "/"});
  EXPECT_TRUE(listing.answered);
  EXPECT_EQ(listing.count, 1u);
  EXPECT_TRUE(listing.installed.count("phi4"));
  EXPECT_TRUE(listing.installed.count("phi4:latest"));

  FakeHttpServer garbage([](const FakeRequest&) { return FakeResponse::json(200, "not json"); });
  listing = refresh_ollama_models({garbage.url()});
  EXPECT_TRUE(listing.answered);
  EXPECT_EQ(listing.count, 0u);

  FakeHttpServer failing([](const FakeRequest&) { return FakeResponse::json(500, "{}"); });
  EXPECT_FALSE(list_ollama_models({failing.url()}).answered);

  FakeHttpServer silent([](const FakeRequest&) {
    FakeResponse r;
    r.never_answer = true;
    return r;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(list_ollama_models({silent.url()}).answered);
  // The bound leaves slack over the 0.8 s limit on a slow machine, yet lies below the 5 s of
  // refresh_ollama_models, so mixing up the two limits would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Builds a response with one chunk per string, 5 ms apart, so that lines tend to arrive
// separately. A nonzero `cut` goes into declared_extra, with which the "closed mid-stream" case
// makes the body end short of its declared length.
FakeResponse stream(std::vector<std::string> lines, std::size_t cut = 0) {
  FakeResponse r;
  r.chunks = std::move(lines);
  r.chunk_delay = std::chrono::milliseconds(5);
  r.declared_extra = cut;
  return r;
}

TEST(OllamaPull, EventsForEachKindOfStream) {
  const std::string fixed = "Pull ended without success (model may not exist in Ollama registry)";
  struct Case {
    const char* what;
    FakeResponse response;
    std::size_t progress_events;
    // A case expects `progress_events` plus one final event.
    std::optional<std::string> error;  // nothing: ends with Done
  };
  std::vector<Case> cases;
  // Five lines give four events: the two status lines and "success" give one progress each, the
  // blank and the garbage line give none and do not stop the pull, and "success" also gives Done.
  // The "\r\n" ending must be accepted like "\n".
  cases.push_back({"success",
                   stream({"{\"status\":\"pulling manifest\"}\n",
                           "{\"status\":\"downloading\",\"total\":200,\"completed\":50}\r\n", "\n",
                           "garbage line\n", "{\"status\":\"success\"}\n"}),
                   3, std::nullopt});
  cases.push_back({"error line",
                   stream({"{\"status\":\"pulling manifest\"}\n",
                           "{\"error\":\"pull model manifest: file does not exist\"}\n"}),
                   1, "pull model manifest: file does not exist"});
  // This body arrives whole but never says success, so it ends with the same fixed error as a
  // stream that broke off.
  cases.push_back({"no success", stream({"{\"status\":\"pulling manifest\"}\n"}), 1, fixed});
  cases.push_back({"closed mid-stream",
                   stream({"{\"status\":\"downloading\",\"total\":10,\"completed\":1}\n"}, 500), 1,
                   fixed});
  for (auto& c : cases) {
    FakeHttpServer server([&](const FakeRequest&) { return c.response; });
    auto handle = start_ollama_pull({server.url()}, "qwen3:8b");
    EXPECT_EQ(handle.label, "qwen3:8b");
    auto events = drain(handle.receiver);
    SCOPED_TRACE(c.what);
    expect_single_final_event(events);
    EXPECT_EQ(events.size(), c.progress_events + 1);
    if (c.error) {
      EXPECT_EQ(error_of(events), *c.error);
    } else {
      EXPECT_TRUE(std::holds_alternative<TransferDone>(events.back()));
    }
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api/pull");
    // Compared as parsed JSON, so the order of keys and the spacing in the request do not matter.
    EXPECT_EQ(nlohmann::json::parse(reqs[0].body),
              (nlohmann::json{{"model", "qwen3:8b"}, {"stream", true}}));
  }
}

// 50 of 200 gives 25 percent. A line without sizes, or with a total of 0 that could not be divided
// by, gives no percent at all. The success line yields both events[3] and events[4], hence five
// events from four lines.
TEST(OllamaPull, ProgressCarriesPercentOnlyWithSizes) {
  FakeHttpServer server([](const FakeRequest&) {
    return stream({"{\"status\":\"pulling manifest\"}\n",
                   "{\"status\":\"downloading\",\"total\":200,\"completed\":50}\n",
                   "{\"status\":\"verifying\",\"total\":0,\"completed\":0}\n",
                   "{\"status\":\"success\"}\n"});
  });
  auto handle = start_ollama_pull({server.url()}, "phi4");
  auto events = drain(handle.receiver);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_FALSE(std::get<TransferProgress>(events[0]).percent);
  EXPECT_EQ(std::get<TransferProgress>(events[1]).percent, 25.0);
  EXPECT_FALSE(std::get<TransferProgress>(events[2]).percent);
  EXPECT_EQ(std::get<TransferProgress>(events[3]).status, "success");
  EXPECT_TRUE(std::holds_alternative<TransferDone>(events[4]));
}

// Streams that once gave a share over 100 % or put the server's control
// sequences on the terminal. Each input: one byte whose low bit says the body
// arrived whole, then the body (the fuzz harness's form).
TEST(OllamaPullDecoder, FuzzRegressionStreams) {
  for (const auto& input : fuzz_regressions("ollama_pull")) {
    // An empty input has no flag byte: bytes[0] would mean nothing and substr(1) would throw.
    ASSERT_FALSE(input.bytes.empty());
    std::vector<TransferEvent> events;
    OllamaPullDecoder decoder;
    OllamaPullDecoder::Sink emit = [&](TransferEvent e) { events.push_back(std::move(e)); };
    decoder.feed(std::string_view(input.bytes).substr(1), emit);
    // Called even when feed has already met the end of the pull, so finish must not add a second
    // final event then.
    decoder.finish(input.bytes[0] & 1, emit);
    expect_single_final_event(events);
    for (const auto& e : events) {
      if (auto* p = std::get_if<TransferProgress>(&e)) {
        EXPECT_TRUE(!p->percent || (*p->percent >= 0 && *p->percent <= 100)) << input.name;
        EXPECT_FALSE(has_control_chars(p->status)) << input.name;
      }
      if (auto* err = std::get_if<TransferError>(&e)) {
        EXPECT_FALSE(has_control_chars(err->message)) << input.name;
      }
    }
  }
}

// 30 of 10 would be 300 percent and is held at 100. ESC, BEL and U+009B each become one U+FFFD
// while the printable rest of the sequence stays. U+009B is a control above the ASCII range, so a
// test for bytes below 0x20 alone would miss it.
TEST(OllamaPullDecoder, ClampsSharesAndReplacesControls) {
  std::vector<TransferEvent> events;
  OllamaPullDecoder decoder;
  OllamaPullDecoder::Sink emit = [&](TransferEvent e) { events.push_back(std::move(e)); };
  decoder.feed(
      "{\"status\":\"downloading\",\"total\":10,\"completed\":30}\n"
      "{\"status\":\"x\\u001b]0;title\\u0007y\"}\n{\"error\":\"bad\\u009b2J\"}\n",
      emit);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<TransferProgress>(events[0]).percent, 100.0);
  EXPECT_EQ(std::get<TransferProgress>(events[1]).status, "x\uFFFD]0;title\uFFFDy");
  EXPECT_EQ(std::get<TransferError>(events[2]).message, "bad\uFFFD2J");
  EXPECT_TRUE(decoder.ended());
}

TEST(OllamaPull, UnreachableOrSilentServerGivesOneError) {
  FakeHttpServer silent([](const FakeRequest&) {
    FakeResponse r;
    r.never_answer = true;
    return r;
  });
  // The 300 ms is the limit for the whole pull; the stall limit keeps its default.
  auto handle = start_ollama_pull({silent.url()}, "phi4", std::chrono::milliseconds(300));
  auto events = drain(handle.receiver);
  expect_single_final_event(events);
  EXPECT_NE(error_of(events).find("timed out"), std::string::npos) << error_of(events);

  auto refused = start_ollama_pull({"http://127.0.0.1:1"}, "phi4");
  events = drain(refused.receiver);
  expect_single_final_event(events);
  // Only the presence of a message is checked, since the wording for a refused connection is not
  // fixed here.
  EXPECT_FALSE(error_of(events).empty());
}

// A line that never ends (or ends too late) stops the pull with one error,
// however the stream is cut, and the decoder never holds more than the cap
// and the piece that crossed it.
TEST(OllamaPullDecoder, AnOverlongLineEndsThePullWithinItsCap) {
  const std::string too_long = "Ollama sent a line longer than " +
                               std::to_string(kOllamaPullMaxLine >> 10) + " KiB; pull stopped";
  struct Case {
    const char* what;
    std::string body;
    std::size_t piece;
    std::optional<std::string> error;  // nothing: the pull goes on
  };
  const std::string progress = "{\"status\":\"pulling manifest\"}\n";
  // About 60 KiB, close under the 64 KiB cap. With the progress line before it the body is 61504
  // bytes, which in pieces of 4096 takes 16 feeds, so the line must be put together across many
  // calls.
  const std::string padded_line =
      "{\"status\":\"downloading\",\"pad\":\"" + std::string(60 << 10, 'p') + "\"}\n";
  const Case cases[] = {
      {"no line end, one piece", progress + std::string(1 << 20, 'x'), 1 << 20, too_long},
      {"no line end, small pieces", progress + std::string(1 << 20, 'x'), 16384, too_long},
      {"no line end, bytes one by one", std::string(kOllamaPullMaxLine + 2, 'x'), 1, too_long},
      {"an overlong line, whole", progress + std::string(kOllamaPullMaxLine + 1, 'x') + "\n",
       1 << 20, too_long},
      {"a long line under the cap", progress + padded_line, 4096, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TransferEvent> events;
    OllamaPullDecoder decoder;
    OllamaPullDecoder::Sink emit = [&](TransferEvent e) { events.push_back(std::move(e)); };
    std::size_t most_held = 0;
    for (std::size_t at = 0; at < c.body.size(); at += c.piece) {
      // Stops at the first false, as the rest of the stream means nothing after the pull has
      // ended.
      if (!decoder.feed(std::string_view(c.body).substr(at, c.piece), emit)) break;
      // Sampled only after a feed that returned true, so the piece that crosses the cap is not
      // counted and the plain cap is the right bound below.
      most_held = std::max(most_held, decoder.pending_bytes());
    }
    EXPECT_LE(most_held, kOllamaPullMaxLine);
    if (!c.error) {
      // finish is not called here, so a body under the cap leaves two progress events and a
      // decoder still waiting for more.
      EXPECT_FALSE(decoder.ended());
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(std::get<TransferProgress>(events[1]).status, "downloading");
      continue;
    }
    EXPECT_TRUE(decoder.ended());
    expect_single_final_event(events);
    EXPECT_EQ(error_of(events), *c.error);
  }
}

// Against a server: one that sends a line without end for ever is cut off
// with the error above; one that stops sending fails after the stall time
// (with the pull's fixed message for a stream that broke off), not at its
// one-hour limit.
TEST(OllamaPull, EndlessOrStalledStreamsEndWithOneError) {
  // One server plays both parts: the tag appears in the request body and selects the behaviour.
  FakeHttpServer server([](const FakeRequest& r) {
    FakeResponse res;
    res.chunks = {"{\"status\":\"pulling manifest\"}\n"};
    // The zeros contain no line end, so after the first line the decoder sees a single line that
    // keeps growing.
    if (r.body.find("endless") != std::string::npos) res.zeros_after = std::uint64_t{1} << 40;
    if (r.body.find("stalled") != std::string::npos) {
      res.chunks.push_back("{\"status\":\"never sent\"}\n");
      res.stall_after = 1;
    }
    return res;
  });
  auto endless = start_ollama_pull({server.url()}, "endless");
  auto events = drain(endless.receiver, std::chrono::seconds(60));
  expect_single_final_event(events);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(error_of(events).rfind("Ollama sent a line longer than", 0), 0u) << error_of(events);

  // With a stall limit of 300 ms and an overall limit of one hour, a prompt end can only come from
  // the stall limit.
  auto stalled = start_ollama_pull({server.url()}, "stalled", std::chrono::hours(1),
                                   std::chrono::milliseconds(300));
  events = drain(stalled.receiver, std::chrono::seconds(60));
  expect_single_final_event(events);
  // One progress event and the error: the second chunk, held back by the stall, must not show up.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(error_of(events),
            "Pull ended without success (model may not exist in Ollama registry)");
}

}  // namespace
}  // namespace vantor
