#include "json_docs/labels_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fit_fixtures.hpp"

namespace vantor {
namespace {

// The JSON form holds every label of the file form, with its value.
TEST(LabelsJson, HoldsEveryLabel) {
  const auto labels =
      node_labels(testkit::gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 2), FitSummary{});
  const nlohmann::json j = labels_json(labels);
  EXPECT_EQ(j["labels"].size(), labels.size());
  for (const NodeLabel& l : labels) EXPECT_EQ(j["labels"][l.name], l.value);
}

}  // namespace
}  // namespace vantor
