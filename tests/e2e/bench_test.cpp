// bench against a stand-in Ollama and a fake llama-bench, the measurements
// file it keeps, and the measured speeds the analysing commands then show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e_support.hpp"
#include "fake_http_server.hpp"

namespace {

using vantor::testkit::FakeHttpServer;
using vantor::testkit::FakeRequest;
using vantor::testkit::FakeResponse;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Which measured call a generate request is: 0 for the warm-up, else the
// run number the prompt starts with ("Run 2. ...").
int run_of(const Json& body) {
  const std::string prompt = body.value("prompt", "");
  return prompt.rfind("Run ", 0) == 0 ? std::stoi(prompt.substr(4)) : 0;
}

// An answer with Ollama's counters; durations in nanoseconds.
FakeResponse counters(std::uint64_t eval_count, std::uint64_t eval_ns,
                      std::uint64_t prompt_count = 0, std::uint64_t prompt_ns = 0,
                      std::uint64_t load_ns = 0) {
  Json j = {{"model", "m"},
            {"response", "..."},
            {"done", true},
            {"eval_count", eval_count},
            {"eval_duration", eval_ns}};
  if (prompt_ns) {
    j["prompt_eval_count"] = prompt_count;
    j["prompt_eval_duration"] = prompt_ns;
  }
  if (load_ns) j["load_duration"] = load_ns;
  return FakeResponse::json(200, j.dump());
}

// The stand-in Ollama's models. "llama3.1:8b" generates 120 tokens per run
// in 3, 2 and 1.5 s (40, 60 and 80 tok/s) and reads 500, 1000 and 1500
// prompt tokens in 0.5 s (1000, 2000 and 3000 tok/s), runs beyond the third
// repeating these; its warm-up reports a load of 2.5 s. The others answer
// as their names say.
FakeResponse generate(const Json& body) {
  const std::string model = body.value("model", "");
  const int run = run_of(body);
  const int k = run == 0 ? 0 : (run - 1) % 3;
  if (model == "llama3.1:8b" || model == "qwen2.5:7b" || model == "slow:1b") {
    if (run == 0) return counters(1, 25'000'000, 10, 10'000'000, 2'500'000'000);
    if (model == "slow:1b" && run == 3) {
      FakeResponse r;
      r.never_answer = true;
      return r;
    }
    const std::uint64_t eval_ns[] = {3'000'000'000, 2'000'000'000, 1'500'000'000};
    return counters(120, eval_ns[k], 500 * static_cast<std::uint64_t>(k + 1), 500'000'000);
  }
  if (model == "noprompt:1b") return counters(100, 2'000'000'000);
  if (model == "zero:1b") return counters(100, 0);
  if (model == "missing:1b")
    return FakeResponse::json(200, R"({"model":"missing:1b","done":true,"eval_duration":5})");
  if (model == "error404:1b")
    return FakeResponse::json(404, R"({"error":"model 'error404:1b' not found"})");
  if (model == "error200:1b") return FakeResponse::json(200, R"({"error":"out of memory"})");
  if (model == "garbage:1b") return FakeResponse::json(200, "<html>bad gateway</html>");
  if (model == "stall:1b") {
    FakeResponse r;
    r.never_answer = true;
    return r;
  }
  return FakeResponse::json(404, R"({"error":"model not found"})");
}

FakeResponse ollama_answer(const FakeRequest& r) {
  if (r.target == "/api/version") return FakeResponse::json(200, R"({"version":"0.9.1"})");
  if (r.target == "/api/tags") {
    Json models = Json::array();
    for (const char* name : {"llama3.1:8b", "qwen2.5:7b", "slow:1b", "noprompt:1b", "zero:1b",
                             "missing:1b", "error404:1b", "error200:1b", "garbage:1b", "stall:1b"})
      models.push_back({{"name", name}, {"details", {{"quantization_level", "Q4_K_M"}}}});
    return FakeResponse::json(200, Json{{"models", models}}.dump());
  }
  if (r.target == "/api/generate" && r.method == "POST") return generate(Json::parse(r.body));
  return FakeResponse::json(404, "{}");
}

// A fake llama-bench: records its arguments, then behaves as FAKE_LLAMA_BENCH
// says. "valid" prints a prompt row (512 tokens, 1500.5 ± 12.25 tok/s) and a
// generation row (55.5 ± 0.75 tok/s, three samples); "prompt-then-hang"
// prints the first row and waits; the others fail as named.
constexpr const char* kLlamaBench = R"(
echo "$@" > "$FAKE_LLAMA_BENCH_ARGS"
n=0
while [ $# -gt 0 ]; do
  if [ "$1" = "-n" ]; then n=$2; fi
  shift
done
case "$FAKE_LLAMA_BENCH" in
  garbage) echo "llama_model_load: error"; exit 0 ;;
  fail) echo "main: error: failed to load model" >&2; exit 3 ;;
  hang) exec sleep 1000 ;;
esac
cat <<EOF
[
  {
    "build_commit": "abc1234",
    "build_number": 4321,
    "n_prompt": 512,
    "n_gen": 0,
    "avg_ts": 1500.5,
    "stddev_ts": 12.25,
    "samples_ts": [1488.25, 1500.5, 1512.75]
  }
EOF
if [ "$FAKE_LLAMA_BENCH" = "prompt-then-hang" ]; then exec sleep 1000; fi
cat <<EOF
  ,
  {
    "build_commit": "abc1234",
    "build_number": 4321,
    "n_prompt": 0,
    "n_gen": $n,
    "avg_ts": 55.5,
    "stddev_ts": 0.75,
    "samples_ts": [54.75, 55.5, 56.25]
  }
]
EOF
)";

struct Bench : ::testing::Test {
  FakeHttpServer ollama{ollama_answer};
  e2e::TempDir state;  // XDG_STATE_HOME
  e2e::TempDir bin;    // the fake llama-bench
  e2e::TempDir cache;  // VANTOR_MODELS_DIR, one GGUF file
  std::string gguf = cache.path + "/Meta-Llama-3.1-8B-Instruct-Q5_K_M.gguf";

