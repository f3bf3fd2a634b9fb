// The scheduler extender against the scheduler's own wire format: requests
// in the capitalised form the scheduler sends (whole Nodes and names only),
// lower-case keys, scores and reasons; through the server, a thousand full
// Node objects, and hostile bodies refused at once. And the Prometheus
// source read back from the server's own /metrics.
#include "serve_api/extender_route.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "display/rounding.hpp"
#include "exposition_reader.hpp"
#include "fit_fixtures.hpp"
#include "fleet/kube_objects.hpp"
#include "fleet/node_labels.hpp"
#include "fleet/placement.hpp"
#include "http_test_client.hpp"
#include "serve_api/metrics_route.hpp"
#include "serve_api/prometheus_text.hpp"
#include "serve_api/rest_server.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using Json = nlohmann::json;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(std::getenv("VANTOR_FIXTURES")) + "/extender/" + name);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const ServerState& state() {
  static const ServerState s = make_server_state(
      testkit::cpu_machine(16.0, 8), load_catalog().value(), std::string("extender"), std::nullopt);
  return s;
}

// The nodes of the names-only fixture, as a fleet source would know them:
// from the labels of the whole-node fixture.
FleetProfiles fleet_from_fixture() {
  FleetProfiles out;
  const std::string list = Json::parse(fixture("filter-nodes.json"))["Nodes"].dump();
  const auto nodes = read_node_list(list);
  for (const KubeNode& n : *nodes) out.nodes.push_back(profile_from_node_labels(n.name, n.labels));
  out.nodes[1].measured_tps["Qwen/Qwen2.5-14B-Instruct"] = 500.0;
  return out;
}

Json post(ExtenderRoutes& routes, std::string_view path, const std::string& body) {
  ApiResponse r = routes.answer("POST", path, body);
  EXPECT_EQ(r.status, 200) << r.body;
  return Json::parse(r.body);
}

// Lower-cases every member name of the request's own structs, as a client
// may send them and the scheduler's decoder accepts them.
std::string lower_case_keys(const std::string& body) {
  std::string out = body;
  for (auto [from, to] : {std::pair<const char*, const char*>{"\"Pod\"", "\"pod\""},
                          {"\"Nodes\"", "\"nodes\""},
                          {"\"NodeNames\"", "\"nodeNames\""}}) {
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + 1))
      out.replace(at, std::string(from).size(), to);
  }
  return out;
}

TEST(Extender, FilterAndPrioritizeInBothForms) {
  ExtenderRoutes routes(state(), FleetSources{{"http://fleet.invalid"}, {}, {}},
                        [](const CatalogModel&, ContextCap) { return fleet_from_fixture(); });
  const std::string whole = fixture("filter-nodes.json");
  const std::string names = fixture("filter-names.json");
  for (const std::string& body : {whole, lower_case_keys(whole), names, lower_case_keys(names)}) {
    SCOPED_TRACE(body.substr(0, 60));
    const bool by_name = body == names || body == lower_case_keys(names);
    Json f = post(routes, kFilterPath, body);
    EXPECT_EQ(f["Error"], "");
    // 2 x 24 GB passes a 14B model at 8 192 tokens; 12 GB fits only marginally
    // while the pod asks for good; the node without labels is not described.
    std::vector<std::string> passed;
    if (by_name) {
      EXPECT_TRUE(f["Nodes"].is_null());
      passed = f["NodeNames"].get<std::vector<std::string>>();
    } else {
      EXPECT_TRUE(f["NodeNames"].is_null());
      // The passing Node objects go back as they came.
      const Json sent = Json::parse(whole)["Nodes"]["items"];
      for (const Json& n : f["Nodes"]["items"]) {
        passed.push_back(n["metadata"]["name"]);
        EXPECT_EQ(n, sent[0]);
      }
    }
    EXPECT_EQ(passed, std::vector<std::string>{"gpu-07"});
    ASSERT_TRUE(f["FailedAndUnresolvableNodes"].contains("gpu-12")) << f.dump();
    EXPECT_EQ(
        f["FailedAndUnresolvableNodes"]["gpu-12"].get<std::string>().rfind("fits only marginal", 0),
        0u);
    ASSERT_TRUE(f["FailedNodes"].contains("cpu-01")) << f.dump();
    EXPECT_EQ(f["FailedNodes"].size() + f["FailedAndUnresolvableNodes"].size() + passed.size(), 3u);

    Json p = post(routes, kPrioritizePath, body);
    ASSERT_EQ(p.size(), 3u);
    std::map<std::string, int> scores;
    for (const Json& h : p) scores[h["Host"]] = h["Score"];
    EXPECT_EQ(scores, (std::map<std::string, int>{{"gpu-07", 10}, {"gpu-12", 0}, {"cpu-01", 0}}));
  }
}

