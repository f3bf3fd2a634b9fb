// The split plan carried out for real on loopback with the test suite's
// llama.cpp: a tiny model that neither of two small fake nodes holds is
// planned by `vantor fleet`, then two rpc-servers (each in a memory cgroup of
// its node's size, where the machine lets the test make one) and llama-server
// are started from the plan's own commands. The model loads, answers a
// completion, and each server holds what the plan gave it (by the server's
// own log of the buffers it allocated) within a tenth. The measured speeds,
// beside the estimate and one llama-server alone, are printed, not judged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "http_test_client.hpp"
#include "memory_cgroup.hpp"
#include "tiny_models.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// 24 layers of 2.3 MB of Q8_0 weights and 0.5 MB of cache at 1 024 tokens:
// about 80 MB on one node, more than either fake node has.
vantor::testkit::TinyModel split_model() {
  return {.arch = "llama",
          .layers = 24,
          .embd = 512,
          .ff = 1024,
          .heads = 4,
          .kv_heads = 1,
          .head_dim = 128,
          .context = 2048,
          .weights = vantor::testkit::kQ8_0,
          .file_type = 7};
}

const char* kCatalog =
    R"([{"name":"test/Tiny-Split","provider":"Test","parameter_count":"57M",)"
    R"("parameters_raw":57000000,"min_ram_gb":0.2,"recommended_ram_gb":0.4,"min_vram_gb":0.2,)"
    R"("quantization":"Q8_0","context_length":2048,"use_case":"General purpose text generation",)"
    R"("num_layers":24,"num_kv_heads":1,"head_dim":128}])";

// Two processors of one core each, 72 and 56 MiB free, as their labels say.
Json node(const std::string& name, int free_mib) {
  return {{"metadata",
           {{"name", name},
            {"labels",
             {{"vantor.io/backend", "cpux86"},
              {"vantor.io/cpu-cores", "1"},
              {"vantor.io/ram-mib", std::to_string(free_mib + 8)},
              {"vantor.io/memory-available-mib", std::to_string(free_mib)},
              {"vantor.io/gpu-count", "0"},
              {"vantor.io/unified-memory", "false"}}}}}};
}

bool accepts(std::uint16_t port) { return vantor::testkit::TestConnection(port, 500).connected(); }