  void SetUp() override {
    std::ofstream(gguf) << "GGUF";
    std::ofstream(bin.path + "/llama-bench") << "#!/bin/sh\n" << kLlamaBench;
    fs::permissions(bin.path + "/llama-bench", fs::perms::owner_all);
  }

  std::string file() const { return state.path + "/vantor/measurements.json"; }

  e2e::RunOptions opts(const std::string& llama_mode = "valid") const {
    e2e::RunOptions o;
    o.env["OLLAMA_HOST"] = ollama.url();
    o.env["XDG_STATE_HOME"] = state.path;
    o.env["VANTOR_MODELS_DIR"] = cache.path;
    o.env["FAKE_LLAMA_BENCH"] = llama_mode;
    o.env["FAKE_LLAMA_BENCH_ARGS"] = bin.path + "/args";
    o.path_prepend = {bin.path};
    return o;
  }

  Json json_of(const e2e::RunResult& r) {
    EXPECT_TRUE(Json::accept(r.out)) << r.out << r.err;
    return Json::accept(r.out) ? Json::parse(r.out) : Json();
  }

  // `info --json` of the model, plain and with --calibrated, from two runs that
  // saw the same fit. A machine without fake tools is this one, whose free
  // memory moves with whatever else runs, and with it the quantization that fits.
  std::pair<Json, Json> plain_and_calibrated(const std::string& name, const e2e::RunOptions& o) {
    Json plain, calibrated;
    for (int attempt = 0; attempt < 20; ++attempt) {
      plain = json_of(e2e::run_vantor({"info", name, "--json"}, o));
      calibrated = json_of(e2e::run_vantor({"info", name, "--json", "--calibrated"}, o));
      const Json &p = plain["models"][0], &c = calibrated["models"][0];
      if (p["best_quant"] == c["best_quant"] && p["fit_level"] == c["fit_level"] &&
          p["run_mode"] == c["run_mode"])
        break;
    }
    EXPECT_EQ(plain["models"][0]["best_quant"], calibrated["models"][0]["best_quant"])
        << "the machine kept changing";
    return {plain, calibrated};
  }

