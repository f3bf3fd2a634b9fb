/*
 * Reads Kubernetes JSON in one forward pass, keeping names, selected labels or annotations, and
 * the raw text of nodes, and skipping other members. The two public readers run inside guarded,
 * which turns a JsonScanError from any depth into an Invalid result, so the helpers return plain
 * values and need no error paths. The helpers share the scanner's position: each must consume
 * exactly the value it was called for, or the caller's member loop goes astray.
 */
#include "fleet/kube_objects.hpp"

#include <fmt/format.h>

#include "fleet/node_labels.hpp"
#include "util/json_scan.hpp"

namespace vantor {
namespace {

using Kind = JsonScan::Kind;

bool vantor_key(std::string_view key, std::string_view bare_prefix) {
  return key.starts_with(kLabelPrefix) || key.starts_with(bare_prefix);
}

// A map[string]string: null, or an object of strings. Only the keys `keep`
// accepts are kept; every value is checked.
template <typename Keep>
void read_string_map(JsonScan& j, std::map<std::string, std::string>& out, Keep keep,
                     std::string_view what) {
  // A null map adds nothing and leaves `out` as it was.
  if (j.null()) return;
  if (j.peek() != Kind::Object) j.fail(fmt::format("{} is not an object", what));
  j.begin_object();
  std::string key;
  while (j.next_member(key)) {
    // A null value counts as an empty string, so an accepted key is still kept.
    if (j.null()) {
      if (keep(key)) out[key].clear();
      continue;
    }
    // Checked before `keep`, so a number under a key nobody wants still fails the whole document.
    if (j.peek() != Kind::String) j.fail(fmt::format("a value of {} is not a string", what));
    if (!keep(key)) {
      j.skip();
      continue;
    }
    // When a key occurs twice, the later value replaces the earlier one.
    out[key] = j.string();
  }
}

// Null and the empty string come out alike, so callers cannot tell them apart.
std::string read_string_or_null(JsonScan& j, std::string_view what) {
  if (j.null()) return {};
  if (j.peek() != Kind::String) j.fail(fmt::format("{} is not a string", what));
  return j.string();
}

void expect_object(JsonScan& j, std::string_view what) {
  if (j.peek() != Kind::Object) j.fail(fmt::format("{} is not an object", what));
}

// ObjectMeta: the name and the labels (Node) or the annotations (Pod).
void read_metadata(JsonScan& j, std::string* name, std::map<std::string, std::string>* labels,
                   std::map<std::string, std::string>* annotations) {
  // A null pointer argument means the caller does not want that member, which is then skipped
  // without a look at its type.
  if (j.null()) return;
  expect_object(j, "metadata");
  j.begin_object();
  // Joined once, on the first call that gets here, and reused for every later node.
  static const std::string bare = std::string(kNfdLabelPrefix) + std::string(kBareLabelPrefix);
  std::string key;
  while (j.next_member(key)) {
    if (name && go_field_name_matches(key, "name")) {
      *name = read_string_or_null(j, "metadata.name");
    } else if (labels && go_field_name_matches(key, "labels")) {
      read_string_map(
          j, *labels, [](std::string_view k) { return vantor_key(k, bare); }, "metadata.labels");
    } else if (annotations && go_field_name_matches(key, "annotations")) {
      // Annotations are kept under kLabelPrefix only; the bare prefix counts for labels alone.
      read_string_map(
          j, *annotations, [](std::string_view k) { return k.starts_with(kLabelPrefix); },
          "metadata.annotations");
    } else {
      j.skip();
    }
  }
}

// Marks the start before reading anything, so that `raw` spans the node's whole JSON text,
// including the members skipped here. A null element still yields a node, with an empty name, so
// the list keeps its length.
KubeNode read_node(JsonScan& j) {
  KubeNode n;
  const std::size_t start = j.mark();
  if (j.null()) {
    n.raw = j.since(start);
    return n;
  }
  expect_object(j, "a node");
  j.begin_object();
  std::string key;
  while (j.next_member(key)) {
    if (go_field_name_matches(key, "metadata")) {
      read_metadata(j, &n.name, &n.labels, nullptr);
    } else {
      j.skip();
    }
  }
  n.raw = j.since(start);
  return n;
}

std::vector<KubeNode> read_items(JsonScan& j) {
  std::vector<KubeNode> nodes;
  // Null items give an empty list, which read_list_object still treats as items being there.
  if (j.null()) return nodes;
  if (j.peek() != Kind::Array) j.fail("items is not an array");
  j.begin_array();
  while (j.next_element()) nodes.push_back(read_node(j));
  return nodes;
}

// A NodeList's members; a single Node's metadata when there are no items.
std::vector<KubeNode> read_list_object(JsonScan& j, std::string_view what) {
  // Members may come in any order, so both readings are collected and the choice waits until the
  // object ends. {"metadata":{"name":"a"}} gives the one node a; with "items":[] added it gives
  // none.
  const std::size_t start = j.mark();
  expect_object(j, what);
  j.begin_object();
  std::optional<std::vector<KubeNode>> items;
  KubeNode single;
  bool has_metadata = false;
  std::string key;
  while (j.next_member(key)) {
    if (go_field_name_matches(key, "items")) {
      items = read_items(j);
    } else if (go_field_name_matches(key, "metadata")) {
      has_metadata = true;
      read_metadata(j, &single.name, &single.labels, nullptr);
    } else {
      j.skip();
    }
  }
  // Items win over metadata even when they are empty.
  if (items) return std::move(*items);
  // A list's own metadata names nothing; a Node's names the node.
  if (!has_metadata || single.name.empty()) return {};
  // Taken only after the loop, when the scanner has passed the closing brace, so it covers the
  // complete object.
  single.raw = j.since(start);
  return {std::move(single)};
}

// Wraps whatever `read` returns in a Result. Only JsonScanError is caught; other exceptions pass
// through.
template <typename Read>
auto guarded(std::string_view what, Read read) -> Result<decltype(read())> {
  try {
    return read();
  } catch (const JsonScanError& e) {
    return make_error(fmt::format("{}: {}", what, e.what()), ErrorKind::Invalid);
  }
}

}  // namespace

Result<std::vector<KubeNode>> read_node_list(std::string_view text) {
  return guarded("not a Kubernetes node list", [&] {
    JsonScan j(text, kKubeMaxDepth);
    std::vector<KubeNode> nodes = read_list_object(j, "the document");
    j.finish();
    return nodes;
  });
}

// Leaves `nodes` and `node_names` unset when their member is absent or null, which differs from a
// list that is present but empty. From the pod only the metadata's annotations are read.
Result<ExtenderArgs> read_extender_args(std::string_view body) {
  return guarded("not an extender request", [&] {
    JsonScan j(body, kKubeMaxDepth);
    ExtenderArgs args;
    expect_object(j, "the request");
    j.begin_object();
    std::string key;
    while (j.next_member(key)) {
      if (go_field_name_matches(key, "pod")) {
        if (j.null()) continue;
        expect_object(j, "Pod");
        j.begin_object();
        std::string member;
        while (j.next_member(member)) {
          if (go_field_name_matches(member, "metadata")) {
            read_metadata(j, nullptr, nullptr, &args.annotations);
          } else {
            j.skip();
          }
        }
      } else if (go_field_name_matches(key, "nodes")) {
        if (j.null()) {
          // A null after an earlier value for the same member clears that value, so the last
          // occurrence decides.
          args.nodes.reset();
          continue;
        }
        args.nodes = read_list_object(j, "Nodes");
      } else if (go_field_name_matches(key, "nodenames")) {
        if (j.null()) {
          args.node_names.reset();
          continue;
        }
        if (j.peek() != Kind::Array) j.fail("NodeNames is not an array");
        // Collected apart and assigned even when empty, so [] sets node_names to an empty list. A
        // null entry becomes an empty name and keeps its place.
        std::vector<std::string> names;
        j.begin_array();
        while (j.next_element()) names.push_back(read_string_or_null(j, "a node name"));
        args.node_names = std::move(names);
      } else {
        j.skip();
      }
    }
    j.finish();
    return args;
  });
}

}  // namespace vantor
