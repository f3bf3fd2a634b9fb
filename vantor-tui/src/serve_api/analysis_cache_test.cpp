// The analyses the server keeps per context cap: every answer built from them
// must be the answer a fresh analysis of the whole catalog gives for that
// request, over a running server, and the kept caps stay bounded.
#include "serve_api/analysis_cache.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <random>
#include <thread>

#include "fit_fixtures.hpp"
#include "http_test_client.hpp"
#include "serve_api/models_route.hpp"
#include "serve_api/rest_server.hpp"
#include "serve_api/server_state.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// One request: the route and the raw target sent.
struct Request {
  ModelsRoute route = ModelsRoute::All;
  std::string target;
};

// The answer a fresh analysis gives for the target, read as the router reads it.
RouteAnswer fresh_answer(const ServerState& state, const Request& r) {
  const std::size_t question = r.target.find('?');
  const std::string path = r.target.substr(0, question);
  ModelsQuery query =
      parse_models_query(question == std::string::npos ? "" : r.target.substr(question + 1))
          .value();
  if (r.route == ModelsRoute::Named)
    query.search = percent_decode(path.substr(path.rfind('/') + 1), Escaped::InPath).value();
  return answer_models_fresh(state, query, r.route);
}

// Random valid requests: every parameter present or not, every accepted
// spelling, text filters cut from the catalog's own texts, and caps drawn
// from a pool larger than the kept set, some of them at or past every
// model's context length.
class RequestMaker {
 public:
  RequestMaker(const std::vector<CatalogModel>& catalog, unsigned seed)
      : catalog_(catalog), rng_(seed) {}

  Request next() {
    Request r;
    const int route = pick(3);
    r.route = route == 0 ? ModelsRoute::All : route == 1 ? ModelsRoute::Top : ModelsRoute::Named;
    std::string path = r.route == ModelsRoute::All   ? "/api/v1/models"
                       : r.route == ModelsRoute::Top ? "/api/v1/models/top"
                                                     : "";
    if (r.route == ModelsRoute::Named) path = "/api/v1/models/" + percent_encode(fragment());
    std::vector<std::string> params;
    auto add = [&](const char* key, const std::string& value) {
      params.push_back(std::string(key) + "=" + percent_encode(value));
    };
    if (coin()) add("limit", std::to_string(pick_count()));
    if (coin()) add("top", std::to_string(pick_count()));
    if (pick(4) == 0) add("perfect", coin() ? "true" : "false");
    if (coin()) add("min_fit", spelling(kMinFit));
    if (pick(3) == 0) add("runtime", spelling(kRuntime));
    if (pick(3) == 0) add("use_case", spelling(kUseCase));
    if (pick(4) == 0) add("provider", provider_fragment());
    if (pick(4) == 0) add("search", fragment());  // the named route replaces it
    if (coin()) add("sort", spelling(kSort));
    if (pick(3) == 0) add("include_too_tight", coin() ? "true" : "false");
    if (pick(3) != 0) add("max_context", std::to_string(kCaps[pick(std::size(kCaps))]));
    if (pick(3) == 0) add("exact", coin() ? "true" : "false");
    std::shuffle(params.begin(), params.end(), rng_);
    r.target = path;
    for (std::size_t i = 0; i < params.size(); ++i) r.target += (i ? "&" : "?") + params[i];
    return r;
  }

 private:
  static constexpr const char* kMinFit[] = {"perfect",  "good",    "marginal", "too_tight",
                                            "TooTight", " tight ", "GOOD"};
  static constexpr const char* kRuntime[] = {"any",       "mlx",       "vllm", "llamacpp",
                                             "llama.cpp", "llama_cpp", "MLX"};
  static constexpr const char* kUseCase[] = {"general",   "coding", "code",       "reasoning",
                                             "reason",    "chat",   "multimodal", "vision",
                                             "embedding", "embed",  " Chat "};
  static constexpr const char* kSort[] = {
      "score",    "tps",     "tokens",      "throughput", "params",  "parameters", "mem",
      "memory",   "mem_pct", "utilization", "ctx",        "context", "date",       "release",
      "released", "use",     "use_case",    "usecase",    " TPS "};
  // More distinct caps than are kept, repeats among them, and caps at or past
  // the longest context.
  static constexpr std::uint32_t kCaps[] = {512,   1000,  2048,   4096,       8192,
                                            16384, 32768, 131072, 1000000,    4294967295u,
                                            2048,  4096,  4096,   100000000u, 3000};

