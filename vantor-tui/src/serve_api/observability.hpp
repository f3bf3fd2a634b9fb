#pragma once
// The operator's side of `vantor serve`: GET /metrics and the access log,
// plugged into the HTTP layer through its hooks. The `serve` command builds
// one before the server and keeps it until the server has stopped.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "serve_api/access_log.hpp"
#include "serve_api/metrics_route.hpp"
#include "serve_api/request_metrics.hpp"
#include "serve_api/server_hooks.hpp"

namespace vantor {

struct ObservabilityOptions {
  bool access_log = false;
  AccessLogFormat log_format = AccessLogFormat::Text;
  // Where log lines go; empty: stderr. Called from several threads at once
  // with one whole line each.
  std::function<void(std::string_view)> write_log;
  // Memory available now, for each scrape; empty: read from this machine.
  std::function<std::optional<std::uint64_t>()> available_memory;
  // The models with gauges of their own; none: the node's best (MetricsSources::models).
  std::optional<std::vector<std::string>> metrics_models;
};

class Observability {
 public:
  Observability(const ServerState& state, ObservabilityOptions options);
  Observability(const Observability&) = delete;
  Observability& operator=(const Observability&) = delete;

  // Hooks for ServerOptions: /metrics answered before the router, and every
  // answer counted (and logged when asked). They point back at this object.
  ServerHooks hooks();

 private:
  void on_answer(const RequestRecord& record);

  ObservabilityOptions options_;
  RequestMetrics requests_;
  MetricsRoute metrics_;
};

}  // namespace vantor
