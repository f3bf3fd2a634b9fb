/*
 * Runs the placement code on small catalogs and nodes built by the testkit, from annotation
 * parsing and model lookup to verdicts, scores and merged profiles. Most placement tests build a
 * list of nodes, call place_model and look verdicts up by name, since the result is sorted and
 * input positions no longer hold. Several refusal messages are compared word for word, so
 * rewording them in placement.cpp fails here. The last test ties the reported bandwidth back to
 * the estimated speed.
 */
#include "fleet/placement.hpp"

#include <gtest/gtest.h>

#include "analysis/speed_model.hpp"
#include "fit_fixtures.hpp"
#include "fleet/kube_objects.hpp"
#include "fleet/node_labels.hpp"
#include "models/quantization.hpp"

namespace vantor {
namespace {

// The source stays at its default, Labels; having `system` set is what sends the node through the
// analysis.
NodeProfile hardware(std::string name, SystemProfile system) {
  NodeProfile p;
  p.node = std::move(name);
  p.system = std::move(system);
  return p;
}

TEST(PodRequirement, FromAnnotations) {
  auto none = requirement_from_annotations({{"app", "x"}});
  ASSERT_TRUE(none);
  // Two layers: the Result succeeded, and the optional inside it is empty.
  EXPECT_FALSE(*none);
  // Spaces, a lower-case quant and a capitalised fit level check that values are trimmed and
  // brought to one spelling.
  auto full = requirement_from_annotations({{"vantor.io/model", " qwen2.5-7b "},
                                            {"vantor.io/quant", "q8_0"},
                                            {"vantor.io/context", "8192"},
                                            {"vantor.io/min-fit", "Good"},
                                            {"vantor.io/min-tps", "12.5"}});
  ASSERT_TRUE(full && *full) << full.message();
  EXPECT_EQ((*full)->model, "qwen2.5-7b");
  EXPECT_EQ((*full)->quant, "Q8_0");
  EXPECT_EQ((*full)->context, 8192u);
  EXPECT_EQ((*full)->min_fit, FitLevel::Good);
  EXPECT_EQ((*full)->min_tps, 12.5);
  // The pairs aim at separate checks: a name empty once trimmed, a count above 32 bits, and
  // too_tight, which is a fit level but not one a pod may ask for.
  const std::pair<const char*, const char*> bad[] = {
      {"vantor.io/model", " "},
      {"vantor.io/quant", "Q9_Z"},
      {"vantor.io/context", "0"},
      {"vantor.io/context", "-5"},
      {"vantor.io/context", "99999999999"},
      {"vantor.io/min-fit", "too_tight"},
      {"vantor.io/min-fit", "great"},
      {"vantor.io/min-tps", "fast"},
      {"vantor.io/min-tps", "-1"},
  };
  for (const auto& [key, value] : bad) {
    // A valid model comes first, since without one the other annotations are never read. For the
    // model case the bad value replaces it.
    std::map<std::string, std::string> a = {{"vantor.io/model", "m"}};
    a[key] = value;
    auto r = requirement_from_annotations(a);
    ASSERT_FALSE(r) << key << "=" << value;
    EXPECT_NE(r.message().find(key), std::string::npos) << r.message();
  }
}

TEST(Placement, ModelsResolveAsInfoResolvesThem) {
  // The first name is contained in the second, so the full name "acme/chat-7b" matches both and
  // must win by being complete.
  const std::vector<CatalogModel> catalog = {testkit::dense_model("acme/Chat-7B", 7),
                                             testkit::dense_model("acme/Chat-7B-Long", 7),
                                             testkit::dense_model("other/Coder-3B", 3)};
  EXPECT_EQ((*resolve_fleet_model(catalog, "acme/chat-7b"))->name, "acme/Chat-7B");
  EXPECT_EQ((*resolve_fleet_model(catalog, "coder"))->name, "other/Coder-3B");
  // The shared maker's name is no full name of either, so nothing breaks the tie and both are
  // listed in catalog order.
  auto several = resolve_fleet_model(catalog, "acme");
  EXPECT_EQ(several.kind(), ErrorKind::Ambiguous);
  EXPECT_EQ(several.message(), "'acme' matches several models: acme/Chat-7B, acme/Chat-7B-Long");
  EXPECT_EQ(resolve_fleet_model(catalog, "llama").kind(), ErrorKind::NotFound);
}

// Every refused node gets its one line with the figures; capacity, speed and
// hardware refusals are unresolvable, an unknown node is not.
TEST(Placement, ReasonsAndScores) {
  const CatalogModel model = testkit::dense_model("acme/Dense-14B", 14.0, "Q4_K_M", 32768);
  std::vector<NodeProfile> nodes = {
      hardware("small",
               testkit::gpu_machine("NVIDIA GeForce RTX 3060", 6.0, 1, GpuBackend::Cuda, 4.0, 8)),
      hardware("big", testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 2)),
      hardware("mid", testkit::gpu_machine("NVIDIA GeForce RTX 3060", 12.0)),
      hardware("cpu", testkit::cpu_machine(64.0, 16)),
  };
  NodeProfile gone;
  gone.node = "gone";
  gone.unavailable = "no answer from http://127.0.0.1:1: refused";
  nodes.push_back(gone);
  // Index 2 is "mid". The key has to equal the catalog name, or the speed would be ignored and the
  // larger card could lead.
  nodes[2].measured_tps["acme/Dense-14B"] = 1000.0;  // measured far above any estimate

