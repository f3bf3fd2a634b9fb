// What every route answers, through the router alone: routes, query
// handling, filters, limits and the API fit object, on a fixed machine and
// the whole catalog. No sockets: the HTTP layer is tested in rest_server_test.
#include "serve_api/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "analysis/ranking.hpp"
#include "fit_fixtures.hpp"
#include "json_docs/summary_json.hpp"
#include "serve_api/models_route.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using Json = nlohmann::ordered_json;  // keeps the order the server wrote

// An 8 GB CUDA card with 32 GB of RAM: the catalog spreads over all four fit levels.
SystemProfile test_machine() {
  return testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0, 1, GpuBackend::Cuda, 32.0, 8);
}

// A route's answer as a client would read it.
struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
  // Knows only the lower-case name "content-type"; other names give an empty string.
  std::string header(const std::string& name) const {
    return name == "content-type" ? content_type : std::string();
  }
};

// The catalog is loaded and analyzed once for the whole suite, and the tests read it through a
// pointer to const. A test that needs a different state builds its own, as the measured-speeds
// test does.
class RouterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The last argument leaves the server without a context cap of its own, so only a max_context
    // in a request can cap the analysis.
    state_ = std::make_shared<const ServerState>(make_server_state(
        test_machine(), load_catalog().value(), std::string("test-node"), std::nullopt));
  }

  static Reply get(const std::string& target) {
    ApiResponse r = route_request(*state_, "GET", target);
    return {r.status, r.content_type, r.body};
  }

  // The body of a 200 JSON answer.
  static Json get_json(const std::string& target) {
    Reply r = get(target);
    // EXPECT is used because ASSERT returns without a value and so works only in void functions.
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    EXPECT_EQ(r.content_type, "application/json") << target;
    // Checked first because parse would throw on a bad body. The failure shows the first 300 bytes
    // at most, and the empty object gives the caller something to return.
    if (!Json::accept(r.body)) {
      ADD_FAILURE() << target << ": " << r.body.substr(0, 300);
      return Json::object();
    }
    return Json::parse(r.body);
  }

  // Keeps the order of the listing, which the default listing test relies on to find where the
  // too-tight models begin.
  static std::vector<std::string> levels(const Json& doc) {
    std::vector<std::string> out;
    for (const auto& m : doc["models"]) out.push_back(m["fit_level"].get<std::string>());
    return out;
  }

  static bool has_level(const Json& doc, const std::string& level) {
    auto l = levels(doc);
    return std::find(l.begin(), l.end(), level) != l.end();
  }

  static inline std::shared_ptr<const ServerState> state_;
};

TEST_F(RouterTest, HealthAndSystem) {
  Reply health = get("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("content-type"), "application/json");
  // Compared byte for byte, so key order and spacing count too. The os value comes from
  // build_os(), so the text holds only on builds where that gives "linux".
  EXPECT_EQ(health.body, R"({"node":{"name":"test-node","os":"linux"},"status":"ok"})");

  Json system = get_json("/api/v1/system");
  // The expected value sorts its keys while the parsed one keeps the order received, so equal
  // dumps also prove that the server wrote its keys sorted.
  EXPECT_EQ(system.dump(), nlohmann::json({{"node", {{"name", "test-node"}, {"os", "linux"}}},
                                           {"system", system_json(test_machine())}})
                               .dump());
}

TEST_F(RouterTest, DefaultListingIsEveryCompatibleResultThatFits) {
  Json doc = get_json("/api/v1/models");
  std::vector<std::string> members;
  // An ordered JSON value iterates in the order written, so this checks the sequence of the
  // top-level members as well as their names.
  for (const auto& [key, value] : doc.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"node", "system", "total_models", "returned_models",
                                               "filters", "models"}));
  // Parameters that were not sent are echoed as null, not left out; top_only is the exception and
  // is always a boolean.
  EXPECT_EQ(doc["filters"].dump(),
            R"({"include_too_tight":null,"limit":null,"max_context":null,"min_fit":null,)"
            R"("perfect":null,"provider":null,"runtime":null,"search":null,"sort":null,)"
            R"("top_only":false,"use_case":null})");
  EXPECT_EQ(doc["total_models"], doc["returned_models"]);
  EXPECT_EQ(doc["models"].size(), doc["total_models"].get<std::size_t>());
  EXPECT_FALSE(has_level(doc, "too_tight"));
  // Comparing neighbours is enough to prove the whole list descends; equal scores are allowed.
  for (std::size_t i = 1; i < doc["models"].size(); ++i)
    EXPECT_GE(doc["models"][i - 1]["score"].get<double>(), doc["models"][i]["score"].get<double>());

  // With min_fit=too_tight every compatible model is listed, the too-tight ones last.
  Json all = get_json("/api/v1/models?min_fit=too_tight");
  std::size_t compatible = 0;
  // Counts the expected models straight from the catalog, without the server's prepared list. The
  // bool adds 1 or 0, and MLX builds are left out because this machine is not Apple silicon.
  for (const auto& m : state_->models)
    compatible += is_backend_compatible(m, state_->system) && !mentions_mlx(m);
  EXPECT_EQ(all["total_models"].get<std::size_t>(), compatible);
  auto l = levels(all);
  auto first_tight = std::find(l.begin(), l.end(), "too_tight");
  ASSERT_NE(first_tight, l.end());
  EXPECT_TRUE(std::all_of(first_tight, l.end(), [](auto& s) { return s == "too_tight"; }));
  // The position of the first too-tight model equals the number of models before it. If 30 fit and
  // 12 do not, it stands at index 30, and the default listing must total 30.
  EXPECT_EQ(static_cast<std::size_t>(first_tight - l.begin()),
            doc["total_models"].get<std::size_t>());
}