  Json saved() { return Json::parse(read_all(file())); }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Ollama: one warm-up, then the runs; the figures are the stand-in's
// counters. The deviations are sample deviations (n - 1): the runs are a
// sample, and llama-bench reports the same kind.
TEST_F(Bench, OllamaMeasuresFromItsCountersAndSaves) {
  auto r = e2e::run_vantor({"bench", "llama-3.1-8b-instruct"}, opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 120/3, 120/2, 120/1.5 = 40, 60, 80: mean 60, deviation sqrt((400 + 0 + 400) / 2) = 20.
  // 500, 1000, 1500 tokens in 0.5 s = 1000, 2000, 3000: mean 2000, deviation 1000.
  for (const char* line :
       {"正在测量 meta-llama/Llama-3.1-8B-Instruct (Ollama: llama3.1:8b, Q4_K_M)...",
        "  预热完成: 模型加载 2.50 s", "  第 1/3 次: 生成 40.0 tok/s, 提示词 1000.0 tok/s",
        "  第 3/3 次: 生成 80.0 tok/s, 提示词 3000.0 tok/s",
        "运行时: Ollama 0.9.1 (llama3.1:8b, Q4_K_M, 上下文 4096)",
        "生成速度: 60.0 ± 20.0 tok/s (3 次, 每次 128 tokens)", "提示词处理: 2000.0 ± 1000.0 tok/s",
        "模型加载: 2.50 s"})
    EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(has_line(r.out, "已保存至 " + file())) << r.out;

  // The requests: the listing, the version, the warm-up and three runs, nothing more.
  std::vector<FakeRequest> requests = ollama.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].target, "/api/tags");
  EXPECT_EQ(requests[1].target, "/api/version");
  for (std::size_t i = 2; i < 6; ++i) {
    const Json body = Json::parse(requests[i].body);
    EXPECT_EQ(requests[i].target, "/api/generate");
    EXPECT_EQ(body["model"], "llama3.1:8b");
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["options"]["temperature"], 0);
    EXPECT_EQ(body["options"]["seed"], 42);
    EXPECT_EQ(body["options"]["num_predict"], i == 2 ? 1 : 128);
    EXPECT_EQ(run_of(body), static_cast<int>(i) - 2);
  }

  const Json file_doc = saved();
  ASSERT_EQ(file_doc["measurements"].size(), 1u);
  const Json& m = file_doc["measurements"][0];
  EXPECT_EQ(m["model"], "meta-llama/Llama-3.1-8B-Instruct");
  EXPECT_EQ(m["runtime"], "ollama");
  EXPECT_EQ(m["runtime_version"], "0.9.1");
  EXPECT_EQ(m["quantization"], "Q4_K_M");
  EXPECT_EQ(m["context"], 4096);
  EXPECT_EQ(m["generation"], (Json{{"mean", 60.0}, {"deviation", 20.0}, {"runs", 3}}));
  EXPECT_EQ(m["prompt"], (Json{{"mean", 2000.0}, {"deviation", 1000.0}, {"runs", 3}}));
  EXPECT_EQ(m["load_seconds"], 2.5);
  EXPECT_EQ(m["interrupted"], false);
  EXPECT_TRUE(m["machine"]["id"].is_string());
  ASSERT_TRUE(m["estimated_tps"].is_number());
  EXPECT_EQ(m["run_mode"], "CpuOnly");
}

TEST_F(Bench, JsonDocumentCarriesRatioAndPlace) {
  auto r = e2e::run_vantor(
      {"bench", "llama3.1:8b", "--runtime", "ollama", "--tokens", "64", "--runs", "5", "--json"},
      opts());
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = json_of(r);
  // Runs 4 and 5 repeat runs 1 and 2: 40, 60, 80, 40, 60 → mean 56,
  // deviation sqrt((256 + 16 + 576 + 256 + 16) / 4) = sqrt(280).
  EXPECT_EQ(doc["generation"]["mean"], 56.0);
  EXPECT_NEAR(doc["generation"]["deviation"].get<double>(), std::sqrt(280.0), 1e-12);
  EXPECT_EQ(doc["tokens"], 64);
  EXPECT_EQ(doc["runs"], 5);
  EXPECT_DOUBLE_EQ(doc["ratio"].get<double>(), 56.0 / doc["estimated_tps"].get<double>());
  EXPECT_EQ(doc["saved_to"], file());
  // Progress went to stderr, so stdout is the document alone.
  EXPECT_NE(r.err.find("第 5/5 次"), std::string::npos) << r.err;
  for (const auto& request : ollama.requests()) {
    if (request.target == "/api/generate" && run_of(Json::parse(request.body)) > 0) {
      EXPECT_EQ(Json::parse(request.body)["options"]["num_predict"], 64);
    }
  }
}

