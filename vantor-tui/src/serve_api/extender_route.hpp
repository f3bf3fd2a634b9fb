#pragma once
// `serve --scheduler-extender`: POST /scheduler/filter and
// /scheduler/prioritize in the Kubernetes scheduler's extender wire format
// (k8s.io/kube-scheduler/extender/v1, Go field names). The routes translate
// the request into the fleet's placement and its verdicts back into
// ExtenderFilterResult and HostPriorityList; the placement itself is the
// fleet module's. Nodes sent whole are read from their labels; nodes sent by
// name (nodeCacheCapable) and measured speeds come from a fleet source.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fleet/fleet_sources.hpp"
#include "serve_api/router.hpp"
#include "serve_api/server_hooks.hpp"
#include "serve_api/server_state.hpp"

namespace vantor {

inline constexpr std::string_view kFilterPath = "/scheduler/filter";
inline constexpr std::string_view kPrioritizePath = "/scheduler/prioritize";
// The largest request body the routes read: a thousand full Node objects
// take a few MB.
inline constexpr std::uint64_t kExtenderBodyLimit = std::uint64_t{64} << 20;

// A fleet source's profiles for a model at a context; the default fetches
// through gather_profiles.
using FleetFetch = std::function<Result<FleetProfiles>(const CatalogModel&, ContextCap)>;

class ExtenderRoutes {
 public:
  // `fleet` without sources: nodes by name are unknown, and no speeds are measured.
  ExtenderRoutes(const ServerState& state, FleetSources fleet, FleetFetch fetch = {});
  ExtenderRoutes(const ExtenderRoutes&) = delete;
  ExtenderRoutes& operator=(const ExtenderRoutes&) = delete;

  // Body routes for ServerHooks; they point back at this object.
  BodyRoutes routes();

  // The answer to one request: 405 but for POST, 400 for a body that is not
  // an extender request, else 200 with the result.
  ApiResponse answer(std::string_view method, std::string_view target, std::string_view body);

  // How long fetched profiles are reused.
  static constexpr std::chrono::seconds kRefresh{30};

 private:
  Result<FleetProfiles> fleet_profiles(const CatalogModel& model, ContextCap cap);

  const ServerState& state_;
  FleetSources fleet_;
  FleetFetch fetch_;
  struct Fetched {
    std::chrono::steady_clock::time_point at;
    Result<FleetProfiles> profiles;
  };
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Fetched>> fetched_;  // by model and context
};

}  // namespace vantor