TEST_F(RouterTest, ApiFitObjectUsesCodesWithLabelsBeside) {
  // min_fit=too_tight is needed to see the fourth fit level; the default listing leaves it out.
  Json doc = get_json("/api/v1/models?min_fit=too_tight&sort=params");
  std::set<std::string> fit_levels, run_modes;
  for (const auto& m : doc["models"]) {
    fit_levels.insert(m["fit_level"].get<std::string>());
    run_modes.insert(m["run_mode"].get<std::string>());
  }
  EXPECT_EQ(fit_levels, (std::set<std::string>{"perfect", "good", "marginal", "too_tight"}));
  // Only these two run modes are required to appear, so the label table below may hold modes this
  // listing never shows.
  EXPECT_TRUE(run_modes.count("gpu") && run_modes.count("cpu_offload")) << doc["models"].size();

  // Against the command line's fit object of the same result, only the coded
  // keys change and two label keys are added; keys stay sorted.
  const std::map<std::string, std::string> fit_labels = {
      {"perfect", "完美"}, {"good", "良好"}, {"marginal", "勉强"}, {"too_tight", "内存不足"}};
  const std::map<std::string, std::string> mode_labels = {
      {"gpu", "GPU"}, {"moe_offload", "MoE"}, {"cpu_offload", "CPU+GPU"}, {"cpu_only", "CPU"}};
  // Runs from label to code, the reverse of the two maps above. Since at() throws on an unknown
  // key, a code or label missing from the tables fails the test.
  const std::map<std::string, std::string> runtime_codes = {
      {"llama.cpp", "llamacpp"}, {"MLX", "mlx"}, {"vLLM", "vllm"}};
  for (const auto& api : doc["models"]) {
    const std::string name = api["name"].get<std::string>();
    auto model = std::find_if(state_->models.begin(), state_->models.end(),
                              [&](const CatalogModel& m) { return m.name == name; });
    ASSERT_NE(model, state_->models.end());
    // Starts from the command-line form, whose fit_level and run_mode hold labels. The API moves
    // those labels to fit_label and run_mode_label and puts codes in their place.
    nlohmann::json expected = fit_json(analyze_fit(*model, state_->system, std::nullopt));
    // Compared as text: an ordered and a sorted JSON value have no one operator==.
    EXPECT_EQ(api["fit_label"].get<std::string>(), expected["fit_level"]) << name;
    EXPECT_EQ(fit_labels.at(api["fit_level"]), expected["fit_level"]) << name;
    EXPECT_EQ(api["run_mode_label"].get<std::string>(), expected["run_mode"]) << name;
    EXPECT_EQ(mode_labels.at(api["run_mode"]), expected["run_mode"]) << name;
    EXPECT_EQ(runtime_codes.at(api["runtime_label"]), api["runtime"]) << name;
    // The coded values were checked just above, so they are copied over. The dump comparison then
    // covers every remaining member and the key order.
    expected["fit_level"] = api["fit_level"];
    expected["fit_label"] = api["fit_label"];
    expected["run_mode"] = api["run_mode"];
    expected["run_mode_label"] = api["run_mode_label"];
    expected["runtime"] = api["runtime"];
    EXPECT_EQ(api.dump(), expected.dump()) << name;  // same members, same order
  }
}