TEST(Extender, PodsWithoutAModelOrWithAnUnknownOne) {
  ExtenderRoutes routes(state(), {});
  Json body = Json::parse(fixture("filter-names.json"));
  body["Pod"]["metadata"]["annotations"] = Json::object();
  Json f = post(routes, kFilterPath, body.dump());
  EXPECT_EQ(f["NodeNames"], body["NodeNames"]);
  EXPECT_EQ(f["Error"], "");
  for (const Json& h : post(routes, kPrioritizePath, body.dump())) EXPECT_EQ(h["Score"], 0);

  const std::pair<const char*, const char*> cases[] = {
      {"no-such-model-anywhere", "no model matches 'no-such-model-anywhere'"},
      {"qwen2.5", "'qwen2.5' matches several models: "},
  };
  for (const auto& [model, error] : cases) {
    body["Pod"]["metadata"]["annotations"] = {{"vantor.io/model", model}};
    Json e = post(routes, kFilterPath, body.dump());
    EXPECT_EQ(e["Error"].get<std::string>().rfind(error, 0), 0u) << e.dump();
    EXPECT_TRUE(e["NodeNames"].is_null());
  }
  body["Pod"]["metadata"]["annotations"] = {{"vantor.io/model", "qwen2.5-7b-instruct"},
                                            {"vantor.io/min-fit", "superb"}};
  EXPECT_NE(
      post(routes, kFilterPath, body.dump())["Error"].get<std::string>().find("vantor.io/min-fit"),
      std::string::npos);
  // Sent by name with no fleet source: not known, and preemption might change that.
  body["Pod"]["metadata"]["annotations"] = {{"vantor.io/model", "qwen2.5-7b-instruct"}};
  Json unknown = post(routes, kFilterPath, body.dump());
  EXPECT_EQ(unknown["FailedNodes"].size(), 3u) << unknown.dump();
}

TEST(Extender, WrongTypesAndOtherMethods) {
  ExtenderRoutes routes(state(), {});
  const char* bodies[] = {
      "",
      "[]",
      "{\"Pod\": 1}",
      "{\"Nodes\": []}",
      "{\"Nodes\": {\"items\": {}}}",
      "{\"NodeNames\": \"n\"}",
      "{\"NodeNames\": [1]}",
      "{\"Nodes\": {\"items\": [{\"metadata\": {\"labels\": {\"vantor.io/backend\": 1}}}]}}",
      "{\"Pod\": {\"metadata\": {\"annotations\": []}}}",
      "{\"Pod\": {}} x",
  };
  for (const char* b : bodies) EXPECT_EQ(routes.answer("POST", kFilterPath, b).status, 400) << b;
  ApiResponse get = routes.answer("GET", kFilterPath, "");
  EXPECT_EQ(get.status, 405);
  EXPECT_TRUE(get.allow_post);
}

// A request the size the scheduler sends for a large cluster, and bodies
// meant to hurt, through the HTTP layer.
TEST(Extender, LargeAndHostileBodiesThroughTheServer) {
  auto shared = std::make_shared<const ServerState>(make_server_state(
      testkit::cpu_machine(16.0, 8), load_catalog().value(), std::string("x"), std::nullopt));
  ExtenderRoutes routes(*shared, {});
  ServerOptions o;
  o.threads = 2;
  o.hooks.body_routes = routes.routes();
  o.route_body_limit = kExtenderBodyLimit;
  RestServer server(shared, o);
  ASSERT_TRUE(server.start("127.0.0.1", 0).ok());

  Json req = Json::parse(fixture("filter-nodes.json"));
  const Json node = req["Nodes"]["items"][0];
  req["Nodes"]["items"] = Json::array();
  for (int i = 0; i < 1000; ++i) {
    Json n = node;
    n["metadata"]["name"] = "gpu-" + std::to_string(i);
    if (i % 3 == 1) n["metadata"]["labels"]["vantor.io/gpu-count"] = "1";
    req["Nodes"]["items"].push_back(std::move(n));
  }
  const std::string big = req.dump();
  EXPECT_GT(big.size(), 2u << 20);
  auto post_raw = [&](std::string_view path, const std::string& body) {
    testkit::TestConnection c(server.port(), 20000);
    c.send(
        fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Content-Length: {}\r\n\r\n",
                    path, body.size()));
    c.send(body);
    return c.read_reply();
  };
  const auto start = std::chrono::steady_clock::now();
  auto filtered = post_raw(kFilterPath, big);
  auto prioritized = post_raw(kPrioritizePath, big);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(filtered && prioritized);
  EXPECT_EQ(filtered->status, 200);
  EXPECT_EQ(prioritized->status, 200);
  const Json f = Json::parse(filtered->body);
  EXPECT_EQ(f["Nodes"]["items"].size() + f["FailedAndUnresolvableNodes"].size(), 1000u);
  EXPECT_EQ(Json::parse(prioritized->body).size(), 1000u);
  std::printf("[ measure  ] filter + prioritize of 1000 nodes (%zu bytes): %.1f ms\n", big.size(),
              std::chrono::duration<double, std::milli>(took).count());

  // Over the cap: refused from the head, before any of the body is sent.
  testkit::TestConnection over(server.port());
  over.send(fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", kFilterPath,
                        kExtenderBodyLimit + 1));
  auto refused = over.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  // Nested without end, and a wrong type: 400.
  auto deep = post_raw(kFilterPath, std::string(8u << 20, '['));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 400);
  auto typed = post_raw(kFilterPath, "{\"NodeNames\": {\"a\": 1}}");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->status, 400);
  // Every other route keeps its own limit on bodies.
  auto other = post_raw("/health", std::string(2u << 20, 'x'));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 413);
}

