/*
 * Gathers the machine, catalog and host name into one state, then derives what requests would
 * otherwise work out again: the models to analyze, two serialized JSON texts and a first cached
 * analysis. The order matters, because the cache is filled from the state itself and so comes
 * last.
 */
#include "serve_api/server_state.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/fit_vocabulary.hpp"
#include "analysis/model_filter.hpp"
#include "json_docs/summary_json.hpp"
#include "serve_api/analysis_cache.hpp"
#include "util/text.hpp"

namespace vantor {

std::string node_name_from(const std::optional<std::string>& hostname) {
  // A name that is not valid UTF-8 could not be written into JSON.
  if (!hostname || trim(*hostname).empty() || !is_valid_utf8(*hostname)) return "unknown-node";
  return *hostname;
}

std::string_view build_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "linux";
#endif
}

ServerState make_server_state(SystemProfile system, std::vector<CatalogModel> models,
                              const std::optional<std::string>& hostname,
                              std::optional<std::uint32_t> context_cap, MeasuredSpeeds measured,
                              ServerExact exact) {
  ServerState s;
  s.system = std::move(system);
  s.models = std::move(models);
  s.node_name = node_name_from(hostname);
  s.os = std::string(build_os());
  s.context_cap = context_cap;
  s.measured = std::move(measured);
  s.exact = std::move(exact);
  std::uint32_t longest_context = 0;
  for (std::size_t i = 0; i < s.models.size(); ++i) {
    const CatalogModel& m = s.models[i];
    if (!is_listed(m, s.system, Listing::Runnable)) continue;
    // Stores the catalog index, not a pointer, so the entry still holds after the state is copied
    // or moved.
    s.analyzed.push_back({i, model_texts(m)});
    longest_context = std::max(longest_context, m.context_length);
  }
  // A default dump throws on invalid UTF-8, which node_name_from has already replaced with
  // "unknown-node".
  s.node_json = nlohmann::json{{"name", s.node_name}, {"os", s.os}}.dump();
  // Texts read from the operating system might not be UTF-8; never fail on them.
  s.system_json =
      system_json(s.system).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // longest_context covers only the listed models and stays 0 when there are none.
  s.analyses = std::make_shared<AnalysisCache>(context_cap, longest_context, kRecentCapsKept,
                                               s.exact.by_default);
  // The list most requests read, ready before the first.
  s.analyses->get(s, context_cap, s.exact.by_default);
  return s;
}

}  // namespace vantor
