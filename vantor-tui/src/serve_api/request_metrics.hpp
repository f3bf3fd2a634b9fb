#pragma once
// The server's count of its own work: requests answered by route and status
// code, and how long they took, as a histogram per route. Worker threads
// record into it at once without locks; /metrics writes it out.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

class RequestMetrics {
 public:
  // The routes requests are counted under; every path the server does not
  // know is "other", so scanners cannot make the series grow without bound.
  static constexpr std::array<std::string_view, 7> kRoutes = {
      "/health",  "/api/v1/system", "/api/v1/models", "/api/v1/models/top", "/api/v1/models/{name}",
      "/metrics", "other"};
  // Upper bounds of the duration buckets, seconds.
  static constexpr std::array<double, 14> kBuckets = {
      0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

  // Counts one answer; `route` is one of kRoutes (anything else counts as "other").
  void record(std::string_view route, int status, std::chrono::nanoseconds duration);

  // The families vantor_http_requests_total (route, code; only pairs seen so
  // far) and vantor_http_request_duration_seconds (every route).
  void append_exposition(std::string& out) const;

 private:
  static constexpr int kMinStatus = 100;
  static constexpr int kMaxStatus = 599;
  struct PerRoute {
    std::array<std::atomic<std::uint64_t>, kMaxStatus - kMinStatus + 1> by_status{};
    std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> buckets{};  // last: above all
    std::atomic<std::uint64_t> sum_ns{0};
  };
  std::array<PerRoute, kRoutes.size()> routes_{};
};

}  // namespace vantor
