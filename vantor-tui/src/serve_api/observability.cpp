/*
 * Connects metrics and access logging to the HTTP layer through two hooks. The one before routing
 * answers the metrics path itself and lets other requests through; the one after each answer
 * counts it by route and status, then logs it if asked.
 */
#include "serve_api/observability.hpp"

#include <utility>

#include "display/console.hpp"
#include "hardware/available_memory.hpp"

namespace vantor {
namespace {

constexpr std::string_view kMetricsPath = "/metrics";

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

ObservabilityOptions with_defaults(ObservabilityOptions o) {
  if (!o.write_log) o.write_log = [](std::string_view line) { write_stderr(line); };
  if (!o.available_memory) o.available_memory = read_available_memory_bytes;
  return o;
}

}  // namespace

Observability::Observability(const ServerState& state, ObservabilityOptions options)
    : options_(with_defaults(std::move(options))),
      metrics_(state, VANTOR_VERSION,
               MetricsSources{&requests_, options_.available_memory, options_.metrics_models}) {}

ServerHooks Observability::hooks() {
  ServerHooks h;
  h.before_route = [this](std::string_view method,
                          std::string_view target) -> std::optional<ApiResponse> {
    if (path_of(target) != kMetricsPath) return std::nullopt;
    return metrics_.answer(method);
  };
  h.after_answer = [this](const RequestRecord& r) { on_answer(r); };
  return h;
}

void Observability::on_answer(const RequestRecord& r) {
  std::string_view route =
      path_of(r.target) == kMetricsPath ? kMetricsPath : route_template(r.target);
  // Paths without a route template share the label "other", so arbitrary targets don't each add a
  // label value.
  requests_.record(route.empty() ? "other" : route, r.status, r.duration);
  if (options_.access_log) options_.write_log(format_access_log_line(r, options_.log_format));
}

}  // namespace vantor
