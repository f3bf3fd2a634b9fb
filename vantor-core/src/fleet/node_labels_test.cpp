/*
 * Checks the labels in both directions: that any name gives valid label syntax, that the written
 * text is exact, and that a profile read back leads to the same analysis as the original machine.
 * The round trip goes through as_published, which imitates the keys a Node object carries in
 * either naming, and runs over the machines of label_machines. Doubles are compared with plain
 * equality on purpose, since the MiB labels promise the same figure and not a near one.
 */
#include "fleet/node_labels.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/model_filter.hpp"
#include "fit_fixtures.hpp"
#include "label_syntax.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

::testing::AssertionResult valid_label(const NodeLabel& l) {
  return testkit::valid_node_label(l.name, l.value);
}

// Leaves the counts and the largest size at their defaults, so only the top-model label varies
// between calls.
FitSummary summary_with_top(std::string top) {
  FitSummary s;
  s.top_model = std::move(top);
  return s;
}

// Every catalog model may become the top model.
TEST(NodeLabels, EveryCatalogNameMakesAValidTopModelLabel) {
  const SystemProfile machine = testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0);
  for (const CatalogModel& m : load_catalog().value())
    for (const NodeLabel& l : node_labels(machine, summary_with_top(m.name)))
      EXPECT_TRUE(valid_label(l)) << m.name;
}

// Each text is tried on label_value directly, then as GPU name, processor name and top model at
// once, so every label that carries free text is covered.
TEST(NodeLabels, HostileNamesBecomeValidValues) {
  struct Case {
    std::string in, out;
  };
  // The cases cover runs of spaces and signs, line breaks and '=' that would otherwise forge a
  // second label line, control and non-ASCII bytes, text with nothing usable, and the cut at 63
  // characters. In the last one the cut leaves a trailing '-', which the trim must then remove.
  const Case cases[] = {
      {"Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz", "Intel_R_Xeon_R_Gold_6338_CPU_2.00GHz"},
      {"Qwen/Qwen2.5-Coder-7B-Instruct", "Qwen_Qwen2.5-Coder-7B-Instruct"},
      {"  -._leading and trailing_.-  ", "leading_and_trailing"},
      {"name=value\nvantor.io/gpu-count=8", "name_value_vantor.io_gpu-count_8"},
      {"\x1b[31m\"quoted\"\\", "31m_quoted"},
      {"华为 Ascend 910B", "Ascend_910B"},
      {"\xff\xfe", ""},
      {"", ""},
      {std::string(70, 'a') + "-b", std::string(63, 'a')},
      {std::string(62, 'a') + "--b", std::string(62, 'a')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label_value(c.in), c.out) << c.in;
    SystemProfile machine = testkit::gpu_machine(c.in, 16.0);
    machine.cpu_name = c.in;
    for (const NodeLabel& l : node_labels(machine, summary_with_top(c.in)))
      EXPECT_TRUE(valid_label(l)) << c.in;
  }
}

TEST(NodeLabels, SizeClasses) {
  // Values sit on both sides of the nine-tenths limits: 0.9 is just enough for class 1, 8.0 stays
  // in 7 because 13 needs 11.7, and 46.7 stays in 30 because 65 needs 58.5.
  const std::pair<double, unsigned> cases[] = {
      {0.5, 0},   {0.9, 1},   {1.5, 1},   {2.8, 3},   {3.8, 3},     {6.7, 7},     {8.0, 7},
      {12.0, 13}, {28.0, 30}, {46.7, 30}, {70.6, 65}, {123.0, 100}, {671.0, 400},
  };
  for (auto [params, cls] : cases) EXPECT_EQ(size_class_b(params), cls) << params;
}