  PodRequirement req;
  req.model = model.name;
  req.context = 8192;
  // No cap is passed, so the 8192 comes from the requirement alone; the model itself allows 32768.
  const Placement p = place_model(model, req, nodes, std::nullopt);
  EXPECT_EQ(p.context, 8192u);
  // Refused and unknown nodes stay in the result, so five go in and five come out.
  ASSERT_EQ(p.nodes.size(), 5u);
  // Passing nodes first, fastest first, the measured one ahead; scores 0-10, best 10.
  EXPECT_EQ(p.nodes[0].node, "mid");
  EXPECT_EQ(p.nodes[0].score, kMaxNodeScore);
  for (const NodeVerdict& v : p.nodes) {
    // Holds both ways: a passing node has no reason, and a refused one must give one.
    EXPECT_EQ(v.passes, v.reason.empty()) << v.node;
    // Beside 1000 tok/s, a node at 30 would scale to 0.3 and round to 0; the floor of 1 keeps it
    // apart from the refused.
    EXPECT_GE(v.score, v.passes ? 1 : 0) << v.node;
    EXPECT_LE(v.score, kMaxNodeScore);
    if (!v.passes) {
      EXPECT_EQ(v.score, 0);
    }
  }
  // Returns a copy. A missing name records a failure and yields a default verdict, so the test
  // runs on without reading past the list.
  auto find = [&](const std::string& n) {
    for (const NodeVerdict& v : p.nodes)
      if (v.node == n) return v;
    ADD_FAILURE() << n;
    return NodeVerdict{};
  };
  const NodeVerdict small = find("small");
  EXPECT_FALSE(small.passes);
  EXPECT_TRUE(small.unresolvable);
  EXPECT_EQ(small.reason, "needs 9.5 GB of GPU memory at Q4_K_M, 8 192 tokens; node has 6.0 GB");
  // An unknown node returns before the flag is set, as nothing about its hardware has been
  // established.
  EXPECT_FALSE(find("gone").unresolvable);
  EXPECT_FALSE(find("gone").reachable);
  EXPECT_EQ(find("gone").reason, gone.unavailable);

