/*
 * Turns a scheduler's POST body into a placement question and writes the verdicts back as JSON.
 * answer() reads the arguments, resolves the pod's model, gathers a profile for the requested
 * nodes from labels and the fleet source, and calls place_model; filter_result or priority_list
 * then writes the reply. Once the body has been read, errors go through the same two writers with
 * null verdicts, so the status is still 200. Fetched fleet profiles are the state requests share,
 * in fetched_ under mutex_. The callbacks from routes() capture this object, which must outlive
 * them.
 */
#include "serve_api/extender_route.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "fleet/kube_objects.hpp"
#include "fleet/placement.hpp"

namespace vantor {
namespace {

// Without a '?' find gives npos and substr returns the whole target; "/scheduler/filter?x=1" gives
// "/scheduler/filter".
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// A JSON string; the texts come from requests and the catalog, and a byte
// that is not UTF-8 must not fail the answer.
std::string json_text(std::string_view text) {
  // The default handler throws on invalid UTF-8; replace writes U+FFFD in its place.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiResponse json_answer(std::string body) { return {200, "application/json", std::move(body)}; }

// The names of the request's nodes, in its order, whichever form it used.
std::vector<std::string> requested_names(const ExtenderArgs& args) {
  // Whole nodes win if both forms are present; with neither, the list is empty.
  std::vector<std::string> names;
  if (args.nodes)
    for (const KubeNode& n : *args.nodes) names.push_back(n.name);
  else if (args.node_names)
    names = *args.node_names;
  return names;
}

// ExtenderFilterResult: the passing nodes in the form they came in, the
// refused ones with their reasons, and the error.
std::string filter_result(const ExtenderArgs& args,
                          const std::map<std::string, const NodeVerdict*>* verdicts,
                          std::string_view error) {
  // Null verdicts mean no placement was made: every node passes unless there is an error. With
  // verdicts, a name that has none does not pass.
  auto passes = [&](const std::string& name) {
    if (!verdicts) return error.empty();
    auto it = verdicts->find(name);
    return it != verdicts->end() && it->second->passes;
  };
  std::string out = "{\"Nodes\":";
  // Only the form the request used is filled in; the other is null, and an error makes both null.
  if (args.nodes && error.empty()) {
    out += "{\"metadata\":{},\"items\":[";
    bool first = true;
    for (const KubeNode& n : *args.nodes) {
      if (!passes(n.name)) continue;
      if (!first) out += ',';
      first = false;
      // The node's own text is copied rather than rebuilt, so fields this code does not read are
      // returned too.
      out += n.raw;
    }
    out += "]}";
  } else {
    out += "null";
  }
  out += ",\"NodeNames\":";
  if (!args.nodes && args.node_names && error.empty()) {
    out += '[';
    bool first = true;
    for (const std::string& name : *args.node_names) {
      if (!passes(name)) continue;
      if (!first) out += ',';
      first = false;
      out += json_text(name);
    }
    out += ']';
  } else {
    out += "null";
  }
  std::string failed, unresolvable;
  if (verdicts) {
    std::set<std::string> done;
    for (const std::string& name : requested_names(args)) {
      auto it = verdicts->find(name);
      // A name sent twice is written once, since it becomes a member name of a JSON object. The
      // insert comes last, so only refused names enter the set.
      if (it == verdicts->end() || it->second->passes || !done.insert(name).second) continue;
      // The scheduler does not try preemption on nodes reported as unresolvable, while plain
      // failures may still be helped by it.
      std::string& into = it->second->unresolvable ? unresolvable : failed;
      if (!into.empty()) into += ',';
      into += json_text(name) + ":" + json_text(it->second->reason);
    }
  }
  out += ",\"FailedNodes\":{" + failed + "},\"FailedAndUnresolvableNodes\":{" + unresolvable +
         "},\"Error\":" + json_text(error) + "}";
  return out;
}

// HostPriorityList, every node of the request in its order.
std::string priority_list(const ExtenderArgs& args,
                          const std::map<std::string, const NodeVerdict*>* verdicts) {
  std::string out = "[";
  bool first = true;
  for (const std::string& name : requested_names(args)) {
    // Stays 0 for a node without a verdict, and for every node when there are no verdicts. The
    // doubled braces below are literal ones, giving {"Host":"gpu-07","Score":10}.
    int score = 0;
    if (verdicts)
      if (auto it = verdicts->find(name); it != verdicts->end()) score = it->second->score;
    if (!first) out += ',';
    first = false;
    out += fmt::format("{{\"Host\":{},\"Score\":{}}}", json_text(name), score);
  }
  return out + "]";
}

}  // namespace

ExtenderRoutes::ExtenderRoutes(const ServerState& state, FleetSources fleet, FleetFetch fetch)
    : state_(state), fleet_(std::move(fleet)), fetch_(std::move(fetch)) {
  // The default captures this, which stays valid because the class cannot be copied. The state is
  // held by reference and must outlive the object.
  if (!fetch_)
    fetch_ = [this](const CatalogModel& model, ContextCap cap) {
      return gather_profiles(fleet_, model, cap);
    };
}

BodyRoutes ExtenderRoutes::routes() {
  BodyRoutes r;
  // The method is not looked at here, so a GET on these paths still reaches answer() and gets its
  // 405.
  r.takes = [](std::string_view, std::string_view target) {
    const std::string_view path = path_of(target);
    return path == kFilterPath || path == kPrioritizePath;
  };
  r.answer = [this](std::string_view method, std::string_view target, std::string_view body) {
    return answer(method, target, body);
  };
  return r;
}

Result<FleetProfiles> ExtenderRoutes::fleet_profiles(const CatalogModel& model, ContextCap cap) {
  // The context is part of the key: model m at 8192 is "m\n8192", and without a cap "m\n", so the
  // two never share an entry.
  const std::string key = model.name + '\n' + (cap ? std::to_string(*cap) : std::string());
  // Taken before the fetch, so an entry's age includes the time spent fetching. At 29 seconds it
  // is reused, at 30 it is fetched again.
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    auto it = fetched_.find(key);
    if (it != fetched_.end() && now - it->second->at < kRefresh) return it->second->profiles;
  }
  // Fetched without the lock, so a slow source does not hold up requests that find their entry.
  // Two threads that miss together may both fetch, and the later store wins. A failed result is
  // stored and reused like a good one.
  auto made = std::make_shared<const Fetched>(Fetched{now, fetch_(model, cap)});
  std::lock_guard lock(mutex_);
  // Few models are asked for; the map is emptied rather than kept in order.
  if (fetched_.size() >= 64) fetched_.clear();
  fetched_[key] = made;
  return made->profiles;
}

ApiResponse ExtenderRoutes::answer(std::string_view method, std::string_view target,
                                   std::string_view body) {
  if (method != "POST") {
    ApiResponse r{405};
    r.allow_post = true;
    return r;
  }
  // takes() lets through two paths, so whatever is not the filter path is answered as prioritize.
  const bool filter = path_of(target) == kFilterPath;
  auto args = read_extender_args(body);
  if (!args) return {400, "text/plain; charset=utf-8", args.message()};

  // What the pod asks for; a pod that asks for no model passes everywhere.
  auto failure = [&](const std::string& error) {
    // The priority list has no field for an error, so there a failure shows only as zero scores.
    return json_answer(filter ? filter_result(*args, nullptr, error)
                              : priority_list(*args, nullptr));
  };
  auto requirement = requirement_from_annotations(args->annotations);
  if (!requirement) return failure(requirement.message());
  // An empty error with null verdicts makes filter pass every node and prioritize score each 0.
  if (!*requirement) return failure("");
  const PodRequirement& req = **requirement;
  auto model = resolve_fleet_model(state_.models, req.model);
  if (!model) return failure(model.message());
  // The pod's own context comes before the server's cap; this value picks the profiles to fetch.
  const ContextCap cap = req.context ? req.context : state_.context_cap;

  // Whole nodes by their labels; nodes by name from the fleet source. The
  // source's view of a node also brings what was measured on it.
  std::vector<NodeProfile> profiles;
  if (args->nodes)
    for (const KubeNode& n : *args->nodes)
      profiles.push_back(profile_from_node_labels(n.name, n.labels));
  const std::vector<std::string> names = requested_names(*args);
  if (!fleet_.empty()) {
    auto fetched = fleet_profiles(**model, cap);
    // A failed fetch does not fail the request: label profiles are still used, and nodes left
    // without a profile get a reason below.
    if (fetched) {
      const std::set<std::string> wanted(names.begin(), names.end());
      for (const NodeProfile& p : fetched->nodes)
        if (wanted.count(p.node) && p.known()) profiles.push_back(p);
    }
  }
  // Until here a node may appear twice, once from its labels and once from the fleet source.
  profiles = merge_profiles(std::move(profiles));
  std::set<std::string> known;
  for (const NodeProfile& p : profiles) known.insert(p.node);
  // Gives each name still without a profile one that carries the reason, so that the placement
  // sees it. Adding the name to known keeps a repeated name from getting a second.
  for (const std::string& name : names) {
    if (known.count(name)) continue;
    NodeProfile unknown;
    unknown.node = name;
    unknown.unavailable =
        fleet_.empty()
            ? "sent by name, and the extender has no fleet source (--prometheus, --nodes)"
            : "the fleet source does not know this node";
    profiles.push_back(std::move(unknown));
    known.insert(name);
  }

  const Placement placement = place_model(**model, req, profiles, state_.context_cap);
  std::map<std::string, const NodeVerdict*> verdicts;
  // The map points into placement.nodes, so placement must stay alive and unchanged until the
  // reply is written. If a node had two verdicts, emplace would keep the first.
  for (const NodeVerdict& v : placement.nodes) verdicts.emplace(v.node, &v);
  return json_answer(filter ? filter_result(*args, &verdicts, "")
                            : priority_list(*args, &verdicts));
}

}  // namespace vantor