// The whole label set of one machine, as NFD reads it, and the same as JSON.
TEST(NodeLabels, FileAndJsonForms) {
  // The card is given as 24564 MiB, so the rounded label must say 24 while the exact one says
  // 24564; two cards come to 47.98 GB, hence the total of 48.
  SystemProfile machine = testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24564.0 / 1024, 2,
                                               GpuBackend::Cuda, 62.6, 32);
  machine.cpu_name = "AMD Ryzen Threadripper 7970X 32-Cores";
  FitSummary s;
  s.top_model = "Qwen/Qwen2.5-72B-Instruct";
  s.largest_comfortable_params_b = 72.7;
  // Perfect fits in two run modes, 40 and 2, must add up to the single perfect-models=42.
  s.counts[static_cast<std::size_t>(FitLevel::Perfect)][static_cast<std::size_t>(RunMode::Gpu)] =
      40;
  s.counts[static_cast<std::size_t>(FitLevel::Perfect)]
          [static_cast<std::size_t>(RunMode::MoeOffload)] = 2;
  const auto labels = node_labels(machine, s);
  // The RAM lines show the double nearest to 62.6, times 1024, written out in full: the digits
  // after 64102.4 are part of the stored number and must not be rounded away.
  EXPECT_EQ(labels_text(labels),
            "vantor.io/backend=cuda\n"
            "vantor.io/cpu=AMD_Ryzen_Threadripper_7970X_32-Cores\n"
            "vantor.io/cpu-cores=32\n"
            "vantor.io/gpu=NVIDIA_GeForce_RTX_4090\n"
            "vantor.io/gpu-count=2\n"
            "vantor.io/gpu-vram-gb=24\n"
            "vantor.io/gpu-vram-mib=24564\n"
            "vantor.io/gpu-vram-total-gb=48\n"
            "vantor.io/max-params-class-b=65\n"
            "vantor.io/memory-available-mib=64102.40000000000145519152\n"
            "vantor.io/perfect-models=42\n"
            "vantor.io/ram-gb=63\n"
            "vantor.io/ram-mib=64102.40000000000145519152\n"
            "vantor.io/top-model=Qwen_Qwen2.5-72B-Instruct\n"
            "vantor.io/unified-memory=false\n");

  // No GPU: no GPU name or memory labels; nothing fits: an empty top model.
  std::string cpu_only = labels_text(node_labels(testkit::cpu_machine(16.0, 4), FitSummary{}));
  EXPECT_EQ(cpu_only,
            "vantor.io/backend=cpux86\n"
            "vantor.io/cpu=Test_CPU\n"
            "vantor.io/cpu-cores=4\n"
            "vantor.io/gpu-count=0\n"
            "vantor.io/max-params-class-b=0\n"
            "vantor.io/memory-available-mib=16384\n"
            "vantor.io/perfect-models=0\n"
            "vantor.io/ram-gb=16\n"
            "vantor.io/ram-mib=16384\n"
            "vantor.io/top-model=\n"
            "vantor.io/unified-memory=false\n");
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// Builds the map that profile_from_labels takes. The names already carry their own prefix, so a
// bare "vantor-backend" becomes "feature.node.kubernetes.io/vantor-backend" and a namespaced one
// stays as it is.
std::map<std::string, std::string> as_published(const std::vector<NodeLabel>& labels,
                                                LabelNames names) {
  std::map<std::string, std::string> out;
  // NFD puts a bare name into its own namespace.
  for (const NodeLabel& l : labels)
    out[names == LabelNames::Bare ? std::string(kNfdLabelPrefix) + l.name : l.name] = l.value;
  return out;
}

std::vector<testkit::NamedProfile> label_machines() {
  std::vector<testkit::NamedProfile> machines = testkit::representative_profiles();
  // Figures as detection reads them: MemAvailable in kB, a card in MiB, a
  // container's limit in bytes.
  SystemProfile ws = testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24564.0 / 1024, 2,
                                          GpuBackend::Cuda, 24677956.0 / (1024 * 1024), 15);
  // Dividing kB by 1024 * 1024 gives GB; as a label this is 22539.796875 MiB, a fraction that
  // whole MiB would lose.
  ws.available_ram_gb = 23080752.0 / (1024 * 1024);
  machines.push_back({"workstation", ws});
  SystemProfile limited = testkit::cpu_machine(4.0, 4);
  // 4171510507 bytes is an odd number, so in MiB it needs all 20 binary places and therefore all
  // 20 decimals that exact_mib prints.
  limited.available_ram_gb = (4294967296.0 - 123456789.0) / (1024.0 * 1024 * 1024);
  machines.push_back({"container", limited});
  SystemProfile ats =
      testkit::gpu_machine("NVIDIA GH200 480GB", 98304.0 / 1024, 1, GpuBackend::Cuda, 480.0, 72);
  // Covers unified-memory=true, which must come back on the GPU group.
  ats.gpus.front().unified_memory = true;
  machines.push_back({"unified", ats});
  return machines;
}

