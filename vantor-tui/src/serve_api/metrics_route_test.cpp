// /metrics without sockets: the node's numbers against the server's own
// /api/v1/models answers, label escaping of hostile names, the memory read at
// scrape time, and the request metrics under concurrent recording.
#include "serve_api/metrics_route.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "exposition_reader.hpp"
#include "fit_fixtures.hpp"
#include "serve_api/prometheus_text.hpp"
#include "serve_api/request_metrics.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

using testkit::Exposition;
using testkit::read_exposition;

// Uses the real catalog, so the tests compare against whatever models it holds and not against
// fixed counts. The default host name is the one the node info check expects.
ServerState state_for(SystemProfile system, std::optional<std::string> hostname = "node-1",
                      ContextCap cap = std::nullopt) {
  return make_server_state(std::move(system), load_catalog().value(), hostname, cap);
}

// Builds a new route on each call, so nothing carries over between scrapes. The failure message is
// evaluated only when the check fails, which keeps front() from running on an empty list.
Exposition scrape(const ServerState& state, MetricsSources sources = {}) {
  Exposition e = read_exposition(MetricsRoute(state, "1.2.3", std::move(sources)).exposition());
  EXPECT_TRUE(e.errors.empty()) << e.errors.front();
  return e;
}

// Asks the router directly, without a socket. The status check does not stop the test, so a
// refused target is named before its body is parsed.
nlohmann::json api(const ServerState& state, const std::string& target) {
  ApiResponse r = route_request(state, "GET", target);
  EXPECT_EQ(r.status, 200) << target;
  return nlohmann::json::parse(r.body);
}

// Each test of this fixture runs once per representative machine profile.
class MetricsOnMachine : public ::testing::TestWithParam<testkit::NamedProfile> {};

// Counts per fit level and run mode are those of the full listing, and the
// best score per use case is that of the use case's top model.
TEST_P(MetricsOnMachine, NumbersAgreeWithTheModelsRoute) {
  const ServerState state = state_for(GetParam().system);
  const Exposition e = scrape(state);

  std::map<std::pair<std::string, std::string>, double> listed;
  // The lowest fit level as the minimum keeps every level in the listing, which makes it
  // comparable with the full set of counts.
  const nlohmann::json listing = api(state, "/api/v1/models?min_fit=too_tight");
  for (const auto& m : listing["models"]) listed[{m["fit_level"], m["run_mode"]}] += 1;
  const auto counts = e.find("vantor_catalog_models");
  EXPECT_EQ(counts.size(), 16u);
  double total = 0;
  for (const auto& s : counts) {
    total += s.value;
    const std::pair<std::string, std::string> key(s.labels.at("fit_level"),
                                                  s.labels.at("run_mode"));
    // Looking up a missing pair creates it with 0, so a combination that the listing never
    // mentions must have a sample of 0.
    EXPECT_EQ(s.value, listed[key]) << s.labels.at("fit_level") << " " << s.labels.at("run_mode");
  }
  // Together with the check per combination, this shows that no analyzed model was dropped or
  // counted twice.
  EXPECT_EQ(total, static_cast<double>(state.analyzed.size()));

  for (const char* use : {"general", "coding", "reasoning", "chat", "multimodal", "embedding"}) {
    auto top = api(state, std::string("/api/v1/models/top?limit=1&use_case=") + use)["models"];
    auto best = e.value("vantor_best_model_score", {{"use_case", use}});
    // The score must be absent exactly when the API has no model for the use case. It is a fatal
    // check because a mismatch would let the code below index an empty list.
    ASSERT_EQ(best.has_value(), !top.empty()) << use;
    if (best) {
      // The tolerance is half a step of one decimal, so a score rounded to one decimal still
      // agrees.
      EXPECT_NEAR(*best, top[0]["score"].get<double>(), 0.05) << use;
    }
  }

  const SystemProfile& sys = state.system;
  // Exact comparison holds as long as the profile's sizes come to whole bytes, because the route
  // rounds to whole bytes: 16.0 gives 17179869184, which a double holds exactly.
  EXPECT_EQ(e.value("vantor_memory_total_bytes"), sys.total_ram_gb * kBytesPerGiB);
  EXPECT_EQ(e.value("vantor_startup_memory_available_bytes"), sys.available_ram_gb * kBytesPerGiB);
  EXPECT_EQ(e.value("vantor_cpu_cores"), static_cast<double>(sys.total_cpu_cores));
  EXPECT_EQ(e.find("vantor_gpu_cards").size(), sys.gpus.size());
  for (std::size_t i = 0; i < sys.gpus.size(); ++i) {
    // The backend label is left out on purpose: the lookup matches on the labels given, and the
    // group index already identifies the sample.
    std::map<std::string, std::string> group = {{"group", std::to_string(i)},
                                                {"name", sys.gpus[i].name}};
    EXPECT_EQ(e.value("vantor_gpu_cards", group), sys.gpus[i].count);
    auto vram = e.value("vantor_gpu_memory_bytes", group);
    ASSERT_EQ(vram.has_value(), sys.gpus[i].vram_gb.has_value());
    if (vram) {
      EXPECT_EQ(*vram, *sys.gpus[i].vram_gb * kBytesPerGiB);
    }
  }
  EXPECT_EQ(e.value("vantor_node_info", {{"node", "node-1"},
                                         {"os", "linux"},
                                         {"backend", std::string(backend_label(sys.backend()))},
                                         {"cpu", sys.cpu_name}}),
            1.0);
  EXPECT_EQ(e.value("vantor_build_info", {{"version", "1.2.3"}}), 1.0);
  for (const auto& [family, type] : e.types) EXPECT_TRUE(e.help.count(family)) << family;
}

