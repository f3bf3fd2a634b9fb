#include "fleet/split_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fit_fixtures.hpp"
#include "gguf/gguf_reader.hpp"
#include "gguf_shapes.hpp"

namespace vantor {
namespace {

NodeProfile machine(std::string name, SystemProfile system) {
  NodeProfile p;
  p.node = std::move(name);
  p.system = std::move(system);
  return p;
}

ModelShape shape_of(const testkit::ShapeSpec& spec) {
  const auto w = testkit::shape_writer(spec);
  auto gguf = parse_gguf(w.header(), w.header().size() + w.data_bytes());
  EXPECT_TRUE(gguf) << gguf.message();
  auto shape = model_shape(*gguf);
  EXPECT_TRUE(shape) << shape.message();
  return *shape;
}

// Llama 3.1 70B at Q4_K_M from its header: 42 GB of weights, 80 layers.
const CatalogModel kModel = testkit::dense_model("test/Llama-70B", 70.6, "Q4_K_M", 131072);

SplitModel llama70b(std::vector<std::string> args = {"-m", "/models/llama-70b.gguf"}) {
  return header_split_model(shape_of(testkit::llama31_70b()), kModel, "/models/llama-70b.gguf",
                            std::move(args));
}

Placement placed(const std::vector<NodeProfile>& nodes, std::uint32_t context) {
  PodRequirement req;
  req.model = kModel.name;
  req.context = context;
  return place_model(kModel, req, nodes, std::nullopt);
}

// The device llama.cpp gives slot `il` (a layer, or the output at `layers`),
// worked out from the --tensor-split values as its loader does.
std::size_t llama_device(const std::vector<std::uint32_t>& split, std::uint32_t il,
                         std::uint32_t layers) {
  std::vector<float> cumulative;
  float sum = 0;
  for (std::uint32_t v : split) cumulative.push_back(sum += static_cast<float>(v));
  for (float& c : cumulative) c /= sum;
  const float at = static_cast<float>(il) / static_cast<float>(layers + 1);
  return static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), at) -
                                  cumulative.begin());
}

struct FleetCase {
  const char* label;
  std::vector<NodeProfile> nodes;
  std::uint32_t context;
};

void PrintTo(const FleetCase& c, std::ostream* os) { *os << c.label; }

std::vector<FleetCase> fleets() {
  using testkit::cpu_machine;
  using testkit::gpu_machine;
  // System memory too small to hold the model beside the cards as well.
  const auto card = [](const char* name, double gb, std::uint32_t count = 1) {
    return gpu_machine(name, gb, count, GpuBackend::Cuda, 16.0);
  };
  return {
      {"three cards of three speeds",
       {machine("mid", card("NVIDIA GeForce RTX 3090", 24.0)),
        machine("small", card("NVIDIA GeForce RTX 3060", 12.0)),
        machine("fast", card("NVIDIA GeForce RTX 4090", 24.0))},
       8192},
      {"a node with two cards and a processor",
       {machine("box", cpu_machine(32.0, 16)),
        machine("duo", card("NVIDIA GeForce RTX 4090", 16.0, 2))},
       32768},
      {"processors alone",
       {machine("a", cpu_machine(20.0, 8)), machine("b", cpu_machine(20.0, 16)),
        machine("c", cpu_machine(20.0, 4))},
       4096},
  };
}

class SplitOverAFleet : public ::testing::TestWithParam<FleetCase> {};