// Read back from the Node, in either naming, the labels give the analysis
// exactly what the node's own detection gave it, for every catalog model.
TEST(NodeLabels, ReadBackToTheSameAnalysis) {
  for (const auto& [label, machine] : label_machines()) {
    for (LabelNames names : {LabelNames::Namespaced, LabelNames::Bare}) {
      SCOPED_TRACE(std::string(label) + (names == LabelNames::Bare ? ", bare" : ""));
      // An empty summary is enough, because the catalog results are not read back into the
      // profile.
      auto restored = profile_from_labels(as_published(node_labels(machine, {}, names), names));
      ASSERT_TRUE(restored) << restored.message();
      EXPECT_EQ(restored->available_ram_gb, machine.available_ram_gb);
      EXPECT_EQ(restored->total_ram_gb, machine.total_ram_gb);
      EXPECT_EQ(restored->gpu_vram_gb(), machine.gpu_vram_gb());
      for (const CatalogModel& m : testkit::embedded_models()) {
        // Each model is analysed with the default context cap and with one of 8192, so a
        // difference that shows under only one of them is caught as well.
        for (ContextCap cap : {ContextCap{}, ContextCap{8192}}) {
          const FitResult a = analyze_fit(m, machine, cap);
          const FitResult b = analyze_fit(m, *restored, cap);
          ASSERT_EQ(a.fit_level, b.fit_level) << m.name;
          ASSERT_EQ(a.run_mode, b.run_mode) << m.name;
          ASSERT_EQ(a.best_quant, b.best_quant) << m.name;
          ASSERT_EQ(a.estimated_tps, b.estimated_tps) << m.name;
          ASSERT_EQ(a.memory_required_gb, b.memory_required_gb) << m.name;
          ASSERT_EQ(a.memory_available_gb, b.memory_available_gb) << m.name;
          ASSERT_EQ(a.notes, b.notes) << m.name;
          ASSERT_EQ(is_listed(m, machine, Listing::Runnable),
                    is_listed(m, *restored, Listing::Runnable))
              << m.name;
        }
      }
    }
  }
}

// A label the analysis needs makes the profile unknown when it is missing or
// unreadable; the descriptive ones may be missing.
TEST(NodeLabels, ReadingNeedsTheAnalysisLabels) {
  const auto full =
      as_published(node_labels(testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0), {}),
                   LabelNames::Namespaced);
  // Drops one label at a time from a complete set. Without gpu-vram-mib the reader falls back to
  // gpu-vram-gb, so neither of the two is needed by itself.
  for (const auto& [name, value] : full) {
    auto without = full;
    without.erase(name);
    const bool needed = name == "vantor.io/backend" || name == "vantor.io/cpu-cores" ||
                        name == "vantor.io/memory-available-mib" || name == "vantor.io/ram-mib" ||
                        name == "vantor.io/gpu-count" || name == "vantor.io/unified-memory";
    auto read = profile_from_labels(without);
    EXPECT_EQ(read.ok(), !needed) << name;
    if (!read) {
      EXPECT_EQ(read.kind(), ErrorKind::Invalid);
      // The message must name the missing label in full, so that an operator can see which one to
      // restore.
      EXPECT_NE(read.message().find(name), std::string::npos) << read.message();
    }
  }
  // Covers empty text, text that is no number, a negative, a NaN and a value too large for a
  // double; all must fail instead of giving a memory size.
  for (const char* bad : {"", "x", "-1", "nan", "1e999"}) {
    auto broken = full;
    broken["vantor.io/memory-available-mib"] = bad;
    EXPECT_FALSE(profile_from_labels(broken)) << bad;
  }
  auto other = full;
  other["vantor.io/backend"] = "quantum";
  EXPECT_FALSE(profile_from_labels(other));
  // A node with only foreign labels is NotFound, not Invalid, a difference
  // profile_from_node_labels relies on to choose its explanation.
  auto none = profile_from_labels({{"kubernetes.io/hostname", "n"}});
  EXPECT_EQ(none.kind(), ErrorKind::NotFound);
}

TEST(NodeLabels, ExactMebibytes) {
  // The fourth case is a single byte, 2^-20 MiB, which takes exactly the 20 decimals available.
  const std::pair<double, std::string> cases[] = {
      {24.0, "24576"},
      {24564.0 / 1024, "24564"},
      {23080752.0 / (1024 * 1024), "22539.796875"},
      {1.0 / (1024 * 1024 * 1024), "0.00000095367431640625"},
      {0.0, "0"},
  };
  for (const auto& [gb, text] : cases) {
    EXPECT_EQ(exact_mib(gb), text);
    // Dividing by 1024 changes only the exponent of a double, so the way back can be exact too.
    EXPECT_EQ(*parse_double(text) / 1024.0, gb);
  }
}

}  // namespace
}  // namespace vantor
