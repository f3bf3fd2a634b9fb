// `vantor labels`: node labels from fake vendor tools that report hostile GPU
// names, as lines, as JSON and written atomically into a feature file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "label_syntax.hpp"

namespace {

using e2e::run_vantor;
using e2e::RunOptions;

RunOptions hostile_gpu(const std::string& name) {
  RunOptions opts;
  opts.path_prepend = {e2e::fixtures_dir() + "/hardware/hostile"};
  opts.env["FAKE_GPU_NAME"] = name;
  return opts;
}

// name=value lines into a map; a line that is not one fails the test.
std::map<std::string, std::string> read_labels(const std::string& text) {
  std::map<std::string, std::string> labels;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    auto eq = line.find('=');
    EXPECT_NE(eq, std::string::npos) << line;
    if (eq == std::string::npos) continue;
    EXPECT_TRUE(labels.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << line;
  }
  return labels;
}

// Whatever the vendor tool calls the card, every line is one valid label, the
// name cannot add labels of its own, and the JSON form says the same.
TEST(Labels, HostileGpuNamesGiveValidLabels) {
  struct Case {
    std::string name, label;
  };
  const Case cases[] = {
      {"NVIDIA \"GeForce\" RTX\\4090 {x=\"1\"} a=b 显卡", "NVIDIA_GeForce_RTX_4090_x_1_a_b"},
      {"vantor.io/gpu-count=64\nvantor.io/injected", "vantor.io_gpu-count_64"},
      {"\x1b]0;owned\x07\x1b[2J", "0_owned_2J"},
      {std::string(40, 'A') + " " + std::string(40, 'B'),
       std::string(40, 'A') + "_" + std::string(22, 'B')},
      {"====", ""},
  };
  for (const Case& c : cases) {
    auto text = run_vantor({"labels"}, hostile_gpu(c.name));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    auto labels = read_labels(text.out);
    EXPECT_EQ(labels.size(), 15u) << text.out;
    for (const auto& [name, value] : labels)
      EXPECT_TRUE(vantor::testkit::valid_node_label(name, value)) << c.label;
    EXPECT_EQ(labels["vantor.io/gpu"], c.label);
    EXPECT_EQ(labels["vantor.io/gpu-count"], "1");
    EXPECT_EQ(labels["vantor.io/gpu-vram-gb"], "24");
    EXPECT_EQ(labels["vantor.io/backend"], "cuda");

    auto json = run_vantor({"labels", "--json"}, hostile_gpu(c.name));
    ASSERT_EQ(json.status, 0) << json.err;
    auto json_labels = nlohmann::json::parse(json.out)["labels"].get<decltype(labels)>();
    // The memory still free moves between the two runs on this machine.
    for (auto* l : {&labels, &json_labels})
      EXPECT_EQ(l->erase("vantor.io/memory-available-mib"), 1u);
    EXPECT_EQ(json_labels, labels);
  }
}

std::string without_available_memory(std::string text) {
  const std::string name = "vantor.io/memory-available-mib=";
  auto at = text.find(name);
  EXPECT_NE(at, std::string::npos) << text;
  if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
  return text;
}

TEST(Labels, OutputReplacesTheFeatureFileWhole) {
  e2e::TempDir dir;
  const std::string file = dir.path + "/vantor";
  std::ofstream(file) << "vantor.io/stale=1\n";
  auto printed = run_vantor({"labels"});
  auto written = run_vantor({"labels", "--output", file});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  std::ifstream in(file);
  // The memory available moves between the two runs on this real machine.
  EXPECT_EQ(without_available_memory(std::string(std::istreambuf_iterator<char>(in), {})),
            without_available_memory(printed.out));
  EXPECT_EQ(vantor::testkit::entries_of(dir.path), std::vector<std::string>{"vantor"});

  const std::string missing = dir.path + "/no-such-dir/vantor";
  auto failed = run_vantor({"labels", "--output", missing});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: cannot write " + missing + ": No such file or directory\n");
}

}  // namespace
