#pragma once
// Kubernetes node labels that describe this machine for schedulers: what it
// has (backend, processor, memory, GPUs) and how it stands against the
// catalog (the largest size class that runs comfortably, the number of
// perfect fits, the top model). `vantor labels` writes them as Node Feature
// Discovery's local feature file, one name=value line each.

#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_summary.hpp"
#include "hardware/system_profile.hpp"

namespace vantor {

inline constexpr std::string_view kLabelPrefix = "vantor.io/";

struct NodeLabel {
  std::string name;  // with the prefix
  std::string value;
};

// The labels, sorted by name. Every value is valid Kubernetes label syntax.
std::vector<NodeLabel> node_labels(const SystemProfile& system, const FitSummary& summary);

// Any text as a label value: at most 63 characters of [A-Za-z0-9._-],
// starting and ending with a letter or digit, or empty. Every run of other
// bytes becomes one '_' ("Intel(R) Core(TM) i9" -> "Intel_R_Core_TM_i9").
std::string label_value(std::string_view text);

// The size class of a model: the largest of 1, 3, 7, 13, 30, 65, 100, 200 and
// 400 (billions) whose nine tenths its parameter count reaches (a 6.7B model is
// in class 7, a 72B one in class 65); 0 below 0.9B.
unsigned size_class_b(double params_b);

// "name=value\n" per label.
std::string labels_text(const std::vector<NodeLabel>& labels);

}  // namespace vantor
