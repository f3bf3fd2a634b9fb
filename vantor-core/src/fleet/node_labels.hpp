#pragma once
// Kubernetes node labels that describe this machine for schedulers: what it
// has (backend, processor, memory, GPUs) and how it stands against the
// catalog (the largest size class that runs comfortably, the number of
// perfect fits, the top model). `vantor labels` writes them as Node Feature
// Discovery's local feature file, one name=value line each; the fleet reads
// them back from the Node objects (the scheduler extender, `fleet --kube`)
// into the profile the analysis needs, so the memory figures are exact.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_summary.hpp"
#include "hardware/system_profile.hpp"
#include "util/result.hpp"

namespace vantor {

inline constexpr std::string_view kLabelPrefix = "vantor.io/";
// Where NFD does not allow the vantor.io namespace, the names go without it
// as vantor-NAME, which NFD publishes in its own namespace.
inline constexpr std::string_view kBareLabelPrefix = "vantor-";
inline constexpr std::string_view kNfdLabelPrefix = "feature.node.kubernetes.io/";

enum class LabelNames { Namespaced, Bare };

struct NodeLabel {
  std::string name;  // with the prefix
  std::string value;
};

// The labels, sorted by name. Every value is valid Kubernetes label syntax.
std::vector<NodeLabel> node_labels(const SystemProfile& system, const FitSummary& summary,
                                   LabelNames names = LabelNames::Namespaced);

// A size in MiB as a label value, exactly: the decimal form of the binary
// number, so reading it back gives the same figure ("24564", "28036.9453125").
std::string exact_mib(double gb);

// The machine the labels describe, as far as the analysis reads it: memory,
// processor cores, backend and the primary GPU group. A label is found as
// vantor.io/NAME or, as NFD publishes a bare name, as
// feature.node.kubernetes.io/vantor-NAME. Invalid when a label the analysis
// needs is missing or unreadable; NotFound when the node has no vantor labels.
Result<SystemProfile> profile_from_labels(const std::map<std::string, std::string>& labels);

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
