// The analyzing commands on the built binary: fit and the classic report,
// info, diff, plan and recommend. Runs see no vendor program (an empty PATH)
// and get their GPU from --memory; with 2 TB of it every model is placed on
// the GPU, so nothing but the reported free RAM depends on this machine.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "e2e_support.hpp"

namespace {

using e2e::run_vantor;
using e2e::RunOptions;
using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

class AnalysisCommands : public ::testing::Test {
 protected:
  void SetUp() override { no_probes.env["PATH"] = empty.path; }

  // The parsed document of a --json run that must succeed quietly.
  nlohmann::ordered_json document(const Args& args) {
    auto r = run_vantor(args, no_probes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out.substr(0, 300);
    if (!nlohmann::json::accept(r.out)) return {};
    return nlohmann::ordered_json::parse(r.out);
  }

  // The same, without the one figure that moves between runs.
  nlohmann::ordered_json stable_document(const Args& args) {
    auto doc = document(args);
    if (doc.contains("system")) doc["system"].erase("available_ram_gb");
    return doc;
  }

  const nlohmann::json& catalog() {
    if (catalog_.is_null()) catalog_ = nlohmann::json::parse(run_vantor({"list", "--json"}).out);
    return catalog_;
  }

  e2e::TempDir empty;
  RunOptions no_probes;
  nlohmann::json catalog_;
};

Names names_of(const nlohmann::ordered_json& models) {
  Names names;
  for (const auto& m : models) names.push_back(m["name"].get<std::string>());
  return names;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(AnalysisCommands, FitJsonPerfectWithLimitZeroHasNoModels) {
  auto r = run_vantor({"fit", "--json", "--perfect", "-n", "0"}, no_probes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\n  \"models\": [],\n  \"system\": {\n", 0), 0u) << r.out;
  EXPECT_TRUE(nlohmann::json::accept(r.out));
}

TEST_F(AnalysisCommands, ClassicJsonIsTheFitDocument) {
  for (const Args& options : {Args{}, Args{"--perfect", "-n", "3", "--sort", "params"},
                              Args{"-n", "7", "--sort", "tps"}}) {
    Args classic = {"--memory", "2T", "--json"};
    classic.insert(classic.end(), options.begin(), options.end());
    Args fit = {"--memory", "2T", "fit", "--json"};
    fit.insert(fit.end(), options.begin(), options.end());
    auto a = stable_document(classic);
    EXPECT_EQ(a, stable_document(fit)) << options.size();
    EXPECT_FALSE(a["models"].empty());
  }
}

TEST_F(AnalysisCommands, ClassicTableHidesIncompatibleModels) {
  // No GPU: AWQ and GPTQ weights (and MLX builds) cannot run here.
  std::size_t incompatible = 0;
  for (const auto& m : catalog()) {
    std::string name = lower(m["name"]);
    bool mlx = name.find("-mlx-") != std::string::npos ||
               (name.size() >= 4 && name.compare(name.size() - 4, 4, "-mlx") == 0);
    if (mlx || m["format"] == "awq" || m["format"] == "gptq") ++incompatible;
  }
  ASSERT_GT(incompatible, 0u);
  auto r = run_vantor({"--cli", "-n", "3"}, no_probes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "(" + std::to_string(incompatible) + " 个模型被隐藏 — 不兼容当前的推理后端)\n");
  EXPECT_EQ(r.out.rfind("\n=== System Specifications ===\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("GPU: Not detected\n\n\n=== 模型兼容性分析 ===\n找到 3 个兼容的模型\n\n╭"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(
      "╯\n\n  注: tok/s 速度仅为基准预估；实际运行速度取决于推理引擎与系统负载。\n"));
}

TEST_F(AnalysisCommands, InfiniteUtilizationIsNull) {
  // A GPU of 0 GB: pre-quantized weights stay on it with nothing available.
  auto doc = document({"--memory", "0G", "fit", "--json"});
  std::size_t nulls = 0;
  for (const auto& m : doc["models"])
    if (m["utilization_pct"].is_null()) ++nulls;
  EXPECT_GT(nulls, 0u);
}

TEST_F(AnalysisCommands, RecommendPrintsJsonWithOrWithoutFlag) {
  auto plain = stable_document({"--memory", "2T", "recommend", "-n", "20"});
  EXPECT_EQ(plain, stable_document({"--memory", "2T", "recommend", "-n", "20", "--json"}));
  EXPECT_EQ(plain["models"].size(), 20u);
  EXPECT_EQ(plain.begin().key(), "models");
}

TEST_F(AnalysisCommands, RecommendFilters) {
  const Args base = {"--memory", "2T", "recommend", "-n", "10000"};
  auto with = [&](Args extra) {
    Args a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return stable_document(a);
  };
  std::set<std::string> prequantized, vision_and_tools;
  for (const auto& m : catalog()) {
    if (m["format"] == "awq" || m["format"] == "gptq") prequantized.insert(m["name"]);
    std::set<std::string> caps(m["capabilities"].begin(), m["capabilities"].end());
    if (caps.count("vision") && caps.count("tool_use")) vision_and_tools.insert(m["name"]);
  }
  auto as_set = [](const nlohmann::ordered_json& doc) {
    Names n = names_of(doc["models"]);
    return std::set<std::string>(n.begin(), n.end());
  };

  // Every model fits 2 TB, so each filter alone decides what is left.
  const auto all = with({});
  EXPECT_EQ(as_set(with({"--runtime", "vllm"})), prequantized);
  EXPECT_EQ(as_set(with({"--capability", "vision, tools"})), vision_and_tools);
  EXPECT_EQ(with({"--capability", "audio"}), all);
  EXPECT_EQ(with({"--min-fit", "excellent"}), all);

  auto vision = with({"--use-case", "vision"});
  EXPECT_FALSE(vision["models"].empty());
  for (const auto& m : vision["models"]) EXPECT_EQ(m["category"], "多模态") << m["name"];
  EXPECT_EQ(vision, with({"--use-case", "multimodal"}));

  // A 12 GB card gives every level; GOOD keeps the two best.
  auto levels = [&](Args extra) {
    Args a = {"--memory", "12G", "recommend", "-n", "10000"};
    a.insert(a.end(), extra.begin(), extra.end());
    std::set<std::string> seen;
    const auto doc = document(a);
    for (const auto& m : doc["models"]) seen.insert(m["fit_level"]);
    return seen;
  };
  EXPECT_EQ(levels({}), (std::set<std::string>{"完美", "良好", "勉强"}));
  EXPECT_EQ(levels({"--min-fit", "GOOD"}), (std::set<std::string>{"完美", "良好"}));
}

TEST_F(AnalysisCommands, DiffArgumentErrorsComeBeforeDetection) {
  e2e::TempDir dir;
  RunOptions tripwire;
  tripwire.path_prepend = {e2e::fixtures_dir() + "/tripwire"};
  tripwire.env["VANTOR_TRIPWIRE"] = dir.path + "/probes";
  struct Case {
    Args args;
    std::string err;
  };
  for (const auto& c : {
           Case{{"diff", "--limit", "1"}, "错误: 对比模式下的 --limit 至少为 2\n"},
           Case{{"diff", "gemma-2-9b-it"},
                "错误: 必须同时提供两个模型名称进行对比，或者不提供名称以自动对比排名前 N "
                "的模型\n"},
       }) {
    auto r = run_vantor(c.args, tripwire);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  std::ifstream probes(dir.path + "/probes");
  std::string ran((std::istreambuf_iterator<char>(probes)), {});
  EXPECT_TRUE(ran.empty()) << "probes ran: " << ran;
}

TEST_F(AnalysisCommands, DiffResolvesNamesOrTakesTheTop) {
  auto same =
      run_vantor({"--memory", "2T", "diff", "gemma-2-9b-it", "GOOGLE/GEMMA-2-9B-IT"}, no_probes);
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "错误: 两个输入名称解析到了相同的模型\n");

  auto doc = document({"--memory", "2T", "diff", "google/gemma-2-9b", "gemma-2-9b-it", "--json"});
  EXPECT_EQ(doc.begin().key(), "system");
  EXPECT_TRUE(doc["system"].contains("total_gpu_vram_gb"));
  ASSERT_EQ(doc["models"].size(), 2u);
  EXPECT_EQ(doc["models"][0]["model"]["name"], "google/gemma-2-9b");
  EXPECT_EQ(doc["models"][1]["model"]["name"], "google/gemma-2-9b-it");

  auto top = run_vantor({"--memory", "2T", "diff", "--sort", "ctx", "-n", "3"}, no_probes);
  EXPECT_EQ(top.status, 0) << top.err;
  EXPECT_NE(top.out.find("\n=== 模型对比分析 ===\n正在对比 3 个模型 (按 上下文 排序)\n\n指标"),
            std::string::npos)
      << top.out;
}

// One model shows its report; a full name, or a full name after the maker's
// prefix, shows its model even when longer names contain it; no match or
// several end with status 1, and a JSON run leaves stdout empty.
TEST_F(AnalysisCommands, InfoFindsOneModelOrFails) {
  Names matches;
  for (const auto& m : catalog()) {
    std::string text =
        lower(m["name"]) + "\n" + lower(m["provider"]) + "\n" + lower(m["parameter_count"]);
    if (text.find("gemma-2-9") != std::string::npos) matches.push_back(m["name"]);
  }
  ASSERT_EQ(matches.size(), 2u);
  std::string several = "找到多个模型。请提供更具体的名称:\n";
  for (const auto& n : matches) several += "  - " + n + "\n";
  const std::string none = "未找到匹配 'zzzz' 的模型\n";
  struct Case {
    Args args;
    int status;
    std::string out;
    std::string err;
  };
  for (const auto& c : {
           Case{{"info", "gemma-2-9"}, 1, "\n" + several, ""},
           Case{{"info", "gemma-2-9", "--json"}, 1, "", several},
           Case{{"info", "zzzz"}, 1, "\n" + none, ""},
           Case{{"info", "zzzz", "--json"}, 1, "", none},
       }) {
    auto r = run_vantor(c.args, no_probes);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(names_of(document({"info", "gemma-2-9b-it", "--json"})["models"]),
            Names{"google/gemma-2-9b-it"});
  // The whole name after the maker's prefix names its model among longer ones.
  EXPECT_EQ(names_of(document({"info", "gemma-2-9b", "--json"})["models"]),
            Names{"google/gemma-2-9b"});

  // Six names contain this one; typed in full (in any case) it means itself.
  std::size_t containing = 0;
  for (const auto& m : catalog())
    containing += lower(m["name"]).find("qwen/qwen2.5-7b") != std::string::npos;
  ASSERT_GT(containing, 1u);
  EXPECT_EQ(names_of(document({"info", "QWEN/Qwen2.5-7B", "--json"})["models"]),
            Names{"Qwen/Qwen2.5-7B"});
  auto text = run_vantor({"info", "Qwen/Qwen2.5-7B"}, no_probes);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out.rfind("\n=== Qwen/Qwen2.5-7B ===\n", 0), 0u) << text.out;
}

// diff finds a model the fit filter hides. With 2 TB every model fits, so the
// "tight" filter keeps none of them.
// The README's selectors name models that longer names contain as well
// ("meta-llama/Llama-3.1-8B" and its Instruct build): typed as the name after
// the maker's prefix, they name that model in info, diff and plan alike.
TEST_F(AnalysisCommands, NamesAfterTheMakerPickTheirModel) {
  EXPECT_EQ(names_of(document({"info", "llama-3.1-8b", "--json"})["models"]),
            Names{"meta-llama/Llama-3.1-8B"});
  auto diff = document({"diff", "llama-3.1-8b", "qwen2.5-7b", "--json"});
  ASSERT_EQ(diff["models"].size(), 2u);
  EXPECT_EQ(diff["models"][0]["model"]["name"], "meta-llama/Llama-3.1-8B");
  EXPECT_EQ(diff["models"][1]["model"]["name"], "Qwen/Qwen2.5-7B");
  EXPECT_EQ(document({"plan", "llama-3.1-70b", "--context", "8192", "--json"})["model_name"],
            "meta-llama/Llama-3.1-70B");
}

TEST_F(AnalysisCommands, DiffComparesModelsTheFilterHides) {
  auto doc = document(
      {"--memory", "2T", "diff", "gemma-2-9b-it", "Qwen/Qwen2.5-7B", "--fit", "tight", "--json"});
  ASSERT_EQ(doc["models"].size(), 2u);
  EXPECT_EQ(doc["models"][0]["model"]["name"], "google/gemma-2-9b-it");
  EXPECT_EQ(doc["models"][1]["model"]["name"], "Qwen/Qwen2.5-7B");
  EXPECT_EQ(doc["models"][0]["fit_level"], "Perfect");
}

TEST_F(AnalysisCommands, PlanErrorsAndDocument) {
  Names phi3;
  for (const auto& m : catalog())
    if (lower(m["name"]).find("phi-3") != std::string::npos && phi3.size() < 10)
      phi3.push_back(m["name"]);
  ASSERT_EQ(phi3.size(), 10u);
  std::string listed;
  for (const auto& n : phi3) listed += (listed.empty() ? "" : ", ") + n;

  struct Case {
    Args args;
    std::string err;
  };
  for (const auto& c : {
           Case{{"plan", "gemma-2-9b-it", "--context", "0"},
                "Error: --context must be greater than 0\n"},
           Case{{"plan", "gemma-2-9b-it", "--context", "4096", "--target-tps", "0"},
                "Error: --target-tps must be greater than 0\n"},
           Case{{"plan", "gemma-2-9b-it", "--context", "4096", "--quant", "IQ4_XS"},
                "Error: Unsupported quantization 'IQ4_XS'.\n"},
           Case{{"plan", "phi-3", "--context", "4096"},
                "Error: Model selector 'phi-3' is ambiguous. Matches: " + listed + "\n"},
       }) {
    auto r = run_vantor(c.args, no_probes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  auto plan = document({"plan", "gemma-2-9b-it", "--context", "8192", "--json"});
  Names keys;
  for (const auto& [k, v] : plan.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"estimate_notice", "model_name", "provider", "context", "quantization",
                         "target_tps", "minimum", "recommended", "run_paths", "current",
                         "upgrade_deltas"}));
  EXPECT_EQ(plan["model_name"], "google/gemma-2-9b-it");

  auto text = run_vantor({"plan", "gemma-2-9b-it", "--context", "8192"}, no_probes);
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(
      text.out.find("GPU: Not detected\n\n\n=== 硬件规划预估 ===\n模型: google/gemma-2-9b-it\n"),
      std::string::npos)
      << text.out;
}

// --exact over the whole catalog on the fake two-RTX-4090 workstation, at
// the models' own contexts and at 131072 tokens: it runs quietly, every model
// says what its memory rests on, and every exact one (the models with
// architecture fields) has a longest fitting context within its own.
TEST_F(AnalysisCommands, ExactOverTheWholeCatalogOnTheWorkstation) {
  RunOptions workstation;
  workstation.path_prepend = {e2e::fixtures_dir() + "/hardware/workstation"};
  for (const Args& global : {Args{}, Args{"--max-context", "131072"}}) {
    Args args = global;
    args.insert(args.end(), {"fit", "--exact", "--json"});
    auto r = run_vantor(args, workstation);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto models = nlohmann::json::parse(r.out)["models"];
    std::size_t exact = 0;
    for (const auto& m : models) {
      SCOPED_TRACE(m["name"].get<std::string>());
      ASSERT_TRUE(m.contains("memory_basis"));
      if (m["memory_basis"] == "estimate") {
        EXPECT_TRUE(m["max_fitting_context"].is_null());
        continue;
      }
      ASSERT_EQ(m["memory_basis"], "exact");
      ++exact;
      ASSERT_TRUE(m["max_fitting_context"].is_number_unsigned());
      EXPECT_LE(m["max_fitting_context"].get<std::uint64_t>(),
                m["context_length"].get<std::uint64_t>());
      ASSERT_TRUE(m["memory_required_gb"].is_number());
      EXPECT_GT(m["memory_required_gb"].get<double>(), 0.0);
    }
    EXPECT_GT(exact, 0u);
  }
}

}  // namespace
