/*
 * Runs the fit, info, diff, plan and recommend flows in process and checks their exit status,
 * stdout and stderr. Each test wraps a call in `capture`, feeding it `AnalysisSources` that return
 * a made-up machine and a short catalog, so results do not depend on the host. Text output is
 * compared with exact strings or prefixes, and JSON output is parsed and read by key. The
 * recommend filter is also tested directly on hand-written results, and one test walks the catalog
 * that ships with the program. The expected names and counts lean on the contents and order of
 * `small_catalog`.
 */
#include "main/analysis_commands.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

#include "display/style.hpp"
#include "display/system_report.hpp"
#include "fit_fixtures.hpp"
#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"

namespace vantor {
namespace {

using testkit::dense_model;
using testkit::gpu_machine;

// What a flow printed and returned.
struct FlowRun {
  // Starts at a value that no test expects from a flow, so a result that was never filled in
  // cannot pass as 0 or 1.
  int status = -1;
  std::string out;
  std::string err;
};

// Takes any callable that returns a status. GoogleTest allows one capturer per stream at a time,
// so calls must not be nested, and a flow that throws would leave both captures open for the next
// test. A failure recorded inside the flow still counts, but its message lands in `out` rather
// than on the console.
template <typename Flow>
FlowRun capture(Flow flow) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  FlowRun r;
  r.status = flow();
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

// A 24 GB CUDA card beside 64 GB of RAM.
SystemProfile workstation() { return gpu_machine("NVIDIA GeForce RTX 4090", 24.0); }

// Takes the model by value, so the change stays in the copy that is returned.
CatalogModel with_format(CatalogModel m, ModelFormat f) {
  m.format = f;
  return m;
}

// Params sort makes the order independent of scoring: largest first, too-tight last.
std::vector<CatalogModel> small_catalog() {
  // The order matters to callers: one test erases index 3, the MLX build, and the plan test
  // expects an ambiguity message that lists the names in this order.
  return {
      dense_model("acme/Small-1B", 1.0),
      dense_model("acme/Huge-400B", 400.0),  // fits nowhere
      dense_model("acme/Mid-7B-Instruct", 7.0),
      dense_model("acme/Mid-7B-Instruct-MLX-4bit", 7.0, "mlx-4bit"),  // hidden off Apple
      with_format(dense_model("acme/Vision-8B-AWQ", 8.0, "AWQ-4bit"), ModelFormat::Awq),
  };
}

// Both lambdas capture by value, so the sources stay valid after this function returns and each
// call hands out a fresh copy. One set can therefore serve several flows.
AnalysisSources fixed(SystemProfile system, std::vector<CatalogModel> catalog = small_catalog()) {
  return {[system] { return system; }, [catalog] { return catalog; }};
}

// Sources for flows that must fail before looking at the machine.
AnalysisSources must_not_detect() {
  // ADD_FAILURE records the failure without returning, which lets the lambda still hand back a
  // profile as its type demands. Only detection is guarded; a flow may load the catalog before it
  // fails.
  return {[] {
            ADD_FAILURE() << "detection ran";
            return SystemProfile{};
          },
          [] { return small_catalog(); }};
}

// Model names in the rows of a box table, top to bottom.
std::vector<std::string> table_names(const std::string& text) {
  // Reads the second cell of each line that starts with a bar. The first such line is the header
  // and is skipped.
  std::vector<std::string> names;
  std::size_t pos = 0;
  bool header = true;
  while ((pos = text.find("\n│ ", pos)) != std::string::npos) {
    // The bar is three bytes in UTF-8. With the newline at `pos`, the row's first bar fills bytes
    // pos+1 to pos+3, so a search from pos+3 starts inside it and finds the second bar instead.
    // The name begins after that bar and its space.
    std::size_t start = text.find("│ ", pos + 3) + std::string("│ ").size();
    std::size_t end = text.find(" │", start);
    if (!header) {
      std::string cell = text.substr(start, end - start);
      // Drops the padding on the right. For a blank cell find_last_not_of gives npos, and npos + 1
      // wraps to 0, which yields an empty name.
      names.push_back(cell.substr(0, cell.find_last_not_of(' ') + 1));
    }
    header = false;
    pos = end;
  }
  return names;
}

// Accepts two shapes of entry: one that nests its name in a "model" object, and one that holds it
// directly under `key`. The document's order is kept, so callers can check ranking as well as
// membership.
std::vector<std::string> json_names(const nlohmann::json& models, const char* key = "name") {
  std::vector<std::string> names;
  for (const auto& m : models)
    names.push_back(m.contains("model") ? m["model"]["name"].get<std::string>()
                                        : m[key].get<std::string>());
  return names;
}

// Colors are switched off before each test because the expected strings hold no escape codes and
// are compared byte by byte.
class Flows : public ::testing::Test {
 protected:
  void SetUp() override { set_colors_enabled(false); }
};

using Names = std::vector<std::string>;

TEST_F(Flows, FitReportTableFollowsSystemReport) {
  struct Case {
    FitArgs args;
    Names names;
  };
  // By size this is 8, 7 and 1 billion parameters, then the 400B model last because it does not
  // fit. The MLX build is absent since the machine has a CUDA card.
  const Names all = {"acme/Vision-8B-AWQ", "acme/Mid-7B-Instruct", "acme/Small-1B",
                     "acme/Huge-400B"};
  // The first case lists everything, the second drops the model that does not fit, and the third
  // keeps the top two. The number in the heading follows the rows shown (4, 3, 2), while the
  // hidden count on stderr stays 1 throughout.
  for (const auto& c : {
           Case{{false, std::nullopt, SortColumn::Params}, all},
           Case{{true, std::nullopt, SortColumn::Params}, Names(all.begin(), all.end() - 1)},
           Case{{false, 2, SortColumn::Params}, Names(all.begin(), all.begin() + 2)},
       }) {
    FlowRun r = capture([&] { return run_fit_report(fixed(workstation()), c.args, false, {}); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "(1 个模型被隐藏 — 不兼容当前的推理后端)\n");
    const std::string system = format_system_report(workstation());
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // system report is formatted afresh for an equal machine, so rewording it does not break this
    // test.
    ASSERT_EQ(r.out.rfind(system, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(system + "\n=== 模型兼容性分析 ===\n找到 " +
                         std::to_string(c.names.size()) + " 个兼容的模型\n\n╭"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(table_names(r.out), c.names);
  }
}

TEST_F(Flows, FitReportLimitZeroAndNothingHidden) {
  // A limit of 0 leaves no rows, and the flow prints the "nothing found" line in place of a table.
  // The hidden-models note still appears, as it does not depend on the limit.
  FlowRun r = capture([] {
    return run_fit_report(fixed(workstation()), {false, 0, SortColumn::Score}, false, {});
  });
  EXPECT_EQ(r.out, format_system_report(workstation()) + "\n未找到兼容您系统的模型。\n");
  EXPECT_EQ(r.err, "(1 个模型被隐藏 — 不兼容当前的推理后端)\n");

  // Without a GPU both the MLX build and the AWQ weights are hidden; with
  // nothing incompatible there is no line at all.
  r = capture([] {
    return run_fit_report(fixed(testkit::cpu_machine()), {false, 1, SortColumn::Score}, false, {});
  });
  EXPECT_EQ(r.err, "(2 个模型被隐藏 — 不兼容当前的推理后端)\n");
  std::vector<CatalogModel> compatible = small_catalog();
  // Index 3 of `small_catalog` is the MLX build, the one model hidden on this machine.
  compatible.erase(compatible.begin() + 3);
  r = capture([&] {
    return run_fit_report(fixed(workstation(), compatible), {false, 1, SortColumn::Score}, false,
                          {});
  });
  EXPECT_EQ(r.err, "");
}

TEST_F(Flows, FitReportJson) {
  FlowRun r = capture([] {
    return run_fit_report(fixed(workstation()), {false, std::nullopt, SortColumn::Params}, true,
                          2048);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  // no hidden-models line, no system report
  // accept() fails on anything before or after the document, so stray text on stdout is caught
  // here.
  ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  // ordered_json keeps the keys as they were written, so begin() is the first key printed. Plain
  // nlohmann::json sorts its keys and could not show that.
  auto doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(doc.begin().key(), "models");
  EXPECT_EQ(json_names(doc["models"]), (Names{"acme/Vision-8B-AWQ", "acme/Mid-7B-Instruct",
                                              "acme/Small-1B", "acme/Huge-400B"}));
  EXPECT_EQ(doc["system"]["gpu_name"], "NVIDIA GeForce RTX 4090");
  // The cap reaches the analysis.
  EXPECT_EQ(doc["models"][1]["notes"][0], "Context capped for estimation: 4096 -> 2048 tokens");
}

TEST_F(Flows, InfoOneSeveralOrNoMatch) {
  struct Case {
    const char* text;
    bool json;
    int status;
    std::string out;  // the whole of stdout, or its start when `report`
    std::string err;
    bool report = false;
  };
  const std::string several =
      "找到多个模型。请提供更具体的名称:\n  - acme/Mid-7B-Instruct\n"
      "  - acme/Mid-7B-Instruct-MLX-4bit\n";
  const std::string none = "未找到匹配 'Nothing Here' 的模型\n";
  // "mid-7b" is only a part of two names, so it is ambiguous, while "mid-7b-instruct" is all of
  // one name after the prefix and picks that model although the MLX name contains it too. Both
  // failures return 1; the message goes to stdout after a blank line in text mode, and to stderr
  // without one under JSON.
  for (const auto& c : {
           Case{"small", false, 0, "\n=== acme/Small-1B ===\n\n提供商: Test\n", "", true},
           // Analyzed without the compatibility test: an MLX build on a CUDA machine.
           Case{"instruct-mlx", false, 0, "\n=== acme/Mid-7B-Instruct-MLX-4bit ===\n\n", "", true},
           // A full name, in any case, wins over the longer name that contains it.
           Case{"ACME/MID-7B-INSTRUCT", false, 0, "\n=== acme/Mid-7B-Instruct ===\n\n", "", true},
           // So does the whole name after the maker's prefix.
           Case{"mid-7b-instruct", false, 0, "\n=== acme/Mid-7B-Instruct ===\n\n", "", true},
           Case{"mid-7b", false, 1, "\n" + several, ""},
           Case{"Nothing Here", false, 1, "\n" + none, ""},
           // With --json stdout holds JSON or nothing.
           Case{"mid-7b", true, 1, "", several},
           Case{"Nothing Here", true, 1, "", none},
       }) {
    FlowRun r = capture([&] { return run_info(fixed(workstation()), c.text, c.json, {}); });
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.err, c.err) << c.text;
    if (c.report)
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    else
      EXPECT_EQ(r.out, c.out) << c.text;
  }

  FlowRun r = capture([] { return run_info(fixed(workstation()), "Small-1B", true, 1024); });
  ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(json_names(doc["models"]), Names{"acme/Small-1B"});
  EXPECT_EQ(doc["models"][0]["notes"][0], "Context capped for estimation: 4096 -> 1024 tokens");
}

// Many shipped names are contained in longer ones ("Qwen/Qwen2.5-7B" in its
// Instruct, AWQ and GPTQ builds); typed in full, each shows its own model.
TEST_F(Flows, InfoShowsEveryShippedModelByItsName) {
  const std::vector<CatalogModel> catalog = load_catalog().value();
  std::size_t contained = 0;
  for (const auto& m : catalog) {
    // Adds 1 when the name also matches another model. The check after the loop needs at least one
    // such name; without it the test could pass while never meeting the case it is for.
    contained += find_models(catalog, m.name).size() > 1;
    FlowRun r = capture([&] { return run_info(fixed(workstation(), catalog), m.name, true, {}); });
    // Stops at the first failure, because a failed JSON lookup leaves stdout empty and parsing
    // that would throw.
    ASSERT_EQ(r.status, 0) << m.name << ": " << r.err;
    EXPECT_EQ(json_names(nlohmann::json::parse(r.out)["models"]), Names{m.name});
  }
  EXPECT_GT(contained, 0u);
}

// Each case brings its own sources, which fixes when the error must come: a bad limit or a single
// name is refused before the machine is detected, while the other errors need the catalog and so
// get a real profile.
TEST_F(Flows, DiffErrors) {
  struct Case {
    DiffArgs args;
    AnalysisSources sources;
    std::string err;
  };
  DiffArgs one_name;
  one_name.model_a = "small";
  DiffArgs limit_one;
  limit_one.limit = 1;
  DiffArgs same;
  // A fragment and a full name, both in a different case from the catalog, lead to the one model
  // acme/Small-1B. The check must therefore compare what the names resolve to, not the text typed.
  same.model_a = "SMALL";
  same.model_b = "acme/small-1b";
  DiffArgs unknown;
  unknown.model_a = "small";
  unknown.model_b = "nothing";
  DiffArgs blank;
  blank.model_a = "  ";
  blank.model_b = "small";
  DiffArgs too_tight_only;  // a filtered list of one
  too_tight_only.fit = FitFilter::TooTight;
  DiffArgs ambiguous;
  ambiguous.model_a = "mid";
  ambiguous.model_b = "small";
  ambiguous.fit = FitFilter::All;
  for (const auto& c : std::vector<Case>{
           {limit_one, must_not_detect(), "错误: 对比模式下的 --limit 至少为 2\n"},
           {one_name, must_not_detect(),
            "错误: 必须同时提供两个模型名称进行对比，或者不提供名称以自动对比排名前 N 的模型\n"},
           {same, fixed(workstation()), "错误: 两个输入名称解析到了相同的模型\n"},
           {unknown, fixed(workstation()), "Error: 未找到匹配 'nothing' 的模型\n"},
           {blank, fixed(workstation()), "Error: Model selector cannot be empty\n"},
           {too_tight_only, fixed(workstation()),
            "错误: 过滤后的可用模型少于2个，无法进行对比。\n"},
           // The MLX build is hidden on CUDA, so "mid" is unique here.
           {ambiguous, fixed(testkit::apple_machine()),
            "Error: 找到多个匹配 'mid' 的模型。请提供更具体的名称:\n"},
       }) {
    FlowRun r = capture([&] { return run_diff(c.sources, c.args, false, {}); });
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    // Only the start is compared, since the expected text for the ambiguous case stops at the
    // colon and does not spell out the matches.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}

TEST_F(Flows, DiffComparesNamedOrTopModels) {
  DiffArgs named;
  named.model_a = "small";
  named.model_b = "MID";
  named.sort = SortColumn::Tps;
  FlowRun r = capture([&] { return run_diff(fixed(workstation()), named, false, {}); });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string system = format_system_report(workstation());
  ASSERT_EQ(r.out.rfind(system, 0), 0u) << r.out;
  // Padding counts display columns, not bytes: the two Chinese characters take four columns, and 4
  // + 18 = 22. The first model's column is 17 + 17 = 34 wide and the last is 24 + 8 = 32.
  const std::string header = "指标" + std::string(18, ' ') + "M1: acme/Small-1B" +
                             std::string(17, ' ') + "M2: acme/Mid-7B-Instruct" +
                             std::string(8, ' ') + "\n";
  EXPECT_NE(
      r.out.find(system + "\n=== 模型对比分析 ===\n正在对比 2 个模型 (按 tok/s 排序)\n\n" + header),
      std::string::npos)
      << r.out;

  // Without names: the top `limit` of the filtered ranking, here by size.
  DiffArgs top;
  top.sort = SortColumn::Params;
  top.limit = 3;
  r = capture([&] { return run_diff(fixed(workstation()), top, true, {}); });
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  auto doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(doc.begin().key(), "system");
  EXPECT_EQ(json_names(doc["models"]),
            (Names{"acme/Vision-8B-AWQ", "acme/Mid-7B-Instruct", "acme/Small-1B"}));

  // A limit above the number of candidates is no error; the diff takes the 3 that are left.
  top.limit = 10;  // runnable only: the 400B model is filtered out
  r = capture([&] { return run_diff(fixed(workstation()), top, true, {}); });
  EXPECT_EQ(nlohmann::json::parse(r.out)["models"].size(), 3u);
}

// Names are looked up among the models the filter kept, then among all the
// analyzed ones; a full name finds its model wherever it is.
TEST_F(Flows, DiffFindsModelsTheFilterHides) {
  const std::vector<CatalogModel> catalog = {
      dense_model("acme/Wide", 300.0),     // too tight on 24 GB
      dense_model("acme/Wide-Lite", 1.0),  // runnable, and its name contains the other
      dense_model("acme/Small-1B", 1.0),
  };
  struct Case {
    const char* a;
    const char* b;
    FitFilter fit;
    Names compared;
  };
  // In the second case the filter keeps Wide-Lite but not Wide, so "wide" settles on Wide-Lite
  // before the hidden models are searched. In the third only Wide is kept and neither name matches
  // it, so both come from the full list. The second and third cases compare the same pair in
  // opposite orders, which shows that the result follows the arguments and not a ranking.
  for (const auto& c : {
           Case{"small", "acme/wide", FitFilter::Runnable, {"acme/Small-1B", "acme/Wide"}},
           Case{"small", "wide", FitFilter::Runnable, {"acme/Small-1B", "acme/Wide-Lite"}},
           Case{"wide-lite", "small", FitFilter::TooTight, {"acme/Wide-Lite", "acme/Small-1B"}},
           Case{"ACME/WIDE", "lite", FitFilter::All, {"acme/Wide", "acme/Wide-Lite"}},
       }) {
    DiffArgs args;
    args.model_a = c.a;
    args.model_b = c.b;
    args.fit = c.fit;
    FlowRun r = capture([&] { return run_diff(fixed(workstation(), catalog), args, true, {}); });
    EXPECT_EQ(r.status, 0) << c.a << " " << c.b << ": " << r.err;
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    EXPECT_EQ(json_names(nlohmann::json::parse(r.out)["models"]), c.compared) << c.a << " " << c.b;
  }
}

TEST_F(Flows, PlanErrorsAndReports) {
  struct Case {
    PlanArgs args;
    std::string err;
  };
  // The braces fill `PlanArgs` in order: selector, context, quantization, target speed. Messages
  // are compared whole. The "acme" case matches all five models, including the MLX build, so plan
  // does not hide models that the machine's backend cannot run.
  for (const auto& c : std::vector<Case>{
           {{"small", 0}, "Error: --context must be greater than 0\n"},
           {{"small", 4096, std::nullopt, 0.0}, "Error: --target-tps must be greater than 0\n"},
           {{"small", 4096, "IQ4_XS"}, "Error: Unsupported quantization 'IQ4_XS'.\n"},
           {{"acme", 4096},
            "Error: Model selector 'acme' is ambiguous. Matches: acme/Small-1B, acme/Huge-400B, "
            "acme/Mid-7B-Instruct, acme/Mid-7B-Instruct-MLX-4bit, acme/Vision-8B-AWQ\n"},
           {{"nothing", 4096}, "Error: No model found matching 'nothing'.\n"},
           {{"   ", 4096}, "Error: Model selector cannot be empty\n"},
       }) {
    FlowRun r = capture([&] { return run_plan(fixed(workstation()), c.args, false); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  // An ambiguity names the first ten matches.
  std::vector<CatalogModel> family;
  // Twelve models, numbered 0 to 11, all match "family". The expected message ends at Family-9, so
  // the last two are left out with no sign that the list was cut.
  for (int i = 0; i < 12; ++i) family.push_back(dense_model(fmt::format("fam/Family-{}", i), 1.0));
  FlowRun many = capture([&] {
    return run_plan(fixed(workstation(), family), {"family", 4096}, false);
  });
  EXPECT_EQ(many.err,
            "Error: Model selector 'family' is ambiguous. Matches: fam/Family-0, fam/Family-1, "
            "fam/Family-2, fam/Family-3, fam/Family-4, fam/Family-5, fam/Family-6, fam/Family-7, "
            "fam/Family-8, fam/Family-9\n");

  // A selector that is the whole name after the maker's prefix names that
  // model, though a longer name contains it too.
  FlowRun named = capture([] {
    return run_plan(fixed(workstation()), {"MID-7B-INSTRUCT", 4096}, true);
  });
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(nlohmann::json::parse(named.out)["model_name"], "acme/Mid-7B-Instruct");

  // No quantization is given here, and the report names Q4_K_M. The comparison ends at the notes
  // label, which leaves the wording of the note free.
  FlowRun r = capture([] { return run_plan(fixed(workstation()), {"small", 4096}, false); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out.rfind(format_system_report(workstation()) +
                      "\n=== 硬件规划预估 ===\n模型: acme/Small-1B\n提供商: Test\n上下文: 4096\n"
                      "量化: Q4_K_M\n备注: ",
                  0),
      0u)
      << r.out;

  // The quantization is given in lower case and comes back in the catalog's spelling, Q8_0.
  r = capture([] { return run_plan(fixed(workstation()), {"small", 4096, "q8_0", 30.0}, true); });
  ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  auto plan = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(plan.begin().key(), "estimate_notice");
  EXPECT_EQ(plan["quantization"], "Q8_0");
  EXPECT_EQ(plan["target_tps"], 30.0);
  EXPECT_EQ(plan["run_paths"].size(), 3u);
}

// Results written out by hand: what recommend's filters look at.
FitResult result(const char* name, FitLevel level, InferenceRuntime runtime, UseCase use_case,
                 std::vector<Capability> caps) {
  FitResult r;
  // `r.model` is dereferenced long after this function has returned, so the temporary goes through
  // `kept` first. Only the name and capabilities are set; the rest of the model stays at its
  // defaults.
  r.model = testkit::kept(CatalogModel{.name = name, .capabilities = std::move(caps)});
  r.fit_level = level;
  r.runtime = runtime;
  r.use_case = use_case;
  return r;
}

TEST(RecommendFilter, EachFilterAsTheOptionsSay) {
  using F = FitLevel;
  using R = InferenceRuntime;
  const std::vector<FitResult> results = {
      result("a/perfect-general", F::Perfect, R::LlamaCpp, UseCase::General, {}),
      result("a/good-chat-tools", F::Good, R::LlamaCpp, UseCase::Chat, {Capability::ToolUse}),
      result("a/marginal-vision-awq", F::Marginal, R::Vllm, UseCase::Multimodal,
             {Capability::Vision, Capability::ToolUse}),
      result("a/tight-coder", F::TooTight, R::LlamaCpp, UseCase::Coding, {}),
      result("a/Vision-3B-MLX-4bit", F::Perfect, R::Mlx, UseCase::Multimodal, {Capability::Vision}),
  };
  // What remains off Apple with no option set: the too-tight coder and the MLX build are gone.
  // Cases with an unknown option value expect this same list.
  const Names runnable = {"a/perfect-general", "a/good-chat-tools", "a/marginal-vision-awq"};
  struct Case {
    const char* label;
    RecommendArgs args;
    bool apple;
    Names kept;
  };
  // Applies one change to default arguments, so each case below states only the option it tests.
  auto args = [](auto set) {
    RecommendArgs a;
    set(a);
    return a;
  };
  // Values are matched without regard to case. `min_fit` is a floor, so "GOOD" keeps Perfect and
  // Good. Unknown values ("excellent", "poetry", "audio") narrow nothing and raise no error. A
  // capability list requires every entry: "vision, tools" drops the chat model, which has tools
  // but no vision. Spaces around an entry are ignored, "Tool-Use" equals "tool_use", and
  // "function_calling" means the same capability.
  const std::vector<Case> cases = {
      {"defaults", {}, false, runnable},
      {"GOOD",
       args([](auto& a) { a.min_fit = "GOOD"; }),
       false,
       {"a/perfect-general", "a/good-chat-tools"}},
      {"perfect", args([](auto& a) { a.min_fit = "perfect"; }), false, {"a/perfect-general"}},
      {"excellent", args([](auto& a) { a.min_fit = "excellent"; }), false, runnable},
      {"vllm", args([](auto& a) { a.runtime = "vllm"; }), false, {"a/marginal-vision-awq"}},
      {"mlx off Apple", args([](auto& a) { a.runtime = "mlx"; }), false, {}},
      {"mlx on Apple", args([](auto& a) { a.runtime = "MLX"; }), true, {"a/Vision-3B-MLX-4bit"}},
      {"Apple keeps MLX builds",
       {},
       true,
       {"a/perfect-general", "a/good-chat-tools", "a/marginal-vision-awq", "a/Vision-3B-MLX-4bit"}},
      {"llama.cpp",
       args([](auto& a) { a.runtime = "llama.cpp"; }),
       false,
       {"a/perfect-general", "a/good-chat-tools"}},
      {"llama_cpp",
       args([](auto& a) { a.runtime = "llama_cpp"; }),
       false,
       {"a/perfect-general", "a/good-chat-tools"}},
      {"vision use case",
       args([](auto& a) { a.use_case = "Vision"; }),
       false,
       {"a/marginal-vision-awq"}},
      {"chat", args([](auto& a) { a.use_case = "chat"; }), false, {"a/good-chat-tools"}},
      {"unknown use case", args([](auto& a) { a.use_case = "poetry"; }), false, runnable},
      {"vision, tools",
       args([](auto& a) { a.capability = "vision, tools"; }),
       false,
       {"a/marginal-vision-awq"}},
      {"tool_use",
       args([](auto& a) { a.capability = " Tool-Use "; }),
       false,
       {"a/good-chat-tools", "a/marginal-vision-awq"}},
      {"function_calling",
       args([](auto& a) { a.capability = "function_calling"; }),
       false,
       {"a/good-chat-tools", "a/marginal-vision-awq"}},
      {"audio", args([](auto& a) { a.capability = "audio"; }), false, runnable},
  };
  const SystemProfile cuda = workstation();
  const SystemProfile apple = testkit::apple_machine();
  for (const auto& c : cases) {
    Names kept;
    // recommend lists the runnable models and narrows them with its filter.
    const ModelFilter filter = recommend_model_filter(c.args);
    // `is_listed` sees the model and the machine but not the result's runtime, so the MLX entry
    // must be recognized from the model itself. Names are pushed in the order of `results`;
    // nothing is sorted here.
    for (const auto& r : results)
      if (is_listed(*r.model, c.apple ? apple : cuda, Listing::Runnable) && filter_keeps(filter, r))
        kept.push_back(r.model->name);
    EXPECT_EQ(kept, c.kept) << c.label;
  }
}

TEST_F(Flows, RecommendRanksByScoreAndLimits) {
  RecommendArgs args;
  args.limit = 2;
  FlowRun r = capture([&] { return run_recommend(fixed(workstation()), args, {}); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  auto models = nlohmann::json::parse(r.out)["models"];
  ASSERT_EQ(models.size(), 2u);
  // Equal scores are allowed, so a tie between the two models does not fail the test.
  EXPECT_GE(models[0]["score"].get<double>(), models[1]["score"].get<double>());

  args.limit = 10;
  r = capture([&] { return run_recommend(fixed(workstation()), args, {}); });
  // Too tight and MLX builds never appear off Apple.
  EXPECT_EQ(nlohmann::json::parse(r.out)["models"].size(), 3u);
}

// A catalog of one model whose architecture is known (Llama 3.1 8B's
// attention) beside one whose is not.
std::vector<CatalogModel> architecture_catalog() {
  CatalogModel known = dense_model("acme/Known-8B", 8.0, "Q4_K_M", 131072);
  // These three fields are what sets this model apart from the unknown one. Keys and values for 32
  // layers of 8 heads of 128 at 2 bytes each take 2 * 32 * 8 * 128 * 2 = 131072 bytes per token,
  // so 131072 tokens need 16 GB and 8192 tokens need 1 GB.
  known.num_layers = 32;
  known.num_kv_heads = 8;
  known.head_dim = 128;
  return {known, dense_model("acme/Unknown-7B", 7.0, "Q4_K_M", 32768)};
}

// --exact: every flow rests the known model on exact figures and says so;
// the JSON documents keep every key and add only memory_basis and
// max_fitting_context; the reports mark the exact memory and explain it.
TEST_F(Flows, ExactFiguresInEveryFlow) {
  const AnalysisSources sources = fixed(workstation(), architecture_catalog());
  const AnalysisAsk exact{.exact = true};
  auto keys = [](const nlohmann::json& o) {
    std::set<std::string> k;
    for (const auto& [key, v] : o.items()) k.insert(key);
    return k;
  };
  // Returns a copy of the matching entry, or null when the name is missing, so the checks that
  // follow fail rather than read another model.
  auto by_name = [](const nlohmann::json& models, std::string_view name) {
    for (const auto& m : models)
      if (m["name"] == name) return m;
    return nlohmann::json();
  };

  const FitArgs all{false, std::nullopt, SortColumn::Params};
  FlowRun plain = capture([&] { return run_fit_report(sources, all, true, {}); });
  FlowRun ran = capture([&] { return run_fit_report(sources, all, true, {}, exact); });
  ASSERT_EQ(ran.status, 0);
  const auto before = nlohmann::json::parse(plain.out)["models"];
  const auto after = nlohmann::json::parse(ran.out)["models"];
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Comparing whole sets catches a lost key as well as an unexpected one.
    std::set<std::string> want = keys(before[i]);
    want.insert({"memory_basis", "max_fitting_context"});
    EXPECT_EQ(keys(after[i]), want);
  }
  const auto known = by_name(after, "acme/Known-8B");
  EXPECT_EQ(known["memory_basis"], "exact");
  EXPECT_GT(known["max_fitting_context"].get<std::uint64_t>(), 0u);
  // The f16 cache of 131072 tokens alone is 16 GB: more than the estimate's 9.
  EXPECT_GT(known["memory_required_gb"].get<double>(),
            by_name(before, "acme/Known-8B")["memory_required_gb"].get<double>());
  const auto unknown = by_name(after, "acme/Unknown-7B");
  EXPECT_EQ(unknown["memory_basis"], "estimate");
  // The key is present but null: without the architecture there is no exact limit to report, and
  // readers still find the same keys on every model.
  EXPECT_TRUE(unknown["max_fitting_context"].is_null());
  EXPECT_EQ(unknown["memory_required_gb"],
            by_name(before, "acme/Unknown-7B")["memory_required_gb"]);

  FlowRun table = capture([&] { return run_fit_report(sources, all, false, {}, exact); });
  EXPECT_NE(table.out.find("可容上下文"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("% ≡ "), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("  ≡ 内存按模型架构精确计算"), std::string::npos) << table.out;
  // The same table without `exact` must not hold the mark anywhere, neither in a row nor in the
  // footnote.
  EXPECT_EQ(capture([&] { return run_fit_report(sources, all, false, {}); }).out.find("≡"),
            std::string::npos);

  // The cap of 8192 tokens gives a round cache size: 8192 * 131072 bytes is 1.0 GB.
  FlowRun info = capture([&] { return run_info(sources, "acme/Known-8B", false, 8192u, exact); });
  EXPECT_NE(info.out.find("上下文缓存: 1.0 GB (f16, 8192 tokens"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("可容上下文: "), std::string::npos) << info.out;
  info = capture([&] { return run_info(sources, "acme/Known-8B", true, {}, exact); });
  EXPECT_EQ(nlohmann::json::parse(info.out)["models"][0]["memory_basis"], "exact");

  // No names are given, so this compares the top of the ranking and needs both catalog models to
  // pass the default filter.
  FlowRun diff = capture([&] { return run_diff(sources, DiffArgs{}, false, {}, exact); });
  EXPECT_NE(diff.out.find("内存依据"), std::string::npos) << diff.out;

  FlowRun recommend = capture([&] { return run_recommend(sources, RecommendArgs{}, {}, exact); });
  EXPECT_EQ(
      by_name(nlohmann::json::parse(recommend.out)["models"], "acme/Known-8B")["memory_basis"],
      "exact");

  // Plan takes exactness as a plain bool, its fourth argument, where the other flows take an
  // `AnalysisAsk`.
  FlowRun plan = capture([&] { return run_plan(sources, {"Known-8B", 131072}, true, true); });
  const auto planned = nlohmann::json::parse(plan.out);
  EXPECT_EQ(planned["memory_basis"], "exact");
  const auto estimated =
      nlohmann::json::parse(capture([&] {
                              return run_plan(sources, {"Known-8B", 131072}, true);
                            }).out);
  // A plan made without it leaves the key out altogether instead of saying "estimate", so its
  // document is unchanged for existing readers.
  EXPECT_FALSE(estimated.contains("memory_basis"));
  EXPECT_GT(planned["minimum"]["vram_gb"].get<double>(),
            estimated["minimum"]["vram_gb"].get<double>());
}

}  // namespace
}  // namespace vantor