INSTANTIATE_TEST_SUITE_P(Machines, MetricsOnMachine,
                         ::testing::ValuesIn(testkit::representative_profiles()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "RTX 3060" becomes "RTX3060". Labels that differ only in
                           // punctuation would collide. The cast is needed because isalnum is
                           // undefined for negative char values.
                           std::string name;
                           for (char ch : std::string(info.param.label))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// The node's numbers describe the node, not the server's context cap: a small
// cap lets more models fit in the listing, but not in the metrics.
TEST(Metrics, ModelCountsIgnoreTheServersContextCap) {
  const SystemProfile machine = testkit::gpu_machine("RTX 3060", 8.0, 1, GpuBackend::Cuda, 16.0);
  const ServerState capped = state_for(machine, "n", 2048);
  const Exposition with_cap = scrape(capped);
  const Exposition without = scrape(state_for(machine, "n"));
  EXPECT_EQ(with_cap.find("vantor_catalog_models").size(), 16u);
  // Each series is looked up by its full label set in the other scrape, so a shift between two
  // combinations fails even when the totals agree.
  for (const auto& s : with_cap.find("vantor_catalog_models"))
    EXPECT_EQ(s.value, without.value("vantor_catalog_models", s.labels));
  double perfect = 0;
  for (const auto& s : without.find("vantor_catalog_models", {{"fit_level", "perfect"}}))
    perfect += s.value;
  // Shows that the cap really changes the API's listing for this machine. Without that, the equal
  // counts above would prove nothing.
  EXPECT_NE(api(capped, "/api/v1/models?min_fit=perfect")["total_models"].get<double>(), perfect);
}

// Names from the operating system, vendor tools and HOSTNAME reach label
// values escaped, and read back as they were (bytes that are not UTF-8 as
// U+FFFD).
TEST(Metrics, HostileNamesAreEscaped) {
  // Unescaped, this name would close its label and sample, end the line and declare a family
  // called x. The final backslash would also swallow the closing quote. The check on e.types below
  // looks for that stray family.
  const std::string cpu = "Evil\" CPU} 1\n# TYPE x counter\\";
  // Neither 0xff nor 0xfe can occur in UTF-8, so each is replaced on its own and the expected name
  // holds two replacement characters.
  const std::string gpu = "GPU \xff\xfe with \"quotes\"";
  SystemProfile machine = testkit::gpu_machine(gpu, 12.0);
  machine.cpu_name = cpu;
  const std::string node = "node\"\n\\x";
  const Exposition e = scrape(state_for(machine, node));
  EXPECT_EQ(e.value("vantor_node_info", {{"node", node}, {"cpu", cpu}}), 1.0);
  EXPECT_EQ(e.value("vantor_gpu_cards", {{"name", "GPU \xEF\xBF\xBD\xEF\xBF\xBD with \"quotes\""}}),
            1.0);
  EXPECT_EQ(e.types.count("x"), 0u);

  struct Case {
    std::string in, out;
  };
  // The lone 0xc3 starts a two-byte character that never ends, which gives one replacement
  // character. Valid multi-byte text must pass through unchanged.
  for (const Case& c : {Case{"plain text", "plain text"}, Case{"a\\b", "a\\\\b"},
                        Case{"say \"hi\"", "say \\\"hi\\\""}, Case{"two\nlines", "two\\nlines"},
                        Case{"\xc3", "\xEF\xBF\xBD"}, Case{"编程", "编程"}})
    EXPECT_EQ(escape_label_value(c.in), c.out) << c.in;
}

// Each scrape reads the memory available at that moment; when it cannot be
// read the family stays, without a sample.
TEST(Metrics, AvailableMemoryIsReadAtEachScrape) {
  const ServerState state = state_for(testkit::cpu_machine());
  std::uint64_t now = 1000;
  bool readable = true;
  // The callback captures both variables by reference, so changing them between scrapes reaches
  // the same route object. The null pointer leaves out the request families.
  MetricsRoute route(state, "1", {nullptr, [&]() -> std::optional<std::uint64_t> {
                                    if (!readable) return std::nullopt;
                                    return now;
                                  }});
  EXPECT_EQ(read_exposition(route.exposition()).value("vantor_memory_available_bytes"), 1000.0);
  // Five GiB, or 5368709120 bytes; a value stored at construction would still read 1000 here.
  now = 5 * (std::uint64_t{1} << 30);
  EXPECT_EQ(read_exposition(route.exposition()).value("vantor_memory_available_bytes"),
            5.0 * kBytesPerGiB);
  readable = false;
  const Exposition e = read_exposition(route.exposition());
  EXPECT_TRUE(e.find("vantor_memory_available_bytes").empty());
  // The type line must survive a failed reading, so the family stays known to the scraper.
  EXPECT_EQ(e.types.at("vantor_memory_available_bytes"), "gauge");

  ApiResponse post = route.answer("POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_TRUE(post.allow_get);
  EXPECT_EQ(route.answer("GET").content_type, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(route.answer("HEAD").status, 200);  // the HTTP layer leaves out the body
}

// Durations land in the first bucket whose bound they do not exceed; buckets
// are cumulative; the count is the +Inf bucket; unknown routes are "other".
TEST(RequestMetrics, CountsByRouteAndCodeAndBucketsDurations) {
  using std::chrono::microseconds;
  RequestMetrics m;
  m.record("/health", 200, microseconds(500));               // exactly on the 0.5 ms bound
  m.record("/health", 200, microseconds(501));               // the next bucket
  m.record("/health", 405, microseconds(20'000));            // 25 ms bucket
  m.record("/wp-login.php", 404, std::chrono::seconds(11));  // above every bound
  std::string out;
  m.append_exposition(out);
  const Exposition e = read_exposition(out);
  ASSERT_TRUE(e.errors.empty()) << e.errors.front();
  EXPECT_EQ(e.value("vantor_http_requests_total", {{"route", "/health"}, {"code", "200"}}), 2.0);
  EXPECT_EQ(e.value("vantor_http_requests_total", {{"route", "/health"}, {"code", "405"}}), 1.0);
  EXPECT_EQ(e.value("vantor_http_requests_total", {{"route", "other"}, {"code", "404"}}), 1.0);
  // One series per route and code pair that occurred: /health with 200, /health with 405, and
  // other with 404. Pairs without requests are not written.
  EXPECT_EQ(e.find("vantor_http_requests_total").size(), 3u);
  auto bucket = [&](const char* route, const char* le) {
    return e.value("vantor_http_request_duration_seconds_bucket", {{"route", route}, {"le", le}});
  };
  // Each bucket includes the ones below it: 500 us gives 1 at 0.0005, 501 us raises it to 2 at
  // 0.001, nothing is added up to 0.01, and 20 ms makes it 3 at 0.025. Codes are not separated, so
  // the 405 counts as well.
  EXPECT_EQ(bucket("/health", "0.0005"), 1.0);
  EXPECT_EQ(bucket("/health", "0.001"), 2.0);
  EXPECT_EQ(bucket("/health", "0.01"), 2.0);
  EXPECT_EQ(bucket("/health", "0.025"), 3.0);
  EXPECT_EQ(bucket("/health", "+Inf"), 3.0);
  // Eleven seconds exceeds the 10 second bound, so the request appears in +Inf alone.
  EXPECT_EQ(bucket("other", "10"), 0.0);
  EXPECT_EQ(bucket("other", "+Inf"), 1.0);
  EXPECT_EQ(e.value("vantor_http_request_duration_seconds_count", {{"route", "/health"}}), 3.0);
  // 500 + 501 + 20000 = 21001 microseconds, or 0.021001 seconds. The small tolerance absorbs
  // floating-point conversion.
  EXPECT_NEAR(*e.value("vantor_http_request_duration_seconds_sum", {{"route", "/health"}}),
              0.021001, 1e-12);
  EXPECT_EQ(bucket("/metrics", "+Inf"), 0.0);  // every route has its histogram
}

// Four threads record 20000 requests each for one route and code, so they contend for the same
// counters, and any lost update leaves the total below 80000.
TEST(RequestMetrics, ConcurrentRecordingLosesNothing) {
  RequestMetrics m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&m] {
      // The remainder spreads durations from 0 to 2999 us over several buckets, so the threads
      // also meet in the histogram.
      for (int i = 0; i < 20000; ++i)
        m.record("/api/v1/models", 200, std::chrono::microseconds(i % 3000));
    });
  // All recording must have finished before the text is written; otherwise the totals could be
  // read too early.
  for (auto& t : threads) t.join();
  std::string out;
  m.append_exposition(out);
  const Exposition e = read_exposition(out);
  EXPECT_EQ(e.value("vantor_http_requests_total", {{"route", "/api/v1/models"}, {"code", "200"}}),
            80000.0);
  EXPECT_EQ(e.value("vantor_http_request_duration_seconds_count", {{"route", "/api/v1/models"}}),
            80000.0);
}

}  // namespace
}  // namespace vantor
