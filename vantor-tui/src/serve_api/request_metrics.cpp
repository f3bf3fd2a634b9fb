/*
 * Counts answered requests in atomic counters and writes them out as metric text. record() picks
 * the route's slot, then adds to a status counter, one duration bucket and a time sum.
 * append_exposition() loads those counters one at a time, so output written during traffic may
 * include a request in one series and not yet in another.
 */
#include "serve_api/request_metrics.hpp"

#include <algorithm>

#include "serve_api/prometheus_text.hpp"

namespace vantor {
namespace {

std::size_t route_index(std::string_view route) {
  const auto& routes = RequestMetrics::kRoutes;
  auto it = std::find(routes.begin(), routes.end(), route);
  // An unknown route falls into the last slot, so "other" must stay last in kRoutes.
  return it == routes.end() ? routes.size() - 1 : static_cast<std::size_t>(it - routes.begin());
}

}  // namespace

void RequestMetrics::record(std::string_view route, int status, std::chrono::nanoseconds duration) {
  PerRoute& r = routes_[route_index(route)];
  // A status outside 100 to 599 gets no status count, yet its duration is still recorded below.
  // Status 404 lands at index 304.
  if (status >= kMinStatus && status <= kMaxStatus)
    r.by_status[static_cast<std::size_t>(status - kMinStatus)].fetch_add(1,
                                                                         std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(duration).count();
  // Finds the first bound not below the duration, so a time equal to a bound counts within it, as
  // "le" requires. 0.003 s goes to index 3 (0.005); 12 s goes to index 14, the extra slot.
  // kBuckets must stay sorted.
  auto bucket = std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds);
  r.buckets[static_cast<std::size_t>(bucket - kBuckets.begin())].fetch_add(
      1, std::memory_order_relaxed);
  // A negative duration adds 0; cast to unsigned directly, it would wrap to a huge number.
  r.sum_ns.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0)),
                     std::memory_order_relaxed);
}

void RequestMetrics::append_exposition(std::string& out) const {
  append_metric_family(out, "vantor_http_requests_total", MetricType::Counter,
                       "HTTP requests answered, by route and status code.");
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    const PerRoute& r = routes_[i];
    for (std::size_t s = 0; s < r.by_status.size(); ++s) {
      const std::uint64_t n = r.by_status[s].load(std::memory_order_relaxed);
      if (n == 0) continue;
      const std::string code = std::to_string(kMinStatus + static_cast<int>(s));
      append_metric_sample(out, "vantor_http_requests_total",
                           {{"route", kRoutes[i]}, {"code", code}}, n);
    }
  }

  constexpr std::string_view kDuration = "vantor_http_request_duration_seconds";
  append_metric_family(out, kDuration, MetricType::Histogram,
                       "Time from reading a request to writing its answer, by route.");
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    const PerRoute& r = routes_[i];
    // The count is the last cumulative bucket, read once, so the two agree
    // even while other threads record.
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b < r.buckets.size(); ++b) {
      // Each slot holds only its own range, so the running total makes the cumulative values:
      // slots 2, 0, 3 come out as 2, 2, 5.
      cumulative += r.buckets[b].load(std::memory_order_relaxed);
      const std::string le = b < kBuckets.size() ? metric_number(kBuckets[b]) : "+Inf";
      append_metric_sample(out, "vantor_http_request_duration_seconds_bucket",
                           {{"route", kRoutes[i]}, {"le", le}}, cumulative);
    }
    const double sum = static_cast<double>(r.sum_ns.load(std::memory_order_relaxed)) / 1e9;
    append_metric_sample(out, "vantor_http_request_duration_seconds_sum", {{"route", kRoutes[i]}},
                         sum);
    append_metric_sample(out, "vantor_http_request_duration_seconds_count", {{"route", kRoutes[i]}},
                         cumulative);
  }
}

}  // namespace vantor