// Every way the runtime can fail gives one line on stderr, status 1 and no
// record.
TEST_F(Bench, OllamaFailuresAreOneLineEach) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"zero:1b"}, "Error: Ollama reported an eval_duration of 0"},
      {{"missing:1b"}, "Error: Ollama's answer has no eval_count"},
      {{"error404:1b"}, "Error: Ollama: model 'error404:1b' not found"},
      {{"error200:1b"}, "Error: Ollama: out of memory"},
      {{"garbage:1b"}, "Error: Ollama's answer is not JSON"},
      {{"stall:1b", "--timeout", "1"}, "Error: Ollama did not answer within 1 s (--timeout)"},
      {{"nothing:1b"}, "Error: no installed model matches 'nothing:1b'"},
      {{"qwen2.5-14b-instruct", "--runtime", "ollama"},
       "Error: Qwen/Qwen2.5-14B-Instruct is not installed; get it with 'ollama pull "
       "qwen2.5:14b'"},
      {{"llama", "--runtime", "ollama"}, ""},  // ambiguous: checked below
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"bench"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    auto r = e2e::run_vantor(args, opts());
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    if (!c.error.empty())
      EXPECT_EQ(r.err, c.error + "\n");
    else
      EXPECT_EQ(r.err.rfind("Error: 'llama' matches several models (", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(file()));
  }

  // Nobody answering: the runtime is absent.
  e2e::RunOptions closed = opts();
  closed.env["OLLAMA_HOST"] = "127.0.0.1:" + std::to_string(e2e::free_port());
  auto r = e2e::run_vantor({"bench", "llama3.1:8b", "--runtime", "ollama"}, closed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: Ollama is not answering at http://127.0.0.1:", 0), 0u) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u);
}

// A missing prompt counter leaves the prompt speed out, not the measurement.
TEST_F(Bench, MissingPromptCountersLeaveOnlyTheirFigure) {
  auto r = e2e::run_vantor({"bench", "noprompt:1b", "--runs", "2", "--json"}, opts());
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = json_of(r);
  EXPECT_EQ(doc["generation"]["mean"], 50.0);
  EXPECT_EQ(doc["generation"]["deviation"], 0.0);
  EXPECT_TRUE(doc["prompt"].is_null());
  EXPECT_FALSE(doc["in_catalog"]);
  EXPECT_TRUE(doc["estimated_tps"].is_null());
  EXPECT_TRUE(doc["ratio"].is_null());
}

TEST_F(Bench, LlamaBenchFiguresComeFromItsRows) {
  auto r = e2e::run_vantor({"bench", "llama-3.1-8b-instruct", "--runtime", "llamacpp", "--tokens",
                            "64", "--runs", "3", "--threads", "3", "--json"},
                           opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_all(bin.path + "/args"), "-m " + gguf + " -p 512 -n 64 -r 3 -t 3 -o json\n");
  const Json doc = json_of(r);
  EXPECT_EQ(doc["runtime"], "llamacpp");
  EXPECT_EQ(doc["runtime_model"], gguf);
  EXPECT_EQ(doc["model"], "meta-llama/Llama-3.1-8B-Instruct");
  EXPECT_EQ(doc["quantization"], "Q5_K_M");
  EXPECT_EQ(doc["runtime_version"], "b4321 (abc1234)");
  EXPECT_EQ(doc["generation"], (Json{{"mean", 55.5}, {"deviation", 0.75}, {"runs", 3}}));
  EXPECT_EQ(doc["prompt"], (Json{{"mean", 1500.5}, {"deviation", 12.25}, {"runs", 3}}));
  // The prompt test held 512 tokens, more than the 64 generated.
  EXPECT_EQ(doc["context"], 512);
  EXPECT_TRUE(doc["load_seconds"].is_null());

  // A file path works as it does for `run`, and MODEL defaults to whichever
  // runtime has it: Ollama does not, so llama.cpp measures it.
  auto by_path = e2e::run_vantor({"bench", gguf, "--json"}, opts());
  ASSERT_EQ(by_path.status, 0) << by_path.err;
  EXPECT_EQ(json_of(by_path)["model"], "meta-llama/Llama-3.1-8B-Instruct");
}