// Waits for `ready` with a generous bound, never a fixed pause.
template <typename Ready>
bool wait_for(Ready ready, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

int health(std::uint16_t port) {
  auto r = vantor::testkit::http_get(port, "/health");
  return r ? r->status : 0;
}

// One completion of `tokens` tokens; the reply's JSON, null when it failed.
Json complete(std::uint16_t port, int tokens) {
  const std::string body =
      Json{{"prompt", "hello"}, {"n_predict", tokens}, {"temperature", 0}}.dump();
  vantor::testkit::TestConnection c(port, 120000);
  if (!c.send("POST /completion HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
              "Connection: close\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body))
    return nullptr;
  auto reply = c.read_reply();
  if (!reply || reply->status != 200) return nullptr;
  return Json::parse(reply->body, nullptr, false);
}

// The bytes of the buffers an rpc-server allocated, from its own log
// ("[alloc_buffer] device: 0, size: ... -> remote_ptr: ..., remote_size: 22.62 MiB").
double allocated_bytes(const std::string& log) {
  static const std::regex line(R"(\[alloc_buffer\][^\n]*remote_size: ([0-9.]+) (B|KiB|MiB|GiB))");
  double total = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    const std::string unit = (*it)[2];
    const double scale = unit == "B"     ? 1
                         : unit == "KiB" ? 1024.0
                         : unit == "MiB" ? 1048576.0
                                         : 1073741824.0;
    total += std::stod((*it)[1]) * scale;
  }
  return total;
}

std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  std::uint64_t kb = 0;
  while (in >> key)
    if (key == "VmRSS:" && in >> kb) return kb * 1024;
  return 0;
}

TEST(SplitOnLoopback, ThePlanRunsAndEachServerHoldsItsShare) {
  e2e::TempDir dir;
  const std::string model = dir.path + "/tiny-split.gguf";
  vantor::testkit::tiny_model_writer(split_model()).write(model);
  const std::string catalog = dir.path + "/catalog.json", nodes = dir.path + "/nodes.json";
  std::ofstream(catalog) << kCatalog;
  std::ofstream(nodes) << Json{{"apiVersion", "v1"},
                               {"kind", "List"},
                               {"items", {node("big", 72), node("small", 56)}}}
                              .dump();
  const std::uint16_t big_port = e2e::free_port(), small_port = e2e::free_port();
  e2e::RunOptions vantor_opts;
  vantor_opts.env["VANTOR_CATALOG"] = catalog;
  const std::vector<std::string> plan_args = {
      "--max-context", "1024", "fleet", "test/Tiny-Split", "--kube", nodes, "--gguf", model,
      "--rpc-endpoints",
      "big=127.0.0.1:" + std::to_string(big_port) +
          ",small=127.0.0.1:" + std::to_string(small_port),
      // Loopback's figures: a round trip of about 50 us, some 20 Gbit/s.
      "--link-rtt", "0.05", "--link-bandwidth", "20"};
  std::vector<std::string> json_args = plan_args;
  json_args.push_back("--json");
  auto r = e2e::run_vantor(json_args, vantor_opts);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = Json::parse(r.out);
  for (const Json& v : doc["nodes"]) EXPECT_EQ(v["fit_level"], "too_tight") << v.dump();
  // No node holds the model: the split is there without being asked for.
  const Json& split = doc["split"];
  ASSERT_TRUE(split.is_object()) << r.out;
  ASSERT_TRUE(split["feasible"].get<bool>()) << split.dump(2);
  EXPECT_EQ(split["figures"], "gguf_header");
  ASSERT_EQ(split["nodes"].size(), 2u) << split.dump(2);
  EXPECT_EQ(split["nodes"][1]["node"], "big");  // the larger node takes the output and the head
  const Json& commands = split["commands"];
  ASSERT_EQ(commands.size(), 3u);

  // The text prints the same commands.
  auto text = e2e::run_vantor(plan_args, vantor_opts);
  ASSERT_EQ(text.status, 0) << text.err;
  for (const Json& c : commands)
    EXPECT_NE(text.out.find("  on " + c["node"].get<std::string>() + ":  " +
                            c["line"].get<std::string>() + "\n"),
              std::string::npos)
        << text.out;
  EXPECT_NE(text.out.find("an estimate"), std::string::npos);

  // Each node's rpc-server as printed, in a cgroup the size of what the node
  // has for it where the machine allows one.
  std::vector<std::unique_ptr<vantor::testkit::MemoryCgroup>> cgroups;
  std::vector<std::unique_ptr<e2e::BackgroundProgram>> servers;
  std::vector<std::uint64_t> planned;
  bool limited = true;
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& c = commands[i];
    const Json& n = split["nodes"][i];
    ASSERT_EQ(c["node"], n["node"]);
    ASSERT_EQ(c["argv"][0], "rpc-server");
    std::vector<std::string> argv = c["argv"];
    argv.erase(argv.begin());
    e2e::RunOptions opts;
    opts.env["GGML_RPC_DEBUG"] = "1";  // its log of each buffer it allocates
    servers.push_back(std::make_unique<e2e::BackgroundProgram>(
        std::string(VANTOR_LLAMA_BIN) + "/rpc-server", argv, opts));
    const std::uint16_t port = n["node"] == "big" ? big_port : small_port;
    ASSERT_TRUE(wait_for([&] { return accepts(port); }, 60s)) << servers.back()->stderr_text();
    std::uint64_t parts = 0, capacity = 0;
    for (const Json& d : n["devices"]) {
      parts += d["memory_bytes"].get<std::uint64_t>();
      capacity += d["capacity_bytes"].get<std::uint64_t>();
    }
    planned.push_back(parts);
    // The server's own pages before it holds anything, and room for the
    // message it is receiving.
    const std::uint64_t limit = capacity + resident_bytes(servers.back()->pid()) + (8u << 20);
    cgroups.push_back(std::make_unique<vantor::testkit::MemoryCgroup>(
        "vantor-split-" + n["node"].get<std::string>(), limit));
    limited = cgroups.back()->add(servers.back()->pid()) && limited;
  }
  if (!limited) std::printf("note: no memory cgroup here; the rpc-servers ran without a limit\n");

  // llama-server as printed; the environment gives it a free port.
  const std::uint16_t port = e2e::free_port();
  std::vector<std::string> argv = commands[2]["argv"];
  ASSERT_EQ(argv.front(), "llama-server");
  argv.erase(argv.begin());
  e2e::RunOptions head_opts;
  head_opts.env["LLAMA_ARG_PORT"] = std::to_string(port);
  head_opts.env["LLAMA_ARG_HOST"] = "127.0.0.1";
  e2e::BackgroundProgram head(std::string(VANTOR_LLAMA_BIN) + "/llama-server", argv, head_opts);
  // A server killed for going over its node's memory ends the wait at once.
  auto all_running = [&] {
    return head.running() && servers[0]->running() && servers[1]->running();
  };
  ASSERT_TRUE(wait_for([&] { return health(port) == 200 || !all_running(); }, 180s));
  ASSERT_TRUE(all_running()) << "a server ended: " << head.stderr_text()
                             << servers[0]->stderr_text() << servers[1]->stderr_text();
  ASSERT_EQ(health(port), 200) << head.stderr_text();
  const Json answer = complete(port, 32);
  ASSERT_TRUE(answer.is_object()) << head.stderr_text();
  EXPECT_TRUE(answer["content"].is_string());
  EXPECT_EQ(answer["tokens_predicted"], 32);
  const double split_tps = answer["timings"]["predicted_per_second"].get<double>();
  EXPECT_EQ(head.terminate(60s), 0) << head.stderr_text();

  for (std::size_t i = 0; i < servers.size(); ++i) {
    const double held =
        allocated_bytes(servers[i]->stderr_text() + servers[i]->stdout_lines(0, 0ms));
    const double plan = static_cast<double>(planned[i]);
    EXPECT_NEAR(held / plan, 1.0, 0.1)
        << split["nodes"][i]["node"] << ": holds " << held << " bytes, the plan said " << plan;
    std::printf("| %s | planned %.2f MiB | held %.2f MiB |\n",
                split["nodes"][i]["node"].get<std::string>().c_str(), plan / 1048576.0,
                held / 1048576.0);
  }
  for (auto& s : servers) s->terminate(30s);

  // The same model on one llama-server alone, one thread as each node has.
  const std::uint16_t solo_port = e2e::free_port();
  head_opts.env["LLAMA_ARG_PORT"] = std::to_string(solo_port);
  e2e::BackgroundProgram solo(std::string(VANTOR_LLAMA_BIN) + "/llama-server",
                              {"-m", model, "--ctx-size", "1024", "--fit", "off", "--threads", "1"},
                              head_opts);
  ASSERT_TRUE(wait_for([&] { return health(solo_port) == 200; }, 180s)) << solo.stderr_text();
  const Json alone = complete(solo_port, 32);
  ASSERT_TRUE(alone.is_object()) << solo.stderr_text();
  std::printf(
      "| split over 2 rpc-servers | measured %.1f tok/s | estimated %.1f tok/s |\n"
      "| one llama-server alone | measured %.1f tok/s | estimated %.1f tok/s |\n",
      split_tps, split["estimate"]["tokens_per_second"].get<double>(),
      alone["timings"]["predicted_per_second"].get<double>(),
      doc["nodes"][0]["estimated_tps"].get<double>());
  EXPECT_EQ(solo.terminate(60s), 0);
}

}  // namespace