// /metrics read back as Prometheus would answer for it gives the analysis
// the same machine, and the per-model gauges agree with the models route.
TEST(Extender, PrometheusSourceReadsTheServersOwnGauges) {
  SystemProfile ws = testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24564.0 / 1024, 2,
                                          GpuBackend::Cuda, 24677956.0 / (1024 * 1024), 15);
  ws.available_ram_gb = 23080752.0 / (1024 * 1024);
  for (const SystemProfile& machine :
       {ws, testkit::cpu_machine(16.0, 4), testkit::apple_machine()}) {
    const ServerState s =
        make_server_state(machine, load_catalog().value(), std::string("node-a"), std::nullopt);
    const auto exposition = testkit::read_exposition(MetricsRoute(s, "1", {}).exposition());
    Json result = Json::array();
    for (const auto& sample : exposition.samples) {
      Json metric = sample.labels;
      metric["__name__"] = sample.name;
      metric["instance"] = "10.0.3.7:8787";
      metric["job"] = "vantor";
      if (metric.value("source", "") == "estimated") continue;  // as the query leaves them out
      result.push_back({{"metric", metric}, {"value", {1.5, metric_number(sample.value)}}});
    }
    const Json answer = {{"status", "success"},
                         {"data", {{"resultType", "vector"}, {"result", result}}}};
    auto profiles = profiles_from_prometheus(answer.dump());
    ASSERT_TRUE(profiles) << profiles.message();
    ASSERT_EQ(profiles->size(), 1u);
    const NodeProfile& p = profiles->front();
    EXPECT_EQ(p.node, "node-a");
    ASSERT_TRUE(p.system);
    for (const AnalyzedModel& m : s.analyzed) {
      const FitResult a = analyze_fit(s.models[m.index], s.system, 8192);
      const FitResult b = analyze_fit(s.models[m.index], *p.system, 8192);
      ASSERT_EQ(a.fit_level, b.fit_level) << s.models[m.index].name;
      ASSERT_EQ(a.best_quant, b.best_quant);
      ASSERT_EQ(a.estimated_tps, b.estimated_tps);
      ASSERT_EQ(a.memory_available_gb, b.memory_available_gb);
    }
    // The per-model gauges: the node's 20 best, each as the models route answers it.
    const auto fits = exposition.find("vantor_model_fit");
    EXPECT_EQ(fits.size(), kDefaultMetricsModels);
    for (const auto& g : fits) {
      ApiResponse r = route_request(
          s, "GET",
          "/api/v1/models/" + percent_encode(g.labels.at("model")) + "?min_fit=too_tight");
      Json listed;
      const Json doc = Json::parse(r.body);
      for (const Json& m : doc["models"])
        if (m["name"] == g.labels.at("model")) listed = m;
      ASSERT_FALSE(listed.is_null()) << g.labels.at("model");
      EXPECT_EQ(listed["best_quant"], g.labels.at("quant"));
      const std::map<std::string, double> rank = {
          {"perfect", 3}, {"good", 2}, {"marginal", 1}, {"too_tight", 0}};
      EXPECT_EQ(rank.at(listed["fit_level"]), g.value);
      EXPECT_EQ(listed["estimated_tps"].get<double>(),
                round_to_tenths(
                    *exposition.value("vantor_model_tokens_per_second",
                                      {{"model", g.labels.at("model")}, {"source", "estimated"}})));
    }
  }
}

}  // namespace
}  // namespace vantor