TEST_F(RouterTest, TooTightListing) {
  struct Case {
    const char* target;
    bool lists_too_tight;
  };
  // A too-tight model is listed only if both parameters let it through: include_too_tight=false
  // overrides min_fit=too_tight, and include_too_tight=true cannot widen a stricter min_fit. The
  // top route leaves these models out even when both ask for them. The large limits keep the
  // cut-off from hiding a too-tight model at the end.
  const Case cases[] = {
      {"/api/v1/models?min_fit=too_tight", true},
      {"/api/v1/models?min_fit=TIGHT&include_too_tight=true", true},
      {"/api/v1/models?min_fit=too_tight&include_too_tight=false", false},
      {"/api/v1/models?include_too_tight=true", false},  // min_fit marginal already drops them
      {"/api/v1/models/top?min_fit=too_tight&include_too_tight=true&limit=100000", false},
      {"/api/v1/models/llama?min_fit=too_tight&limit=100000", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_level(get_json(c.target), "too_tight"), c.lists_too_tight) << c.target;
}

TEST_F(RouterTest, FitLevelFilters) {
  struct Case {
    const char* target;
    std::set<std::string> allowed;
  };
  // perfect=true narrows a looser min_fit, while perfect=false adds no restriction. The last case
  // shows that values are trimmed and matched without regard to case.
  const Case cases[] = {
      {"/api/v1/models?perfect=true&min_fit=too_tight", {"perfect"}},
      {"/api/v1/models?perfect=false&min_fit=good", {"perfect", "good"}},
      {"/api/v1/models?min_fit=%20Perfect%20", {"perfect"}},
  };
  for (const auto& c : cases) {
    Json doc = get_json(c.target);
    // Without this an empty listing would pass, as the loop below would have nothing to check.
    EXPECT_FALSE(doc["models"].empty()) << c.target;
    for (const auto& l : levels(doc)) EXPECT_TRUE(c.allowed.count(l)) << c.target << ": " << l;
  }
}

TEST_F(RouterTest, LimitsByRoute) {
  struct Case {
    const char* target;
    std::size_t returned;
    nlohmann::json limit_member;
  };
  // Without a limit the top route returns 5 and the named route 20, yet the filters member still
  // shows null. With both given, limit wins over top, so limit=2&top=3 returns 2. A limit of 0 is
  // valid and returns no models.
  const Case cases[] = {
      {"/api/v1/models/top", 5, nullptr},         {"/api/v1/models/top?top=3", 3, 3},
      {"/api/v1/models/top?limit=2&top=3", 2, 2}, {"/api/v1/models?top=4", 4, 4},
      {"/api/v1/models?limit=0", 0, 0},           {"/api/v1/models/llama", 20, nullptr},
      {"/api/v1/models/llama?limit=7", 7, 7},
  };
  for (const auto& c : cases) {
    Json doc = get_json(c.target);
    EXPECT_EQ(doc["returned_models"].get<std::size_t>(), c.returned) << c.target;
    EXPECT_EQ(doc["models"].size(), c.returned) << c.target;
    // Strictly greater, because total_models counts the matches before the limit cuts them. Each
    // case therefore needs more matches in the catalog than it returns.
    EXPECT_GT(doc["total_models"].get<std::size_t>(), c.returned) << c.target;
    // The two sides are different JSON types, so they are compared as text; this also tells null
    // from 0.
    EXPECT_EQ(doc["filters"]["limit"].dump(), c.limit_member.dump()) << c.target;
  }
  EXPECT_TRUE(get_json("/api/v1/models/top")["filters"]["top_only"].get<bool>());
  // A limit beyond the number of matches returns them all.
  EXPECT_EQ(get_json("/api/v1/models?limit=99999")["returned_models"],
            get_json("/api/v1/models")["total_models"]);
}

TEST_F(RouterTest, FilterValidation) {
  const std::string sort_error =
      R"({"error":"invalid sort value: use score|tps|params|mem|ctx|date|use_case"})";
  const std::string min_fit_error =
      R"({"error":"invalid min_fit value: use perfect|good|marginal|too_tight"})";
  const std::string runtime_error =
      R"({"error":"invalid runtime value: use any|mlx|llamacpp|vllm"})";
  const std::string use_case_error =
      R"({"error":"invalid use_case value: use general|coding|reasoning|chat|multimodal|embedding"})";
  struct Case {
    const char* target;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"/api/v1/models?sort=toks", sort_error},  // a command-line alias only
      {"/api/v1/models?sort=parameters", ""},
      {"/api/v1/models?sort=%20Use_Case%20", ""},
      {"/api/v1/models?sort=", sort_error},
      {"/api/v1/models/top?min_fit=runnable", min_fit_error},
      {"/api/v1/models?runtime=MLX", ""},
      {"/api/v1/models?runtime=llama_cpp", ""},
      {"/api/v1/models?runtime=ollama", runtime_error},
      {"/api/v1/models/qwen?use_case=Vision", ""},
      {"/api/v1/models?use_case=coder", use_case_error},
      // The first bad one answers, in the order sort, min_fit, runtime, use_case.
      {"/api/v1/models?use_case=x&runtime=x&min_fit=x&sort=x", sort_error},
      {"/api/v1/models?use_case=x&runtime=x&min_fit=x", min_fit_error},
      {"/api/v1/models?use_case=x&runtime=x", runtime_error},
  };
  for (const auto& c : cases) {
    Reply r = get(c.target);
    EXPECT_EQ(r.status, c.error.empty() ? 200 : 400) << c.target;
    // A value outside the allowed set is still answered in JSON, unlike a query that does not
    // parse, which gets plain text in the next test.
    EXPECT_EQ(r.header("content-type"), "application/json") << c.target;
    if (!c.error.empty()) {
      EXPECT_EQ(r.body, c.error) << c.target;
    }
  }
}

