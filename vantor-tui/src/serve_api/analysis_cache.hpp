#pragma once
// The model routes' analyzed catalog, kept per context cap. The profile and
// the catalog are fixed when the server starts, so the analysis of the whole
// catalog depends on nothing but the cap a request asks for; a request then
// only filters a ranked list and copies fit objects that are already written.
// The list for the server's own cap is kept for good, a few others by least
// recent use. Shared by every worker thread; it locks itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/sort_column.hpp"

namespace vantor {

struct ServerState;

inline constexpr std::size_t kSortColumnCount = 7;  // every SortColumn
static_assert(static_cast<std::size_t>(SortColumn::Use) + 1 == kSortColumnCount);

// The catalog analyzed with one cap, on the estimate or on exact figures: one entry per model of
// ServerState::analyzed, at the same position.
struct CapAnalysis {
  // What the level, runtime and use-case filters read.
  struct Entry {
    FitLevel fit_level = FitLevel::TooTight;
    InferenceRuntime runtime = InferenceRuntime::LlamaCpp;
    UseCase use_case = UseCase::General;
  };
  std::vector<Entry> entries;
  std::vector<std::string> api_objects;  // the API fit object, compact JSON
  // Positions in rank order (rank_by_column, installed first = false), per
  // SortColumn.
  std::array<std::vector<std::uint32_t>, kSortColumnCount> ranked;
};

// Analyzes every model of `state.analyzed` with `cap` (on exact figures when
// `exact`), writes their fit objects and ranks them by every column.
CapAnalysis analyze_for_cap(const ServerState& state, ContextCap cap, bool exact = false);

class AnalysisCache {
 public:
  // `longest_context`: the longest context length among the analyzed models;
  // a cap at or above it changes no analysis, so such caps share the no-cap
  // list. `recent`: how many analyses besides the default one are kept; the
  // default is `default_cap` on exact figures when `default_exact`.
  AnalysisCache(ContextCap default_cap, std::uint32_t longest_context, std::size_t recent,
                bool default_exact = false);

  // The analysis for `cap`, on exact figures when `exact`, made on first
  // use. Threads asking for one that is being made wait for it rather than
  // make it again.
  std::shared_ptr<const CapAnalysis> get(const ServerState& state, ContextCap cap,
                                         bool exact = false);

  // The caps of the analyses held besides the default one, most recent
  // first. Used by tests.
  std::vector<ContextCap> recent_caps();

 private:
  using Pending = std::shared_future<std::shared_ptr<const CapAnalysis>>;
  using Key = std::pair<ContextCap, bool>;  // the cap, exact figures

  // The cap every analysis with `cap` equals.
  ContextCap canonical(ContextCap cap) const;

  const ContextCap default_cap_;
  const std::uint32_t longest_context_;
  const std::size_t recent_limit_;
  const bool default_exact_;
  std::mutex mutex_;
  Pending default_;
  std::list<std::pair<Key, Pending>> recent_;  // most recent first
};

}  // namespace vantor