// For a model no node holds: the ranges cover the layers once, in --rpc
// order, each device within what it has, the values llama.cpp reads back into
// the same ranges, the fastest nodes full before a slower one is used.
TEST_P(SplitOverAFleet, RangesCapacitiesAndTensorSplit) {
  const FleetCase& c = GetParam();
  const Placement placement = placed(c.nodes, c.context);
  for (const NodeVerdict& v : placement.nodes)
    ASSERT_EQ(v.fit_level, FitLevel::TooTight) << v.node << " holds the model by itself";
  const SplitModel model = llama70b();
  SplitOptions options;
  options.context = c.context;
  const SplitPlan plan = plan_split(model, placement, options);
  ASSERT_TRUE(plan.feasible) << plan.reason;
  EXPECT_EQ(plan.layers, 80u);

  std::vector<const SplitDevice*> devices;
  std::uint32_t next = 0;
  for (const SplitNode& n : plan.nodes) {
    EXPECT_LE(n.memory_bytes(), n.capacity_bytes()) << n.node;
    for (const SplitDevice& d : n.devices) {
      devices.push_back(&d);
      EXPECT_LE(d.memory_bytes(), d.capacity_bytes) << n.node;
      if (d.layers() == 0) continue;
      EXPECT_EQ(d.part.first_layer, next) << n.node;
      next = d.part.end_layer;
    }
  }
  EXPECT_EQ(next, plan.layers);
  ASSERT_EQ(plan.tensor_split.size(), devices.size());
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(plan.tensor_split[i], devices[i]->tensor_split());
    sum += plan.tensor_split[i];
    for (std::uint32_t l = devices[i]->part.first_layer; l < devices[i]->part.end_layer; ++l)
      EXPECT_EQ(llama_device(plan.tensor_split, l, plan.layers), i) << "layer " << l;
  }
  EXPECT_EQ(sum, plan.layers + 1);
  EXPECT_TRUE(devices.back()->part.output);
  EXPECT_EQ(llama_device(plan.tensor_split, plan.layers, plan.layers), devices.size() - 1);
  EXPECT_TRUE(plan.nodes.back().head);

  // Fastest first: no unused node is faster than a used one, the node that
  // holds layer 0 (filled last) is the slowest used, and every other device
  // is full: one more layer would not fit.
  double slowest_used = 1e300;
  for (const SplitNode& n : plan.nodes) slowest_used = std::min(slowest_used, n.bandwidth_gbps);
  for (const NodeVerdict& v : placement.nodes) {
    const bool used = std::any_of(plan.nodes.begin(), plan.nodes.end(),
                                  [&](const SplitNode& n) { return n.node == v.node; });
    if (!used) {
      EXPECT_LE(v.bandwidth_gbps, slowest_used) << v.node << " is faster but unused";
    }
  }
  EXPECT_EQ(plan.nodes.front().first_layer(), 0u);
  EXPECT_EQ(plan.nodes.front().bandwidth_gbps, slowest_used);
  const auto cache = kv_cache_bytes_by_layer(model.shape, CacheType::F16, c.context);
  for (const SplitNode& n : plan.nodes) {
    for (const SplitDevice& d : n.devices) {
      if (d.layers() == 0 || d.part.first_layer == 0) continue;
      SplitPart more = d.part;
      --more.first_layer;
      std::uint64_t grown = split_weights_bytes(model.shape, more) +
                            split_compute_bytes(model.shape, c.context, more, true);
      for (std::uint32_t l = more.first_layer; l < more.end_layer; ++l) grown += cache[l];
      EXPECT_GT(grown, d.capacity_bytes) << n.node << " could hold another layer";
    }
  }

  // The estimate: the stages over their bandwidths, a round trip per device off the head.
  double stage_ms = 0;
  std::uint32_t off_head = 0;
  for (const SplitNode& n : plan.nodes) {
    stage_ms += n.weights_bytes() / (n.bandwidth_gbps * 1e9) * 1000;
    if (!n.head)
      for (const SplitDevice& d : n.devices) off_head += d.layers() > 0 || d.part.output;
  }
  EXPECT_NEAR(plan.estimate.stage_ms, stage_ms, 1e-6 * stage_ms);
  EXPECT_EQ(plan.estimate.round_trips, off_head);
  EXPECT_GE(plan.estimate.link_ms, off_head * options.link.rtt_ms);
  EXPECT_NEAR(plan.estimate.tokens_per_second,
              1000 / (plan.estimate.stage_ms + plan.estimate.link_ms), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Fleets, SplitOverAFleet, ::testing::ValuesIn(fleets()),
                         [](const auto& info) {
                           std::string name = info.param.label;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The commands: an rpc-server per node in --rpc order, then llama-server on
// the head with the same endpoints and values, every word quoted for pasting.
TEST(SplitPlan, CommandsRealiseThePlan) {
  const Placement placement =
      placed({machine("10.0.0.7", testkit::gpu_machine("NVIDIA GeForce RTX 3060", 12.0)),
              machine("gpu-a", testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0)),
              machine("gpu-b", testkit::gpu_machine("NVIDIA GeForce RTX 4090", 16.0))},
             8192);
  SplitOptions options;
  options.context = 8192;
  options.endpoints = {{"gpu-b", "192.168.1.20:6000"}};
  const SplitPlan plan =
      plan_split(llama70b({"-m", "/models/my llama's.gguf"}), placement, options);
  ASSERT_TRUE(plan.feasible) << plan.reason;
  ASSERT_EQ(plan.nodes.size(), 3u);
  ASSERT_EQ(plan.commands.size(), plan.nodes.size() + 1);
  std::string rpc, split;
  for (std::size_t i = 0; i < plan.nodes.size(); ++i) {
    const SplitNode& n = plan.nodes[i];
    rpc += (i ? "," : "") + n.endpoint();
    EXPECT_EQ(plan.commands[i].node, n.node);
  }
  for (std::uint32_t v : plan.tensor_split) split += (split.empty() ? "" : ",") + std::to_string(v);
  // A node known by name binds to every interface, one by address to that one.
  const std::map<std::string, std::string> servers = {
      {"gpu-a", "rpc-server -H 0.0.0.0 -p 50052"},
      {"gpu-b", "rpc-server -H 192.168.1.20 -p 6000"},
      {"10.0.0.7", "rpc-server -H 10.0.0.7 -p 50052"}};
  for (std::size_t i = 0; i < plan.nodes.size(); ++i)
    EXPECT_EQ(plan.commands[i].line, servers.at(plan.commands[i].node));
  EXPECT_NE(rpc.find("192.168.1.20:6000"), std::string::npos);
  EXPECT_NE(rpc.find("gpu-a:50052"), std::string::npos);
  const SplitCommand& server = plan.commands.back();
  EXPECT_TRUE(plan.nodes.back().head);
  EXPECT_EQ(server.node, plan.nodes.back().node);
  EXPECT_EQ(server.line, "llama-server -m '/models/my llama'\\''s.gguf' --rpc " + rpc +
                             " --tensor-split " + split +
                             " --n-gpu-layers 81 --ctx-size 8192 --fit off --threads 1");
}

// Nodes the plan cannot reach are left out with the reason; a fleet too
// small says how much is missing.
TEST(SplitPlan, NodesLeftOutAndFleetsTooSmall) {
  const auto card = testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  SplitOptions options;
  options.context = 8192;
  options.endpoints = {
      {"bad", "host:99999"}, {"twin", "10.0.0.9:50052"}, {"dup", "10.0.0.9:50052"}};
  const SplitPlan plan = plan_split(llama70b(),
                                    placed({machine("bad", card), machine("twin", card),
                                            machine("dup", card), machine("has space", card)},
                                           8192),
                                    options);
  EXPECT_FALSE(plan.feasible);
  const std::vector<std::string> notes = plan.notes;
  auto noted = [&](const std::string& text) {
    return std::any_of(notes.begin(), notes.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(noted("bad: 'host:99999' is not HOST:PORT")) << ::testing::PrintToString(notes);
  EXPECT_TRUE(noted("has space: no address for its rpc-server"));
  EXPECT_TRUE(noted("dup: its rpc-server would listen where another node's does"));
  // One 24 GB card is left for 42 GB of weights.
  EXPECT_NE(plan.reason.find("find no room: the 1 node that can take part have"), std::string::npos)
      << plan.reason;
  EXPECT_TRUE(plan.commands.empty());
}

// A processor with 28 of its 64 GB free and a card: llama.cpp's default
// divides by what each server reports as free, and a processor's server
// reports all of its memory, so the default overfills the processor; the plan
// fills the card first and keeps within both.
TEST(SplitPlan, ProportionalDefaultBeside) {
  SystemProfile cpu = testkit::cpu_machine(64.0, 16);
  cpu.available_ram_gb = 28.0;
  const Placement placement = placed(
      {machine("cpu", cpu), machine("card", testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 1,
                                                                 GpuBackend::Cuda, 16.0))},
      8192);
  SplitOptions options;
  options.context = 8192;
  const SplitPlan plan = plan_split(llama70b(), placement, options);
  ASSERT_TRUE(plan.feasible) << plan.reason;
  ASSERT_EQ(plan.nodes.size(), 2u);
  EXPECT_EQ(plan.nodes.back().node, "card");
  ASSERT_EQ(plan.proportional.size(), 2u);
  // 64 of 88 GB reported: the processor's share is 59 of the 81 slots.
  EXPECT_EQ(plan.proportional.front().layers(), 59u);
  EXPECT_EQ(plan.overflow.rfind("cpu would need ", 0), 0u) << plan.overflow;
  EXPECT_NE(plan.overflow.find("of its 28.00 GB"), std::string::npos) << plan.overflow;
  EXPECT_GT(plan.proportional.front().memory_bytes(), plan.proportional.front().capacity_bytes());
  EXPECT_GT(plan.estimate.tokens_per_second, plan.proportional_estimate.tokens_per_second);

  // With the memory all free the shares are the same and fit.
  cpu.available_ram_gb = 64.0;
  const SplitPlan roomy =
      plan_split(llama70b(),
                 placed({machine("cpu", cpu),
                         machine("card", testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 1,
                                                              GpuBackend::Cuda, 16.0))},
                        8192),
                 options);
  ASSERT_TRUE(roomy.feasible);
  EXPECT_EQ(roomy.overflow, "");
  EXPECT_EQ(roomy.proportional.front().layers(), 59u);
}

// The catalog's estimate: the quantization of highest fidelity that stays in
// GPU memory, then one that takes in processors; prequantized weights are
// not llama.cpp's.
TEST(SplitPlan, CatalogEstimateOnTheLadder) {
  CatalogModel m = testkit::dense_model("test/Seventy", 70.0, "Q4_K_M", 32768);
  m.num_layers = 80;
  m.num_kv_heads = 8;
  m.head_dim = 128;
  m.gguf_sources = {GgufSource{"test/Seventy-GGUF", "test"}};
  PodRequirement req;
  req.model = m.name;
  const std::vector<NodeProfile> cards = {
      machine("a", testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0)),
      machine("b", testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0)),
      machine("c", testkit::cpu_machine(256.0, 32))};
  SplitOptions options;
  options.context = 8192;
  const SplitPlan plan =
      plan_catalog_split(m, std::nullopt, place_model(m, req, cards, 8192), options);
  ASSERT_TRUE(plan.feasible) << plan.reason;
  EXPECT_FALSE(plan.from_header);
  // Q5_K_M's 44.8 GB and 2.5 GB of cache fit the two cards' 48; Q6_K's 53.5 GB do not.
  EXPECT_EQ(plan.quant, "Q5_K_M");
  for (const SplitNode& n : plan.nodes) EXPECT_NE(n.node, "c");
  EXPECT_EQ(plan.commands.back().argv[1], "--hf-repo");
  EXPECT_EQ(plan.commands.back().argv[2], "test/Seventy-GGUF:Q5_K_M");

  const SplitPlan forced =
      plan_catalog_split(m, std::string("Q8_0"), place_model(m, req, cards, 8192), options);
  ASSERT_TRUE(forced.feasible) << forced.reason;
  EXPECT_EQ(forced.quant, "Q8_0");
  EXPECT_EQ(forced.nodes.front().node, "c");  // the processor takes what the cards cannot

  CatalogModel awq = m;
  awq.format = ModelFormat::Awq;
  awq.quantization = "AWQ-4bit";
  const SplitPlan refused =
      plan_catalog_split(awq, std::nullopt, place_model(m, req, cards, 8192), options);
  EXPECT_FALSE(refused.feasible);
  EXPECT_NE(refused.reason.find("runs GGUF files"), std::string::npos) << refused.reason;
}

}  // namespace
}  // namespace vantor