TEST_F(RouterTest, QueryThatDoesNotParseIsRejectedAsText) {
  // In turn: a repeated known parameter, a limit that is no number, a negative context, a boolean
  // not spelled true or false, a broken escape, and bytes that are not UTF-8 (C3 opens a two-byte
  // character, but 28 cannot continue it). The last case fails although the path's name would have
  // replaced the search, because the query is parsed first.
  const char* targets[] = {
      "/api/v1/models?limit=1&limit=2",
      "/api/v1/models/top?limit=abc",
      "/api/v1/models?max_context=-5",
      "/api/v1/models?perfect=1",
      "/api/v1/models?search=%zz",
      "/api/v1/models?search=%C3%28",
      "/api/v1/models/qwen?search=a&search=b",
  };
  for (const char* t : targets) {
    Reply r = get(t);
    EXPECT_EQ(r.status, 400) << t;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << t;
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << t << ": " << r.body;
  }
  // Parameters the server does not know are ignored, even twice.
  EXPECT_EQ(get("/api/v1/models/top?verbose=1&verbose=2&x").status, 200);
}

TEST_F(RouterTest, RuntimeAndUseCaseFilters) {
  EXPECT_EQ(get_json("/api/v1/models?runtime=MLX")["total_models"], 0);  // not Apple silicon
  Json llama = get_json("/api/v1/models?runtime=llama.cpp");
  Json vllm = get_json("/api/v1/models?runtime=vllm");  // awq and gptq weights on CUDA
  EXPECT_GT(vllm["total_models"], 0);
  // With no MLX results on this machine, the other two runtimes must split the full listing
  // between them with no overlap and no remainder.
  EXPECT_EQ(llama["total_models"].get<int>() + vllm["total_models"].get<int>(),
            get_json("/api/v1/models?runtime=any")["total_models"]);
  for (const auto& m : vllm["models"]) EXPECT_EQ(m["runtime"], "vllm");
  // "code" is accepted for the coding use case, and the provider matches as a part of the name in
  // either case. The raised limit lets the loop see more of the matches.
  Json coding = get_json("/api/v1/models?use_case=code&provider=ALIBABA&limit=1000");
  ASSERT_FALSE(coding["models"].empty());
  for (const auto& m : coding["models"]) {
    EXPECT_EQ(m["category"], "编程");
    EXPECT_TRUE(contains(to_lower(m["provider"].get<std::string>()), "alibaba")) << m["provider"];
  }
  EXPECT_EQ(coding["filters"]["use_case"], "code");  // as received
  EXPECT_EQ(coding["filters"]["provider"], "ALIBABA");
}

