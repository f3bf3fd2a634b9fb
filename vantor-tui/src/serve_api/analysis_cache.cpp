/*
 * Builds the whole catalog's analysis for a context cap and shares it among requests. A lookup
 * first folds equivalent caps together, then finds or registers a future under the lock; the
 * thread that registered it does the analysis unlocked, and the others wait on the same future. A
 * failed analysis is dropped from the cache after its error reaches the waiters.
 */
#include "serve_api/analysis_cache.hpp"

#include <algorithm>

#include "analysis/ranking.hpp"
#include "json_docs/summary_json.hpp"
#include "serve_api/server_state.hpp"

namespace vantor {

CapAnalysis analyze_for_cap(const ServerState& state, ContextCap cap, bool exact) {
  std::vector<FitResult> results;
  results.reserve(state.analyzed.size());
  for (const AnalyzedModel& m : state.analyzed)
    results.push_back(analyze_fit(state.models[m.index], state.system, cap,
                                  exact ? &state.exact.memory : nullptr));
  // Must come before the loops below, which copy from the results into the entries, the written
  // objects and the ranks.
  attach_measured(results, state.measured);

  CapAnalysis a;
  a.entries.reserve(results.size());
  a.api_objects.reserve(results.size());
  // One pass fills both lists, so a position in `ranked` picks the same model in each.
  for (const FitResult& r : results) {
    a.entries.push_back({r.fit_level, r.runtime, r.use_case});
    std::string object;
    object.reserve(1024);
    JsonWriter w(JsonLayout::Compact, std::move(object));
    write_fit_object_json(w, r, FitObjectForm::Api);
    object = w.take();
    // Gives back what is left of the 1024 reserved bytes, as the string lives as long as the
    // analysis.
    object.shrink_to_fit();
    a.api_objects.push_back(std::move(object));
  }
  for (std::size_t c = 0; c < kSortColumnCount; ++c) {
    const auto order = rank_order(results, false, static_cast<SortColumn>(c));
    a.ranked[c].assign(order.begin(), order.end());
  }
  return a;
}

AnalysisCache::AnalysisCache(ContextCap default_cap, std::uint32_t longest_context,
                             std::size_t recent, bool default_exact)
    : default_cap_(default_cap),
      longest_context_(longest_context),
      recent_limit_(recent),
      default_exact_(default_exact) {}

ContextCap AnalysisCache::canonical(ContextCap cap) const {
  // A model's context is min(its length, cap), and the cap note appears only
  // when that is below its length: a cap no model reaches changes nothing.
  if (cap && *cap >= longest_context_) return std::nullopt;
  return cap;
}

// The key holds only the cap and the exact flag, so one cache must be given the same state on
// every call.
std::shared_ptr<const CapAnalysis> AnalysisCache::get(const ServerState& state, ContextCap cap,
                                                      bool exact) {
  cap = canonical(cap);
  const Key key{cap, exact};
  // The default cap is folded as well: with a longest context of 131072, a default of 200000 and a
  // request without a cap both become no cap and match.
  const bool is_default = cap == canonical(default_cap_) && exact == default_exact_;
  std::promise<std::shared_ptr<const CapAnalysis>> promise;
  Pending found;
  bool make = false;
  {
    std::lock_guard lock(mutex_);
    if (is_default) {
      if (!default_.valid()) {
        default_ = promise.get_future().share();
        make = true;
      }
      found = default_;
    } else {
      auto it = std::find_if(recent_.begin(), recent_.end(),
                             [&](const auto& held) { return held.first == key; });
      if (it != recent_.end()) {
        // Moves the list node to the front without copying, so `it` stays valid for the next line.
        recent_.splice(recent_.begin(), recent_, it);
        found = it->second;
      } else {
        found = promise.get_future().share();
        recent_.emplace_front(key, found);
        // Dropping an entry still being made is harmless to its waiters, as each holds its own
        // copy of the future.
        if (recent_.size() > recent_limit_) recent_.pop_back();
        make = true;
      }
    }
  }
  // Made and waited for outside the lock, so other caps are served meanwhile.
  if (make) {
    try {
      promise.set_value(std::make_shared<const CapAnalysis>(analyze_for_cap(state, cap, exact)));
    } catch (...) {
      // Threads already waiting get this exception from their own get().
      promise.set_exception(std::current_exception());
      std::lock_guard lock(mutex_);  // the next request tries again
      if (is_default)
        default_ = {};
      else
        recent_.remove_if([&](const auto& held) { return held.first == key; });
    }
  }
  // Blocks until the analysis is ready, or rethrows the error that stopped it.
  return found.get();
}

std::vector<ContextCap> AnalysisCache::recent_caps() {
  std::lock_guard lock(mutex_);
  std::vector<ContextCap> caps;
  // Leaves out the exact flag, so a cap held both ways is listed twice.
  for (const auto& held : recent_) caps.push_back(held.first.first);
  return caps;
}

}  // namespace vantor
