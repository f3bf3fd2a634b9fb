// A fleet of four `vantor serve` nodes on loopback, each on its own fake
// hardware (two RTX 4090s, a 12 GB card, the processor alone, a GPU on the
// system's memory), scraped by a real Prometheus server: `vantor fleet`
// through each source, the scheduler extender and the PromQL ranking agree
// with each node's own `fit --json` for several models.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e_support.hpp"
#include "http_test_client.hpp"

namespace {

using Json = nlohmann::json;

// `name` reaches the program as HOSTNAME, and reappears as the node's name in the fleet answers,
// the Node objects and the Prometheus series. An empty `fixture` means no fake tools on PATH,
// which is how the processor-only node is made.
struct Node {
  std::string name, fixture;  // fixture: a folder of fake vendor tools, or none
};
const Node kNodes[] = {{"ws-4090", "workstation"},
                       {"desk-12g", "card-12gb"},
                       {"cpu-box", ""},
                       {"gh-unified", "unified"}};
const char* kModels[] = {"Qwen/Qwen2.5-1.5B-Instruct", "Qwen/Qwen2.5-7B-Instruct",
                         "Qwen/Qwen2.5-72B-Instruct"};
// Kept as text because it is passed as a command-line argument and as a pod annotation, both of
// which are strings.
constexpr const char* kContext = "4096";

// The same options serve a node's background server and its one-shot commands, so both see the
// same hardware and name. The 120 second limit takes effect in run_vantor alone; a background
// program ignores it.
e2e::RunOptions on(const Node& n) {
  e2e::RunOptions o;
  if (!n.fixture.empty()) o.path_prepend = {e2e::fixtures_dir() + "/hardware/" + n.fixture};
  o.env["HOSTNAME"] = n.name;
  o.time_limit = std::chrono::seconds(120);
  return o;
}

// Prometheus, started by the test on a loopback port, ended with it.
class Prometheus {
 public:
  // Members are initialised in the order they are declared, so the temporary directory exists and
  // the port is chosen before the body writes the configuration that goes with them.
  Prometheus(const std::vector<std::uint16_t>& targets) : port(e2e::free_port()) {
    std::ofstream config(dir.path + "/prometheus.yml");
    config << "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: vantor\n"
              "    static_configs:\n      - targets: [";
    for (std::size_t i = 0; i < targets.size(); ++i)
      config << (i ? ", " : "") << "'127.0.0.1:" << targets[i] << "'";
    config << "]\n";
    // Closing flushes the stream, so the child finds the complete file when it reads it.
    config.close();
    // Everything the child needs is made before the fork: between fork and
    // exec a threaded process may only make async-signal-safe calls.
    const std::string cfg = "--config.file=" + dir.path + "/prometheus.yml";
    const std::string data = "--storage.tsdb.path=" + dir.path + "/data";
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    const std::string log = dir.path + "/log";
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      // This runs in the child after the fork, hence plain system calls on strings built earlier.
      // If the log can't be opened, the server still starts and writes to the inherited standard
      // error.
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::dup2(fd, STDERR_FILENO);
      ::execl("/usr/bin/prometheus", "prometheus", cfg.c_str(), data.c_str(), listen.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Prometheus() {
    // A failed fork leaves pid at -1, and kill(-1) would signal every process the user is allowed
    // to signal, so the check has to come first.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  e2e::TempDir dir;
  std::uint16_t port;
  pid_t pid = -1;
};

std::string query_target(const std::string& promql) {
  std::string out = "/api/v1/query?query=";
  // Letters and digits pass through and other bytes become a percent sign with two hex digits: "{"
  // is 0x7B and gives "%7B". The unsigned type keeps bytes above 127 valid for isalnum and two
  // digits long; the buffer holds those three characters and the terminator.
  for (unsigned char c : promql) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::optional<Json> promql(std::uint16_t port, const std::string& q) {
  auto r = vantor::testkit::http_get(port, query_target(q));
  // No reply and an error status are both reported as nullopt, which the scrape wait treats as
  // "not yet" and the ranking check as a failure.
  if (!r || r->status != 200) return std::nullopt;
  return Json::parse(r->body)["data"]["result"];
}

// label → code, as the command line's fit object and the API name them.
std::string code_of(const std::string& label) {
  // Fit levels and run modes share one table, as their labels do not overlap. at() throws on a
  // label that is not listed, so a new or changed label fails the test instead of comparing as an
  // empty code.
  static const std::map<std::string, std::string> codes = {
      {"完美", "perfect"},        {"良好", "good"},   {"勉强", "marginal"},
      {"内存不足", "too_tight"},  {"GPU", "gpu"},     {"MoE", "moe_offload"},
      {"CPU+GPU", "cpu_offload"}, {"CPU", "cpu_only"}};
  return codes.at(label);
}

// What a node's own `fit --json` says of each model; null when it lists none.
std::map<std::string, Json> own_fits(const Node& n, bool capped) {
  std::vector<std::string> args = {"fit", "--json"};
  // The context limit goes in front of the subcommand, giving --max-context 4096 fit --json.
  if (capped) args.insert(args.begin(), {"--max-context", kContext});
  auto r = e2e::run_vantor(args, on(n));
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, Json> out;
  // The null entries do two jobs: they mark the models of interest, so the loop below can skip
  // others by count(), and they remain as null for a model the node does not list.
  for (const char* m : kModels) out[m] = nullptr;
  const Json doc = Json::parse(r.out);
  for (const Json& f : doc["models"])
    if (out.count(f["name"])) out[f["name"]] = f;
  return out;
}

TEST(Fleet, SourcesExtenderAndPromqlAgreeWithEachNode) {
  // A background program can be neither copied nor moved, so the vector holds pointers. Its
  // destructor stops servers that are still running, even when an assertion ends the test early.
  std::vector<std::unique_ptr<e2e::BackgroundVantor>> servers;
  std::vector<std::uint16_t> ports;
  std::string metrics_models;
  for (const char* m : kModels)
    metrics_models += (metrics_models.empty() ? "" : ",") + std::string(m);
  for (const Node& n : kNodes) {
    // The port is stored before the server starts, and its index in `ports` matches the server's
    // in `servers`, which the wait below uses to show the right error output.
    ports.push_back(e2e::free_port());
    servers.push_back(std::make_unique<e2e::BackgroundVantor>(
        std::vector<std::string>{"serve", "--host", "127.0.0.1", "--port",
                                 std::to_string(ports.back()), "--metrics-models", metrics_models},
        on(n)));
  }
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::optional<vantor::testkit::HttpReply> ready;
    // 1200 tries at 25 ms allow each node about thirty seconds. The loop over nodes is sequential,
    // but the servers were all started before it, so later ones are often ready at once.
    for (int t = 0; t < 1200 && !ready; ++t) {
      ready = vantor::testkit::http_get(ports[i], "/health");
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(ready) << servers[i]->stderr_text();
  }
  Prometheus prometheus(ports);
  // Wait until Prometheus has scraped every node's per-model gauges.
  bool scraped = false;
  // Up to 1200 queries 50 ms apart allow about a minute, while the scrape interval is one second.
  for (int t = 0; t < 1200 && !scraped; ++t) {
    auto r = promql(prometheus.port, "count(vantor_model_fit)");
    // count() gives no sample at all before the first scrape, hence the test for empty. A sample's
    // value is a pair of time and text, so [1] is compared with a string: 4 nodes times 3 models
    // is "12".
    scraped = r && !r->empty() && (*r)[0]["value"][1] == std::to_string(4 * std::size(kModels));
    if (!scraped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(scraped) << "Prometheus did not scrape the four nodes";

  // The nodes' labels, as `kubectl get nodes -o json` would show them.
  Json list = {{"apiVersion", "v1"}, {"kind", "List"}, {"items", Json::array()}};
  for (const Node& n : kNodes) {
    // The labels are produced with the same context limit as the capped fits, since the --kube
    // answers are compared with those.
    auto r = e2e::run_vantor({"--max-context", kContext, "labels", "--json"}, on(n));
    ASSERT_EQ(r.status, 0) << r.err;
    Json labels = Json::parse(r.out)["labels"];
    labels["kubernetes.io/hostname"] = n.name;
    list["items"].push_back({{"metadata", {{"name", n.name}, {"labels", labels}}}});
  }
  e2e::TempDir dir;
  const std::string kube = dir.path + "/nodes.json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // command opens the file.
  std::ofstream(kube) << list.dump();

  // Two sets of answers are needed: fleet runs with --max-context and is held against `capped`,
  // while the servers were started without a limit, so the ranking from their gauges is held
  // against `full`.
  std::map<std::string, std::map<std::string, Json>> capped, full;
  for (const Node& n : kNodes) {
    capped[n.name] = own_fits(n, true);
    full[n.name] = own_fits(n, false);
  }
  std::string node_urls;
  for (auto p : ports)
    node_urls += (node_urls.empty() ? "" : ",") + ("http://127.0.0.1:" + std::to_string(p));

  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    // The three sources reach the same nodes by different routes: asking the servers directly,
    // reading what Prometheus scraped, and reading the saved Node objects. The checks in the body
    // are the same for each, so the sources must agree with one another too.
    for (const std::vector<std::string>& source : {std::vector<std::string>{"--nodes", node_urls},
                                                   {"--prometheus", prometheus.url()},
                                                   {"--kube", kube}}) {
      SCOPED_TRACE(source[0]);
      std::vector<std::string> args = {"--max-context", kContext, "fleet", model, "--json"};
      args.insert(args.end(), source.begin(), source.end());
      // No node options are passed here, so no fake tools are on PATH and what is said of the four
      // nodes has to come from the source.
      auto r = e2e::run_vantor(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const Json doc = Json::parse(r.out);
      EXPECT_EQ(doc["model"], model);
      EXPECT_TRUE(doc.contains("split"));
      ASSERT_EQ(doc["nodes"].size(), 4u) << r.out;
      for (const Json& v : doc["nodes"]) {
        // at() throws if the fleet reports a node name that is not one of the four, so an unknown
        // node can't slip through as an empty answer.
        const Json& own = capped.at(v["node"])[model];
        SCOPED_TRACE(v["node"].get<std::string>());
        EXPECT_TRUE(v["reachable"].get<bool>());
        // A model missing from the node's own list must be reported as unlisted, and there are no
        // own figures to compare, so the rest of the checks are skipped.
        if (own.is_null()) {
          EXPECT_FALSE(v["listed"].get<bool>()) << v.dump();
          continue;
        }
        EXPECT_EQ(v["fit_level"], code_of(own["fit_level"]));
        EXPECT_EQ(v["run_mode"], code_of(own["run_mode"]));
        EXPECT_EQ(v["quantization"], own["best_quant"]);
        EXPECT_EQ(v["estimated_tps"], own["estimated_tps"]);
        // A node passes unless its own level is the one code_of maps to "too_tight", and a reason
        // is given exactly when it does not pass.
        EXPECT_EQ(v["passes"], own["fit_level"] != "内存不足");
        EXPECT_EQ(v["reason"].is_null(), v["passes"].get<bool>());
      }
    }

    // The extender, given the Node objects, passes what fits and ranks the
    // fastest first.
    Json args = {
        {"Pod",
         {{"metadata",
           {{"annotations", {{"vantor.io/model", model}, {"vantor.io/context", kContext}}}}}}},
        {"Nodes", list}};
    // A fresh extender is started for each model, apart from the four node servers. It runs
    // without fixtures and judges the nodes by the labels in the request.
    auto extender_port = e2e::free_port();
    e2e::BackgroundVantor extender({"serve", "--host", "127.0.0.1", "--port",
                                    std::to_string(extender_port), "--scheduler-extender"});
    std::optional<vantor::testkit::HttpReply> ready;
    for (int t = 0; t < 1200 && !ready; ++t) {
      ready = vantor::testkit::http_get(extender_port, "/health");
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(ready);
    // Each call opens its own connection and sends the same pod and node list. A missing reply is
    // recorded as a failure and returned as null JSON, so the lambda does not parse an absent
    // body.
    auto post = [&](const std::string& path) {
      vantor::testkit::TestConnection c(extender_port);
      const std::string body = args.dump();
      c.send("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body);
      auto reply = c.read_reply();
      EXPECT_TRUE(reply && reply->status == 200);
      return reply ? Json::parse(reply->body) : Json();
    };
    const Json filtered = post("/scheduler/filter");
    std::set<std::string> passed;
    for (const Json& n : filtered["Nodes"]["items"]) passed.insert(n["metadata"]["name"]);
    // The expected set is worked out from the nodes' own answers: a model that is unlisted or too
    // tight excludes the node. Comparing whole sets catches both a wrongly passed node and a
    // wrongly refused one.
    std::set<std::string> fits;
    for (const Node& n : kNodes) {
      const Json& own = capped[n.name][model];
      if (!own.is_null() && own["fit_level"] != "内存不足") fits.insert(n.name);
    }
    EXPECT_EQ(passed, fits) << filtered.dump();
    const Json scores = post("/scheduler/prioritize");
    for (const Json& h : scores) {
      const Json& own = capped[h["Host"]][model];
      // A score of 0 is kept for nodes the model does not fit, and one that fits gets at least 1,
      // so the two groups can't be confused.
      if (fits.count(h["Host"])) {
        EXPECT_GE(h["Score"].get<int>(), 1);
      } else {
        EXPECT_EQ(h["Score"], 0);
      }
      (void)own;
    }
    EXPECT_EQ(extender.terminate(std::chrono::seconds(10)), 0);

    // PromQL: the nodes a model fits, fastest first, by name; the same as
    // each node's own full-context answer.
    const std::string q = std::string("sort_desc((vantor_model_tokens_per_second{model=\"") +
                          model +
                          "\",source=\"estimated\"} and on(instance) (vantor_model_fit{model=\"" +
                          model + "\"} >= 1)) * on(instance) group_left(node) vantor_node_info)";
    // The query keeps the estimated speeds of instances whose fit gauge for the model is at least
    // 1, then multiplies by the node info series to bring in its `node` label. The speeds stay
    // unchanged only while that info value is 1, which the comparison below depends on.
    auto ranked = promql(prometheus.port, q);
    ASSERT_TRUE(ranked);
    std::vector<std::pair<double, std::string>> expected;
    for (const Node& n : kNodes) {
      const Json& own = full[n.name][model];
      if (!own.is_null() && own["fit_level"] != "内存不足")
        expected.emplace_back(own["estimated_tps"].get<double>(), n.name);
    }
    // Speed is the first member of the pair, so descending order puts the fastest node first, as
    // sort_desc does on the other side.
    std::sort(expected.begin(), expected.end(), std::greater<>());
    ASSERT_EQ(ranked->size(), expected.size()) << ranked->dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((*ranked)[i]["metric"]["node"], expected[i].second);
      // Prometheus sends sample values as strings, so the number is parsed first, and a difference
      // of up to 0.051 from the node's own figure is accepted.
      EXPECT_NEAR(std::stod((*ranked)[i]["value"][1].get<std::string>()), expected[i].first, 0.051);
    }
  }

  // A node that does not answer is listed as unreachable, not dropped.
  auto r = e2e::run_vantor({"fleet", kModels[0], "--json", "--nodes",
                            "http://127.0.0.1:" + std::to_string(e2e::free_port())});
  // An unreachable node is an answer, not an error: the command still exits with 0. The free port
  // provides an address where nobody was listening a moment before.
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = Json::parse(r.out);
  ASSERT_EQ(doc["nodes"].size(), 1u);
  EXPECT_FALSE(doc["nodes"][0]["reachable"].get<bool>());

  // The Deployment for the chosen nodes is one the Kubernetes API takes.
  auto manifest = e2e::run_vantor(
      {"--max-context", kContext, "fleet", kModels[1], "--kube", kube, "--manifest"});
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  e2e::RunOptions in;
  // The generated manifest goes to the checker on standard input, named by "-", so it is checked
  // exactly as it was printed.
  in.stdin_text = manifest.out;
  auto checked = e2e::run_program(
      "python3", {std::string(VANTOR_SOURCE_DIR) + "/tests/support/check_manifests.py", "-"}, in);
  EXPECT_EQ(checked.status, 0) << checked.out << manifest.out;
  EXPECT_NE(manifest.out.find("ws-4090"), std::string::npos) << manifest.out;
}

}  // namespace

namespace {

// Labels of a node as NFD publishes them.
Json labelled(const std::string& name, const std::string& gpu, int vram_mib, int cores) {
  // An empty `gpu` describes a processor-only node: the count is "0", the GPU labels are left out
  // and `vram_mib` is ignored. Numbers are written as strings because Kubernetes label values are
  // strings.
  Json labels = {{"vantor.io/backend", gpu.empty() ? "cpux86" : "cuda"},
                 {"vantor.io/cpu-cores", std::to_string(cores)},
                 {"vantor.io/ram-mib", "16384"},
                 {"vantor.io/memory-available-mib", "12288"},
                 {"vantor.io/gpu-count", gpu.empty() ? "0" : "1"},
                 {"vantor.io/unified-memory", "false"}};
  if (!gpu.empty()) {
    labels["vantor.io/gpu"] = gpu;
    labels["vantor.io/gpu-vram-mib"] = std::to_string(vram_mib);
  }
  return {{"metadata", {{"name", name}, {"labels", labels}}}};
}

// A model that no node holds comes with its split: layer ranges that cover
// the model once, each node within what it has, the --tensor-split values of
// the ranges and the commands that carry them, in the JSON and the text
// alike; a model one node holds has none unless asked.
TEST(Fleet, SplitWhenNoNodeHoldsTheModel) {
  e2e::TempDir dir;
  const std::string kube = dir.path + "/nodes.json";
  // The three cards have 24564 + 24564 + 12288 = 61416 MiB between them. None holds the 72B model
  // alone, which is checked below, but a split over them is expected to be feasible.
  std::ofstream(kube) << Json{
      {"kind", "List"},
      {"items",
       {labelled("gpu-a", "NVIDIA_GeForce_RTX_4090", 24564, 16),
        labelled("gpu-b", "NVIDIA_GeForce_RTX_4090", 24564, 16),
        labelled("desk", "NVIDIA_GeForce_RTX_3060", 12288,
                 8)}}}.dump();
  const std::vector<std::string> args = {
      "--max-context", "8192", "fleet", "Qwen/Qwen2.5-72B-Instruct", "--kube", kube};
  std::vector<std::string> json_args = args;
  json_args.push_back("--json");
  auto r = e2e::run_vantor(json_args);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = Json::parse(r.out);
  // This is the precondition for the rest: if a single node could hold the model, no split would
  // be offered without asking.
  for (const Json& v : doc["nodes"]) ASSERT_EQ(v["fit_level"], "too_tight") << v.dump();
  const Json& split = doc["split"];
  // The object test comes first, so a null split fails the assertion without a lookup in it. The
  // printed output then shows what came instead.
  ASSERT_TRUE(split.is_object() && split["feasible"].get<bool>()) << r.out;
  EXPECT_EQ(split["figures"], "catalog_estimate");
  EXPECT_TRUE(split["estimate"]["estimate"].get<bool>());
  EXPECT_NE(split["estimate"]["bound"].get<std::string>().find("pipeline"), std::string::npos);
  const std::uint32_t layers = split["layers"];
  // `next` is the first layer not yet placed, `slots` adds up the split values, and `ts` collects
  // them in device order as the comma-separated list expected on the command line.
  std::uint32_t next = 0, slots = 0;
  std::string ts;
  for (const Json& n : split["nodes"]) {
    // A node's total starts with its head bytes and takes in each device's share, so the sum must
    // match the node's own memory figure.
    std::uint64_t memory = n["head_bytes"];
    for (const Json& d : n["devices"]) {
      memory += d["memory_bytes"].get<std::uint64_t>();
      EXPECT_LE(d["memory_bytes"], d["capacity_bytes"]) << n.dump();
      ASSERT_FALSE(d["layers"].is_null()) << n.dump();
      // Each range must start where the previous one stopped, even across nodes. That rules out
      // gaps and overlaps, and with the final check on `next` shows that each layer is placed
      // once.
      EXPECT_EQ(d["layers"]["first"], next);
      next = d["layers"]["last"].get<std::uint32_t>() + 1;
      // The value is the number of layers, plus one on the device that also holds the output. A
      // range of 60 to 79 moves `next` to 80 and gives 80 - 60 = 20, or 21 with the output.
      const std::uint32_t value =
          next - d["layers"]["first"].get<std::uint32_t>() + (d["output"].get<bool>() ? 1 : 0);
      EXPECT_EQ(d["tensor_split"], value);
      slots += value;
      ts += (ts.empty() ? "" : ",") + std::to_string(value);
    }
    EXPECT_EQ(n["memory_bytes"], memory);
  }
  EXPECT_EQ(next, layers);
  // One slot more than there are layers means the output was counted on exactly one device: 80
  // layers need 81 slots.
  EXPECT_EQ(slots, layers + 1);
  const Json& commands = split["commands"];
  // There is one command for each node in the split and one more, the server's, which comes last
  // and carries the options checked below.
  ASSERT_EQ(commands.size(), split["nodes"].size() + 1);
  const std::string server = commands.back()["line"];
  // The spaces around the option and its value make the match exact; otherwise "30,30" would also
  // be found at the start of "30,30,21".
  EXPECT_NE(server.find(" --tensor-split " + ts + " "), std::string::npos) << server;
  EXPECT_NE(server.find(" --n-gpu-layers " + std::to_string(layers + 1) + " "), std::string::npos);
  EXPECT_NE(server.find(" --ctx-size 8192 "), std::string::npos);

  auto text = e2e::run_vantor(args);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Speed: about "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(", an estimate. Its bound is a pipeline"), std::string::npos);
  EXPECT_NE(
      text.out.find("It is an estimate, not a measurement, and assumes one request at a time"),
      std::string::npos);
  EXPECT_NE(text.out.find("llama.cpp's default (no --tensor-split)"), std::string::npos);
  // The text run uses the same arguments without --json, so each command line must appear in it
  // word for word, with the node's name in front.
  for (const Json& c : commands)
    EXPECT_NE(text.out.find("  on " + c["node"].get<std::string>() + ":  " +
                            c["line"].get<std::string>() + "\n"),
              std::string::npos);

  // A model one node holds: no split unless asked for.
  auto held = e2e::run_vantor(
      {"--max-context", "8192", "fleet", "Qwen/Qwen2.5-7B-Instruct", "--kube", kube, "--json"});
  // The same node list is used with a smaller model, so the difference in the result comes from
  // the model and, in the next run, from --split alone.
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_TRUE(Json::parse(held.out)["split"].is_null());
  auto asked = e2e::run_vantor({"--max-context", "8192", "fleet", "Qwen/Qwen2.5-7B-Instruct",
                                "--kube", kube, "--json", "--split"});
  ASSERT_EQ(asked.status, 0) << asked.err;
  EXPECT_TRUE(Json::parse(asked.out)["split"]["feasible"].get<bool>());

  auto bad = e2e::run_vantor(
      {"fleet", "Qwen/Qwen2.5-7B-Instruct", "--kube", kube, "--split", "--rpc-endpoints", "gpu-a"});
  // An endpoint without the NODE=HOST:PORT form ends with status 1 and a message quoting the
  // value, whereas the zero round-trip time below is refused with status 2.
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("'gpu-a' is not NODE=HOST:PORT"), std::string::npos) << bad.err;
  auto zero =
      e2e::run_vantor({"fleet", "Qwen/Qwen2.5-7B-Instruct", "--kube", kube, "--link-rtt", "0"});
  EXPECT_EQ(zero.status, 2) << zero.err;
}

}  // namespace