TEST_F(RouterTest, NamedRouteSearchesAllTextFields) {
  Json doc = get_json("/api/v1/models/QWEN?search=ignored");
  EXPECT_EQ(doc["filters"]["search"], "QWEN");
  EXPECT_EQ(doc["models"].size(), 20u);
  for (const auto& m : doc["models"]) {
    // The "|" between the fields keeps a match from running across the end of one and the start of
    // the next.
    std::string fields =
        to_lower(m["name"].get<std::string>() + "|" + m["provider"].get<std::string>() + "|" +
                 m["parameter_count"].get<std::string>() + "|" + m["use_case"].get<std::string>());
    EXPECT_TRUE(contains(fields, "qwen")) << fields;
  }
  // The segment is percent-decoded; the category label is searched too.
  Json embed = get_json("/api/v1/models/%E5%90%91%E9%87%8F?limit=1000");
  EXPECT_EQ(embed["filters"]["search"], "向量");
  ASSERT_FALSE(embed["models"].empty());
  for (const auto& m : embed["models"]) EXPECT_EQ(m["category"], "向量");
  EXPECT_EQ(get_json("/api/v1/models/no-such-model-anywhere")["total_models"], 0);
  // The path itself matches the named route and only its decoding fails, hence 400 and not 404.
  EXPECT_EQ(get("/api/v1/models/%zz").status, 400);
}

// A model measured on this machine carries its measured speeds in every
// route (the cached listing and the filtered ones); every other object is
// byte for byte what a server without measurements writes.
TEST_F(RouterTest, MeasuredModelsCarryTheirSpeedsAlone) {
  const std::string name = "meta-llama/Llama-3.1-8B-Instruct";
  MeasuredSpeed speed;
  speed.tps = 41.26;
  speed.prompt_tps = 1234.56;
  // A second state that differs from the shared one only in its measured speeds, so a difference
  // between the answers must come from them.
  const ServerState measured =
      make_server_state(test_machine(), load_catalog().value(), std::string("test-node"),
                        std::nullopt, MeasuredSpeeds{{name, speed}});
  for (const char* target : {"/api/v1/models", "/api/v1/models?min_fit=good&sort=tps",
                             "/api/v1/models/llama-3.1-8b?limit=100", "/api/v1/models/top"}) {
    SCOPED_TRACE(target);
    const Json plain = get_json(target);
    const Json with = Json::parse(route_request(measured, "GET", target).body);
    ASSERT_EQ(with["models"].size(), plain["models"].size());
    bool seen = false;
    for (std::size_t i = 0; i < plain["models"].size(); ++i) {
      Json m = with["models"][i];
      if (m["name"] != name) {
        // Comparing index by index also proves that measurements do not change the ranking.
        EXPECT_EQ(m.dump(), plain["models"][i].dump());
        continue;
      }
      seen = true;
      // Speeds are written to one decimal: 41.26 becomes 41.3 and 1234.56 becomes 1234.6.
      EXPECT_EQ(m["measured_tps"], 41.3);
      EXPECT_EQ(m["measured_prompt_tps"], 1234.6);
      m.erase("measured_tps");
      m.erase("measured_prompt_tps");
      EXPECT_EQ(m.dump(), plain["models"][i].dump());
    }
    const std::string t = target;
    // The other two targets may filter out the measured model or cut it off, so its presence is
    // required only where the listing should reach it.
    if (t == "/api/v1/models" || t.starts_with("/api/v1/models/llama")) {
      EXPECT_TRUE(seen);
    }
  }
}

