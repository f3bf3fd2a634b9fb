/*
 * Turns three kinds of sources into one merged list of node profiles. gather_profiles parses the
 * Kubernetes list first, then asks the nodes and Prometheus over HTTP on a small set of threads,
 * and merges once all of them have finished. Failures are treated by source: a bad node list ends
 * the call, a silent node becomes a profile marked unavailable, and a failed Prometheus query
 * becomes a warning.
 */
#include "fleet/fleet_sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fleet/kube_objects.hpp"
#include "providers/http_client.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Requests in flight at once: enough for a large fleet in one round.
constexpr std::size_t kParallelRequests = 64;
// A node's answer for one model or a Prometheus vector is far below this.
constexpr std::size_t kMaxAnswerBytes = 32u << 20;

std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Names too_tight as the lowest fit level, so the question also covers a node the model does not
// fit. Without a cap no max_context is sent.
std::string node_target(const std::string& base, const CatalogModel& model, ContextCap cap) {
  std::string url = fmt::format("{}/api/v1/models/{}?min_fit=too_tight",
                                without_trailing_slash(base), percent_encode(model.name));
  if (cap) url += fmt::format("&max_context={}", *cap);
  return url;
}

// Reports failure inside the profile instead of as an error, so each node asked fills its slot.
// The base URL serves as the name then, as no answer has given another.
NodeProfile ask_node(const std::string& base, const CatalogModel& model, ContextCap cap,
                     std::chrono::milliseconds limit) {
  HttpRequest request;
  request.url = node_target(base, model, cap);
  request.timeout = limit;
  request.stall_timeout = limit;
  HttpResult r = http_fetch(request, kMaxAnswerBytes);
  NodeProfile unreachable;
  unreachable.node = base;
  unreachable.address = base;
  unreachable.source = ProfileSource::Node;
  if (!r.ok) {
    unreachable.unavailable = fmt::format("no answer from {}: {}", base, r.error);
    return unreachable;
  }
  auto p = profile_from_node_answer(r.body, model.name, base);
  if (!p) {
    unreachable.unavailable = fmt::format("{}: {}", base, p.message());
    return unreachable;
  }
  return std::move(*p);
}

// Runs `work(i)` for i in [0, n) on up to kParallelRequests threads.
template <typename Work>
void in_parallel(std::size_t n, Work work) {
  // The shared counter hands each index to exactly one thread, so slow requests do not hold up the
  // others.
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    for (std::size_t i = next++; i < n; i = next++) work(i);
  };
  std::vector<std::thread> threads;
  const std::size_t count = std::min(n, kParallelRequests);
  // Counts from 1 because the calling thread works too: 3 items start 2 threads, 200 items start
  // 63, and none start no thread.
  for (std::size_t t = 1; t < count; ++t) threads.emplace_back(loop);
  loop();
  // The threads use `next` and `work` by reference, so they must end before this returns. Joining
  // also makes their results visible to the caller.
  for (auto& t : threads) t.join();
}

}  // namespace

Result<std::vector<NodeProfile>> fetch_prometheus_profiles(const std::string& base_url,
                                                           std::chrono::milliseconds time_limit) {
  HttpRequest request;
  request.url = fmt::format("{}/api/v1/query?query={}", without_trailing_slash(base_url),
                            percent_encode(prometheus_profile_query()));
  request.timeout = time_limit;
  request.stall_timeout = time_limit;
  HttpResult r = http_fetch(request, kMaxAnswerBytes);
  if (!r.ok) return make_error(fmt::format("Prometheus at {}: {}", base_url, r.error));
  auto profiles = profiles_from_prometheus(r.body);
  if (!profiles)
    return make_error(fmt::format("Prometheus at {}: {}", base_url, profiles.message()));
  return profiles;
}

Result<FleetProfiles> gather_profiles(const FleetSources& sources, const CatalogModel& model,
                                      ContextCap cap) {
  std::vector<NodeProfile> from_kube;
  if (sources.kube) {
    // Read before any request goes out, so a bad list fails without waiting on the network.
    auto nodes = read_node_list(*sources.kube);
    if (!nodes) return nodes.error();
    for (const KubeNode& n : *nodes)
      from_kube.push_back(profile_from_node_labels(n.name, n.labels));
  }

  // The nodes and Prometheus are asked together.
  const std::size_t n = sources.nodes.size();
  // Sized up front so that each thread writes only its own element and no lock is needed. With 3
  // nodes and Prometheus, indexes 0 to 2 are the nodes and 3 is the query.
  std::vector<NodeProfile> from_nodes(n);
  std::optional<Result<std::vector<NodeProfile>>> from_prometheus;
  in_parallel(n + (sources.prometheus ? 1 : 0), [&](std::size_t i) {
    if (i < n) {
      from_nodes[i] = ask_node(sources.nodes[i], model, cap, sources.time_limit);
      return;
    }
    from_prometheus = fetch_prometheus_profiles(*sources.prometheus, sources.time_limit);
  });

  FleetProfiles out;
  std::vector<NodeProfile> all = std::move(from_nodes);
  // The optional tells whether Prometheus was asked, the Result inside it whether that worked.
  if (from_prometheus) {
    if (*from_prometheus) {
      for (NodeProfile& p : **from_prometheus) all.push_back(std::move(p));
    } else {
      out.warnings.push_back(from_prometheus->message());
    }
  }
  // Appended last, which puts nodes known only from the list after those the other sources name.
  for (NodeProfile& p : from_kube) all.push_back(std::move(p));
  out.nodes = merge_profiles(std::move(all));
  return out;
}

}  // namespace vantor