TEST_F(Bench, LlamaBenchFailuresAreOneLineEach) {
  struct Case {
    std::string mode;
    std::vector<std::string> extra;
    std::string error;
  };
  const Case cases[] = {
      {"garbage", {}, "Error: llama-bench printed something other than JSON results"},
      {"fail", {}, "Error: llama-bench failed (exit status 3): main: error: failed to load model"},
      {"hang", {"--timeout", "1"}, "Error: llama-bench did not finish within 1 s (--timeout)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> args = {"bench", gguf};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto started = std::chrono::steady_clock::now();
    auto r = e2e::run_vantor(args, opts(c.mode));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_FALSE(fs::exists(file()));
    // A hanging program and the sleep it left behind are gone within the grace period.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  }

  e2e::RunOptions no_program = opts();
  no_program.path_prepend.clear();
  auto r = e2e::run_vantor({"bench", gguf}, no_program);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + gguf +
                       " is a GGUF file, measured with llama-bench, which is not in PATH (it "
                       "comes with llama.cpp)\n");
}

// Ctrl-C: the runs that finished are printed and saved, marked interrupted,
// and the status is 130; before any run finished, nothing is saved.
TEST_F(Bench, CtrlCKeepsWhatFinished) {
  e2e::BackgroundVantor ollama_run({"bench", "slow:1b", "--runs", "3"}, opts());
  std::string out = ollama_run.stdout_lines(4, std::chrono::seconds(20));
  ASSERT_NE(out.find("第 2/3 次"), std::string::npos) << out;
  EXPECT_EQ(ollama_run.stop_with(SIGINT, std::chrono::seconds(10)), 130);
  out = ollama_run.stdout_lines(1000, std::chrono::milliseconds(0));
  EXPECT_TRUE(has_line(out, "生成速度: 50.0 ± 14.1 tok/s (2 次, 每次 128 tokens)")) << out;
  EXPECT_TRUE(has_line(out, "已中断: 保留已完成的 2 次 (共 3 次)")) << out;
  Json m = saved()["measurements"][0];
  EXPECT_EQ(m["interrupted"], true);
  // 40 and 60: mean 50, deviation sqrt((100 + 100) / 1).
  EXPECT_EQ(m["generation"]["mean"], 50.0);
  EXPECT_NEAR(m["generation"]["deviation"].get<double>(), std::sqrt(200.0), 1e-12);
  EXPECT_EQ(m["generation"]["runs"], 2);

  // llama-bench stopped after its prompt test: no generation figure, nothing saved.
  fs::remove(file());
  e2e::BackgroundVantor cpp_run({"bench", gguf}, opts("prompt-then-hang"));
  for (int i = 0; i < 200 && read_all(bin.path + "/args").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(cpp_run.stop_with(SIGINT, std::chrono::seconds(10)), 130);
  EXPECT_EQ(cpp_run.stderr_text(), "已中断: 尚未完成任何一次生成测量，未保存。\n");
  EXPECT_FALSE(fs::exists(file()));
}

// The file: records of another machine are kept and not shown; a corrupt
// file is moved aside whole; an unwritable folder still prints the figure.
TEST_F(Bench, MeasurementsFileKeepsEverything) {
  fs::create_directories(state.path + "/vantor");
  Json other = Json::parse(R"({"version": 1, "measurements": [{
      "model": "meta-llama/Llama-3.1-8B-Instruct", "in_catalog": true, "runtime": "ollama",
      "runtime_version": "0.1", "quantization": "Q4_K_M", "measured_at": "2020-01-01T00:00:00Z",
      "generation": {"mean": 999.0, "deviation": 0.0, "runs": 1}, "estimated_tps": 10.0,
      "run_mode": "CpuOnly", "machine": {"id": "another-machine"}}]})");
  std::ofstream(file()) << other.dump(2);

  // Another machine's record adds nothing to any document (the documents
  // themselves are compared byte for byte in-process, on a fixed machine).
  auto untouched = [](const e2e::RunResult& r) {
    return r.status == 0 && Json::accept(r.out) && r.out.find("measured") == std::string::npos &&
           r.out.find("calibrat") == std::string::npos;
  };
  EXPECT_TRUE(untouched(e2e::run_vantor({"fit", "--json"}, opts())));
  auto listed = json_of(e2e::run_vantor({"bench", "--list", "--json"}, opts()));
  EXPECT_EQ(listed["measurements"].size(), 0u);
  EXPECT_EQ(listed["other_machines"], 1);

  ASSERT_EQ(e2e::run_vantor({"bench", "llama3.1:8b"}, opts()).status, 0);
  Json both = saved();
  ASSERT_EQ(both["measurements"].size(), 2u);
  EXPECT_EQ(both["measurements"][0], other["measurements"][0]);

  // Corrupt: readers warn and leave it; bench moves it aside and starts anew.
  const std::string corrupt = "{\"version\": 1, \"measurements\": [ {\"model\": ";
  std::ofstream(file()) << corrupt;
  auto fit = e2e::run_vantor({"fit", "--json"}, opts());
  EXPECT_TRUE(untouched(fit));
  EXPECT_NE(fit.err.find("Warning: cannot read the measurements file " + file() +
                         ": it is not valid JSON"),
            std::string::npos)
      << fit.err;
  EXPECT_EQ(read_all(file()), corrupt);
  auto r = e2e::run_vantor({"bench", "llama3.1:8b"}, opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Warning: the measurements file " + file() +
                            " could not be read (it is not valid JSON); it was moved to " + file() +
                            ".corrupt-",
                        0),
            0u)
      << r.err;
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(state.path + "/vantor"))
    if (e.path().filename().string().find(".corrupt-") != std::string::npos)
      aside.push_back(e.path().string());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_all(aside[0]), corrupt);
  EXPECT_EQ(saved()["measurements"].size(), 1u);

  // Unwritable (a file where the folder should be, which stops root too):
  // the figure is printed, the error said, status 1.
  e2e::TempDir blocked;
  std::ofstream(blocked.path + "/vantor") << "not a folder";
  e2e::RunOptions unwritable = opts();
  unwritable.env["XDG_STATE_HOME"] = blocked.path;
  auto denied = e2e::run_vantor({"bench", "llama3.1:8b"}, unwritable);
  EXPECT_EQ(denied.status, 1);
  EXPECT_TRUE(has_line(denied.out, "生成速度: 60.0 ± 20.0 tok/s (3 次, 每次 128 tokens)"));
  EXPECT_EQ(
      denied.err.rfind(
          "Error: cannot save the measurement: cannot create " + blocked.path + "/vantor: ", 0),
      0u)
      << denied.err;
  EXPECT_EQ(lines_of(denied.err).size(), 1u);
}

