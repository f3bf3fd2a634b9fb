#pragma once
// GET /metrics: the node, its standing against the catalog and the server's
// own request counts, in Prometheus's text format. The node's part depends on
// the start-up state alone and is written once; each scrape adds the memory
// available at that moment and the request metrics.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "serve_api/request_metrics.hpp"
#include "serve_api/router.hpp"
#include "serve_api/server_state.hpp"

namespace vantor {

// Every model the server lists on this node (ServerState::analyzed) analyzed
// with `cap`, in catalog order.
std::vector<FitResult> analyze_listed_models(const ServerState& state, ContextCap cap);

// How many of the node's best models get their own gauges by default.
inline constexpr std::size_t kDefaultMetricsModels = 20;

struct MetricsSources {
  const RequestMetrics* requests = nullptr;  // none: the request families are left out
  // Memory available to new work, bytes, read at each scrape; none: left out.
  std::function<std::optional<std::uint64_t>()> available_memory;
  // Catalog names of the models with gauges of their own (`serve
  // --metrics-models`); none: the node's kDefaultMetricsModels best by
  // score. Every model measured here is added either way.
  std::optional<std::vector<std::string>> models;
};

// The models of the per-model gauges, in the order they are written: those
// `chosen` names (or the best by score), then the measured ones not among
// them. Every result is at the model's full context.
std::vector<FitResult> metrics_models(const ServerState& state,
                                      const std::optional<std::vector<std::string>>& chosen);

class MetricsRoute {
 public:
  // The model counts and scores are worked out here, without a context cap,
  // so they describe the node rather than one configuration of the server.
  MetricsRoute(const ServerState& state, std::string_view version, MetricsSources sources);

  // The exposition of one scrape.
  std::string exposition() const;

  // 200 with the exposition for GET; 405 for other methods.
  ApiResponse answer(std::string_view method) const;

 private:
  std::string node_part_;
  MetricsSources sources_;
};

}  // namespace vantor