TEST_F(RouterTest, MaxContextAppliesToThatRequestOnly) {
  // A cap can change the memory a model needs and so its fit level. Listing every level keeps the
  // same models in both answers, which the size check below depends on.
  Json capped = get_json("/api/v1/models?min_fit=too_tight&max_context=4096");
  Json plain = get_json("/api/v1/models?min_fit=too_tight");
  EXPECT_EQ(capped["filters"]["max_context"], 4096);
  EXPECT_EQ(plain["filters"]["max_context"], nullptr);
  std::map<std::string, Json> uncapped;
  // Keyed by name because the cap may also change the ranking, so positions need not agree.
  for (const auto& m : plain["models"]) uncapped[m["name"]] = m;
  ASSERT_EQ(capped["models"].size(), uncapped.size());
  int changed = 0;
  for (const auto& m : capped["models"]) {
    const Json& u = uncapped.at(m["name"]);
    // A model whose context is 4096 or less has nothing to cap, so its object must not change at
    // all.
    if (m["context_length"].get<std::uint32_t>() <= 4096) {
      EXPECT_EQ(m.dump(), u.dump());
    }
    changed += m["memory_required_gb"] != u["memory_required_gb"];
  }
  EXPECT_GT(changed, 0);
  // A long-context model comes out as the analysis with a 4096-token cap.
  const CatalogModel* long_context = nullptr;
  // Keeps the last match in catalog order. The pointer stays valid because the shared state is not
  // changed while the tests run.
  for (const auto& a : state_->analyzed)
    if (state_->models[a.index].context_length > 32768) long_context = &state_->models[a.index];
  ASSERT_TRUE(long_context);
  Json one =
      get_json("/api/v1/models/" + long_context->name.substr(long_context->name.find('/') + 1) +
               "?min_fit=too_tight&max_context=4096&limit=1000");
  bool found = false;
  for (const auto& m : one["models"]) {
    // The route searches by text and may list other models too, so the exact name picks out the
    // right one.
    if (m["name"] != long_context->name) continue;
    found = true;
    EXPECT_EQ(
        m.dump(),
        fit_json(analyze_fit(*long_context, state_->system, 4096u), FitObjectForm::Api).dump());
  }
  EXPECT_TRUE(found) << long_context->name;
  // The next request without the parameter is uncapped again.
  EXPECT_EQ(get_json("/api/v1/models?min_fit=too_tight").dump(), plain.dump());
}

TEST_F(RouterTest, UnknownPathsAndMethods) {
  struct Case {
    const char* request_line;
    int status;
  };
  // A trailing slash makes a different, unknown path. The query plays no part in the 405 case, and
  // an unknown path gives 404 for POST and HEAD as well.
  const Case cases[] = {
      {"GET /nope HTTP/1.1", 404},
      {"GET /health/ HTTP/1.1", 404},
      {"GET /api/v1/models/a/b HTTP/1.1", 404},
      {"GET /api/v1/models/ HTTP/1.1", 404},
      {"POST /health HTTP/1.1", 405},
      {"DELETE /api/v1/models/qwen HTTP/1.1", 405},
      {"PUT /api/v1/models/top?limit=1 HTTP/1.1", 405},
      {"POST /nope HTTP/1.1", 404},
      {"HEAD /health HTTP/1.1", 200},  // answered like GET; the HTTP layer drops the body
      {"HEAD /api/v1/models/qwen?limit=1 HTTP/1.1", 200},
      {"HEAD /nope HTTP/1.1", 404},
  };
  for (const auto& c : cases) {
    std::string_view line = c.request_line;
    const auto space = line.find(' ');
    // Takes what lies between the first and last space. In "GET /nope HTTP/1.1" these are at 3 and
    // 9, so 9 - 3 - 1 = 5 characters from index 4 give "/nope".
    const auto target = line.substr(space + 1, line.rfind(' ') - space - 1);
    ApiResponse r = route_request(*state_, line.substr(0, space), target);
    EXPECT_EQ(r.status, c.status) << c.request_line;
    // The flag must be set on a 405 and stay clear on every other status tested here.
    EXPECT_EQ(r.allow_get, c.status == 405) << c.request_line;
  }
}

}  // namespace
}  // namespace vantor