// Two benches finishing at once both keep their record.
TEST_F(Bench, TwoWritersLoseNothing) {
  constexpr int kWriters = 4;
  std::vector<std::future<e2e::RunResult>> runs;
  for (int i = 0; i < kWriters; ++i)
    runs.push_back(std::async(std::launch::async, [this, i] {
      return e2e::run_vantor({"bench", i % 2 ? "llama3.1:8b" : "qwen2.5:7b", "--runs", "1"},
                             opts());
    }));
  for (auto& run : runs) EXPECT_EQ(run.get().status, 0);
  EXPECT_EQ(saved()["measurements"].size(), static_cast<std::size_t>(kWriters));
}

// What the analysing commands show once a model is measured here, and what
// --calibrated does.
TEST_F(Bench, MeasuredSpeedShownBesideEstimates) {
  ASSERT_EQ(e2e::run_vantor({"bench", "llama3.1:8b"}, opts()).status, 0);
  const std::string name = "meta-llama/Llama-3.1-8B-Instruct";

  const Json fits = json_of(e2e::run_vantor({"fit", "--json"}, opts()));
  std::size_t measured = 0;
  for (const Json& f : fits["models"]) {
    if (!f.contains("measured_tps")) continue;
    ++measured;
    EXPECT_EQ(f["name"], name);
    EXPECT_EQ(f["measured_tps"], 60.0);
    EXPECT_EQ(f["measured_prompt_tps"], 2000.0);
  }
  EXPECT_EQ(measured, 1u);
  EXPECT_FALSE(fits.contains("calibration"));

  auto info = e2e::run_vantor({"info", "llama-3.1-8b-instruct"}, opts());
  EXPECT_NE(info.out.find("  本机实测速度: ◆ 60.0 ± 20.0 tok/s (提示词 2000.0 tok/s; Ollama 0.9.1, "
                          "Q4_K_M, "),
            std::string::npos)
      << info.out;
  auto table = e2e::run_vantor({"fit"}, opts());
  EXPECT_NE(table.out.find(" ◆60.0 "), std::string::npos);
  EXPECT_NE(table.out.find("  ◆ 本机实测的生成速度 (vantor bench)，列在预估之后。\n"),
            std::string::npos);

  // Calibrated: the estimate times the one ratio of its run mode.
  const Json entry = json_of(e2e::run_vantor({"bench", "--list", "--json"}, opts()));
  const double ratio = entry["measurements"][0]["ratio"];
  const auto [plain, calibrated] = plain_and_calibrated("llama-3.1-8b-instruct", opts());
  const double base = plain["models"][0]["estimated_tps"];
  // Both figures are rounded to tenths: the base's rounding grows with the ratio.
  EXPECT_NEAR(calibrated["models"][0]["estimated_tps"].get<double>(), base * ratio,
              0.05 * (1 + ratio) + 1e-9);
  EXPECT_EQ(calibrated["models"][0]["calibration_factor"], std::round(ratio * 100) / 100);
  EXPECT_EQ(calibrated["calibration"]["factors"][0]["run_mode"], "CPU");
  EXPECT_EQ(calibrated["calibration"]["factors"][0]["models"], 1);
}