  int pick(std::size_t n) {
    return std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(rng_);
  }
  bool coin() { return pick(2) == 0; }
  std::uint64_t pick_count() {
    const std::uint64_t counts[] = {0, 1, 2, 3, 5, 7, 20, 50, 1000, 18446744073709551615ull};
    return counts[pick(std::size(counts))];
  }
  template <std::size_t N>
  std::string spelling(const char* const (&table)[N]) {
    return table[pick(N)];
  }
  // A piece of a model's name, size text, use case or category, in any case.
  std::string fragment() {
    static const char* kExtra[] = {"编程", "聊天", "7b", "Instruct", "qwen", "zzz-none"};
    if (pick(4) == 0) return kExtra[pick(std::size(kExtra))];
    const CatalogModel& m = catalog_[pick(catalog_.size())];
    const std::string& text = coin() ? m.name : m.use_case;
    if (text.empty()) return "qwen";
    std::string piece = text.substr(pick(text.size()), 2 + pick(6));
    // Whole characters, no path separator, and not the top route's own segment.
    if (!is_valid_utf8(piece) || piece.find('/') != std::string::npos || piece == "top")
      piece = "llama";
    if (coin())
      for (char& c : piece) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return piece;
  }
  std::string provider_fragment() {
    const std::string& p = catalog_[pick(catalog_.size())].provider;
    std::string piece = p.substr(pick(p.size() / 2 + 1));
    return is_valid_utf8(piece) ? piece : p;
  }

  const std::vector<CatalogModel>& catalog_;
  std::mt19937 rng_;
};

ServerState test_state(const SystemProfile& machine) {
  return make_server_state(machine, load_catalog().value(), std::string("node"), std::nullopt);
}

TEST(AnalysisCache, RandomQueriesOverHttpMatchAFreshAnalysis) {
  const auto catalog = load_catalog().value();
  const SystemProfile machines[] = {
      testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0, 1, GpuBackend::Cuda, 32.0, 8),
      testkit::apple_machine(32.0),
  };
  for (const SystemProfile& machine : machines) {
    auto state = std::make_shared<const ServerState>(test_state(machine));
    ServerOptions options;
    options.threads = 2;
    RestServer server(state, options);
    ASSERT_TRUE(server.start("127.0.0.1", 0).ok());

    // Clients at once, so requests for caps being made meet each other.
    constexpr int kClients = 4, kPerClient = 80;
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        RequestMaker maker(catalog, 100 + c);
        testkit::TestConnection conn(server.port());
        for (int i = 0; i < kPerClient; ++i) {
          Request r = maker.next();
          conn.send("GET " + r.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
          auto reply = conn.read_reply();
          RouteAnswer expected = fresh_answer(*state, r);
          if (reply && reply->status == expected.status && reply->body == expected.body) continue;
          std::lock_guard lock(failures_mutex);
          failures.push_back(r.target);
        }
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " answers differ, first "
                                  << failures.front();
    EXPECT_LE(state->analyses->recent_caps().size(), kRecentCapsKept);
  }
}

TEST(AnalysisCache, KeepsTheDefaultAndAFewRecentCaps) {
  const ServerState state = test_state(testkit::cpu_machine());
  AnalysisCache cache(std::nullopt, 131072, 2);
  const auto none = cache.get(state, std::nullopt);
  // Caps no model reaches analyze as no cap at all.
  EXPECT_EQ(cache.get(state, 131072u), none);
  EXPECT_EQ(cache.get(state, 4294967295u), none);
  EXPECT_TRUE(cache.recent_caps().empty());

  const auto first = cache.get(state, 1000u);
  EXPECT_EQ(cache.get(state, 1000u), first);
  cache.get(state, 2000u);
  EXPECT_EQ(cache.recent_caps(), (std::vector<ContextCap>{2000u, 1000u}));
  cache.get(state, 1000u);  // used again: most recent
  cache.get(state, 3000u);  // evicts 2000, the least recent
  EXPECT_EQ(cache.recent_caps(), (std::vector<ContextCap>{3000u, 1000u}));
  EXPECT_EQ(cache.get(state, 1000u), first);
  EXPECT_EQ(cache.get(state, std::nullopt), none);  // never evicted
  EXPECT_NE(cache.get(state, 2000u), nullptr);      // made again on demand

  // Exact figures at a cap are an analysis of their own, kept like the others.
  const auto exact = cache.get(state, 1000u, true);
  EXPECT_NE(exact, cache.get(state, 1000u));
  EXPECT_EQ(cache.get(state, 1000u, true), exact);
  EXPECT_NE(cache.get(state, std::nullopt, true), none);
}

// A server started with --exact answers on exact figures unless a request
// says exact=false; either way the answer is a fresh analysis' and names
// what each model's memory rests on only when exact figures were asked for.
TEST(AnalysisCache, ExactByDefaultAndPerRequest) {
  ServerState state = make_server_state(testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 2),
                                        load_catalog().value(), std::string("node"), std::nullopt,
                                        {}, ServerExact{{}, true});
  for (const char* query : {"", "exact=false", "exact=true&max_context=4096"}) {
    const ModelsQuery q = parse_models_query(query).value();
    const RouteAnswer cached = answer_models(state, q, ModelsRoute::All);
    EXPECT_EQ(cached.body, answer_models_fresh(state, q, ModelsRoute::All).body) << query;
    EXPECT_EQ(cached.body.find("\"memory_basis\":\"exact\"") != std::string::npos, q.exact != false)
        << query;
  }
}

}  // namespace
}  // namespace vantor
