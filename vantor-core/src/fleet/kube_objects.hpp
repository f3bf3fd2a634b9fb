#pragma once
// The Kubernetes objects the fleet reads, in their JSON form: Node lists
// (`kubectl get nodes -o json`, and the scheduler's own node list) and the
// scheduler extender's request (k8s.io/kube-scheduler/extender/v1
// ExtenderArgs). Only what placement needs is kept: node names, vantor's
// labels, the pod's vantor annotations and each Node's bytes as sent, for
// the filter's answer. Member names of the objects are matched as the
// scheduler's Go decoder matches them (any letter case); label and
// annotation keys exactly. Pure; a request of several MB of Node objects is
// read in one pass.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantor {

// How deep a document may nest; a Node object with its managed fields takes
// about a dozen levels.
inline constexpr int kKubeMaxDepth = 64;

struct KubeNode {
  std::string name;
  // Labels under vantor.io/ and NFD's feature.node.kubernetes.io/vantor-.
  std::map<std::string, std::string> labels;
  std::string_view raw;  // the object's bytes in the text read
};

// The nodes of a NodeList (or of a single Node object). Invalid, with where
// and why, when the text is not one.
Result<std::vector<KubeNode>> read_node_list(std::string_view text);

struct ExtenderArgs {
  std::map<std::string, std::string> annotations;      // the pod's vantor.io/ annotations
  std::optional<std::vector<KubeNode>> nodes;          // Nodes.items
  std::optional<std::vector<std::string>> node_names;  // NodeNames
};

// The body of POST /scheduler/filter or /scheduler/prioritize. Invalid when
// it is not JSON, nests too deep or a member has the wrong type.
Result<ExtenderArgs> read_extender_args(std::string_view body);

}  // namespace vantor