// The AGENT USAGE examples of bench run as written against the stand-ins,
// and every field its help lists is in what they print.
TEST_F(Bench, AgentUsageExamplesRun) {
  const std::string help = e2e::run_vantor({"bench", "--help"}).out;
  const auto usage = help.find("AGENT USAGE:\n");
  ASSERT_NE(usage, std::string::npos);
  std::string keys_seen;
  std::size_t examples = 0;
  for (const std::string& line : lines_of(help.substr(usage))) {
    if (line.rfind("  vantor ", 0) != 0) continue;
    std::vector<std::string> args;
    std::istringstream words(line.substr(9));
    for (std::string w; words >> w;) args.push_back(w);
    auto r = e2e::run_vantor(args, opts());
    ++examples;
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    keys_seen += r.out;
  }
  EXPECT_EQ(examples, 4u);
  const std::string fields = help.substr(help.find("JSON output fields:"));
  for (const char* key : {"model", "in_catalog", "runtime_model", "generation", "deviation",
                          "load_seconds", "measured_at", "machine", "ratio", "saved_to"}) {
    EXPECT_NE(fields.find(key), std::string::npos) << key;
    EXPECT_NE(keys_seen.find("\"" + std::string(key) + "\""), std::string::npos) << key;
  }
}

// Three models measured on two machines, one running them on its GPUs and
// one on its CPU: each machine's calibration is the median of its own
// ratios, and --calibrated scales each estimate by it. With
// VANTOR_PRINT_TABLE set the test prints the figures as a table.
FakeResponse table_answer(const FakeRequest& r, bool gpu) {
  if (r.target != "/api/generate") return ollama_answer(r);
  const Json body = Json::parse(r.body);
  if (run_of(body) == 0) return counters(1, 10'000'000, 10, 10'000'000, 1'000'000'000);
  const std::string model = body["model"];
  // Seconds for 120 tokens: 8B 1.0 / 12, 7B 0.8 / 10, 9B 1.2 / 15 (GPU / CPU).
  double seconds = model == "llama3.1:8b" ? 1.0 : model == "qwen2.5:7b" ? 0.8 : 1.2;
  if (!gpu) seconds *= model == "llama3.1:8b" ? 12.0 : model == "qwen2.5:7b" ? 12.5 : 12.5;
  return counters(120, static_cast<std::uint64_t>(seconds * 1e9), 512, 250'000'000);
}

FakeResponse table_tags(const FakeRequest& r, bool gpu) {
  if (r.target != "/api/tags") return table_answer(r, gpu);
  Json models = Json::array();
  for (const char* name : {"llama3.1:8b", "qwen2.5:7b", "gemma2:9b"})
    models.push_back({{"name", name}, {"details", {{"quantization_level", "Q4_K_M"}}}});
  return FakeResponse::json(200, Json{{"models", models}}.dump());
}

TEST_F(Bench, CalibrationPerRunModeFromThreeModels) {
  FakeHttpServer gpu_ollama{[](const FakeRequest& r) { return table_tags(r, true); }};
  FakeHttpServer cpu_ollama{[](const FakeRequest& r) { return table_tags(r, false); }};
  e2e::RunOptions gpu_machine = opts(), cpu_machine = opts();
  gpu_machine.env["OLLAMA_HOST"] = gpu_ollama.url();
  gpu_machine.path_prepend.push_back(e2e::fixtures_dir() + "/hardware/workstation");
  cpu_machine.env["OLLAMA_HOST"] = cpu_ollama.url();
  const std::string models[] = {"llama-3.1-8b-instruct", "qwen2.5-7b-instruct", "gemma-2-9b-it"};

  std::ostringstream table;
  table << "| machine | model | run mode | measured | estimated | ratio | calibrated | fit shows "
           "(best quant: estimate -> calibrated) |\n"
        << "|---|---|---|---|---|---|---|---|\n";
  for (const auto* machine : {&gpu_machine, &cpu_machine}) {
    for (const std::string& m : models)
      ASSERT_EQ(e2e::run_vantor({"bench", m, "--runs", "3"}, *machine).status, 0) << m;
    const Json listed = json_of(e2e::run_vantor({"bench", "--list", "--json"}, *machine));
    ASSERT_EQ(listed["measurements"].size(), 3u);  // the other machine's three are not here
    EXPECT_EQ(listed["other_machines"], machine == &gpu_machine ? 0 : 3);
    std::vector<double> ratios;
    for (const Json& m : listed["measurements"]) ratios.push_back(m["ratio"]);
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[1];
    EXPECT_DOUBLE_EQ(listed["calibration"]["factors"][0]["factor"].get<double>(), median);

    for (const Json& m : listed["measurements"]) {
      const std::string name = m["model"];
      const auto [plain, calibrated] = plain_and_calibrated(name, *machine);
      const Json& before = plain["models"][0];
      const Json& after = calibrated["models"][0];
      EXPECT_EQ(after["run_mode"], m["run_mode"] == "Gpu" ? "GPU" : "CPU");
      EXPECT_NEAR(after["estimated_tps"].get<double>(),
                  before["estimated_tps"].get<double>() * median, 0.05 * (1 + median) + 1e-9);
      EXPECT_EQ(after["measured_tps"], std::round(m["generation"]["mean"].get<double>() * 10) / 10);
      const double estimated = m["estimated_tps"];
      table << "| " << (machine == &gpu_machine ? "2x RTX 4090" : "CPU only") << " | " << name
            << " | " << after["run_mode"].get<std::string>() << " | "
            << m["generation"]["mean"].get<double>() << " | " << std::round(estimated * 10) / 10
            << " | " << std::round(m["ratio"].get<double>() * 1000) / 1000 << " | "
            << std::round(estimated * median * 10) / 10 << " | "
            << before["best_quant"].get<std::string>() << ": "
            << before["estimated_tps"].get<double>() << " -> "
            << after["estimated_tps"].get<double>() << " |\n";
    }
  }
  if (std::getenv("VANTOR_PRINT_TABLE")) std::cout << table.str();
}

}  // namespace