  // A pod that asks for more: fit level, fidelity, speed.
  PodRequirement strict = req;
  // Each variant copies `req` and tightens one field, so a new refusal can come only from that
  // field's test.
  strict.min_fit = FitLevel::Perfect;
  const Placement perfect = place_model(model, strict, nodes, std::nullopt);
  for (const NodeVerdict& v : perfect.nodes)
    if (v.node == "cpu") {
      // rfind from position 0 is a prefix test; the figures after it are left open.
      EXPECT_EQ(v.reason.rfind("fits only marginal (", 0), 0u) << v.reason;
    }
  PodRequirement q8 = req;
  q8.quant = "Q8_0";
  for (const NodeVerdict& v : place_model(model, q8, nodes, std::nullopt).nodes)
    if (v.node == "mid") {
      // Its measured 1000 tok/s does not help: fidelity is tested apart from speed.
      EXPECT_FALSE(v.passes);
      // The text stops at "runs " so that the quantization the analysis picks can change without
      // breaking the test.
      EXPECT_NE(v.reason.find("at Q8_0, 8 192 tokens; node has 12.0 GB (runs "), std::string::npos)
          << v.reason;
    }
  PodRequirement fast = req;
  fast.min_tps = 500;
  // The limit of 500 lies below the 1000 measured on "mid" and above the other nodes' estimates,
  // so only the measured speed gets a node through.
  for (const NodeVerdict& v : place_model(model, fast, nodes, std::nullopt).nodes)
    EXPECT_EQ(v.passes, v.node == "mid") << v.node << ": " << v.reason;
}

// A node that answered for itself is taken at its word; one whose backend
// cannot run the weights is refused for it.
TEST(Placement, NodeAnswersAndUnrunnableBuilds) {
  CatalogModel awq = testkit::dense_model("acme/Chat-7B-AWQ", 7.0, "AWQ-4bit");
  awq.format = ModelFormat::Awq;
  NodeProfile answered;
  answered.node = "n1";
  answered.source = ProfileSource::Node;
  // Values follow the field order of NodeAnswer: 42 estimated and 50 measured tok/s, then 5 GB
  // needed of 24, at 20 percent. Reordering the numeric fields would shift them with no compile
  // error.
  answered.answer =
      NodeAnswer{FitLevel::Good, RunMode::Gpu, "AWQ-4bit", 42.0, 50.0, 5.0, 24.0, 20.0};
  const std::vector<NodeProfile> nodes = {
      answered, hardware("vk", testkit::gpu_machine("Some GPU", 16.0, 1, GpuBackend::Vulkan))};
  PodRequirement req;
  req.model = awq.name;
  const Placement p = place_model(awq, req, nodes, std::nullopt);
  // It passes with no backend given, because the listing check applies only to nodes analysed from
  // their hardware.
  EXPECT_TRUE(p.nodes[0].passes);
  EXPECT_EQ(p.nodes[0].measured_tps, 50.0);
  EXPECT_FALSE(p.nodes[1].listed);
  EXPECT_TRUE(p.nodes[1].unresolvable);
  EXPECT_EQ(p.nodes[1].reason, "AWQ-4bit weights run only with CUDA or ROCm; the node has Vulkan");
}

TEST(Placement, MergedSourcesPreferTheNodesOwnWord) {
  NodeProfile labels = hardware("n", testkit::cpu_machine(8.0));
  labels.source = ProfileSource::Labels;
  NodeProfile prom = hardware("n", testkit::cpu_machine(16.0));
  prom.source = ProfileSource::Prometheus;
  prom.measured_tps["m"] = 3.0;
  NodeProfile other = hardware("o", testkit::cpu_machine(4.0));
  // "o" stands between the two views of "n", which shows that a node keeps the place of its first
  // view while its content comes from the better source.
  const auto merged = merge_profiles({labels, other, prom});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].source, ProfileSource::Prometheus);
  EXPECT_EQ(merged[0].system->total_ram_gb, 16.0);
  EXPECT_EQ(merged[0].measured_tps.at("m"), 3.0);
  EXPECT_EQ(merged[1].node, "o");
}

TEST(Placement, GroupedDigits) {
  // Covers the edges of the grouping: no space up to three digits, one from four, two from seven.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {8192, "8 192"}, {131072, "131 072"}, {1048576, "1 048 576"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(grouped_digits(n), text);
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// The bandwidth a node's estimate rests on, which a split's stages are timed
// by: the node's own estimate of a model held wholly on it is that bandwidth
// over the bytes a token reads, whether the node was analysed here (a known
// card, a backend's constant, a processor) or answered for itself.
TEST(Placement, BandwidthBehindTheEstimate) {
  const CatalogModel model = testkit::dense_model("acme/Dense-7B", 7.0, "Q4_K_M", 8192);
  PodRequirement req;
  req.model = model.name;
  std::vector<NodeProfile> nodes = {
      hardware("card", testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0)),
      hardware("vulkan", testkit::gpu_machine("Some GPU", 16.0, 1, GpuBackend::Vulkan)),
      hardware("cpu", testkit::cpu_machine(64.0, 16))};
  NodeProfile answered;
  answered.node = "answered";
  answered.source = ProfileSource::Node;
  // The empty measured speed makes tps() fall back to the estimate of 12. CpuOffload is chosen so
  // that the run mode's factor enters the sum.
  answered.answer = NodeAnswer{FitLevel::Good, RunMode::CpuOffload, "Q4_K_M", 12.0, {}, 5, 8, 60};
  nodes.push_back(answered);
  for (const NodeVerdict& v : place_model(model, req, nodes, std::nullopt).nodes) {
    // Stops here on zero, which the next check would divide by.
    ASSERT_GT(v.bandwidth_gbps, 0) << v.node;
    // The answered node's bandwidth was worked out with the slowdown removed, so its estimate is
    // divided by the same factor; the others run wholly on one device and need none.
    const double factor = v.source == ProfileSource::Node ? run_mode_speed_factor(v.run_mode) : 1;
    // 7.0 is the model's size in billions of parameters. The tolerance is one millionth of the
    // estimate, so it scales with fast and slow nodes alike.
    EXPECT_NEAR(v.estimated_tps / factor,
                v.bandwidth_gbps / (7.0 * bandwidth_bytes_per_param(v.quant)),
                1e-6 * v.estimated_tps)
        << v.node;
  }
}

}  // namespace
}  // namespace vantor
