/*
 * Answers a model listing request in two ways that are meant to give the same body. Both first
 * validate the text filters and answer 400 on a bad one. The fresh way analyzes each model that
 * passes the text filter, filters by fit, ranks, and then cuts to the limit; the other walks an
 * already ranked analysis from the state's cache and joins JSON objects serialised earlier. The
 * filter, the cap, the limit and the body layout must stay in step between the two, so most of
 * that sits in shared helpers.
 */
#include "serve_api/models_route.hpp"

#include <algorithm>
#include <utility>

#include "analysis/model_filter.hpp"
#include "analysis/ranking.hpp"
#include "json_docs/summary_json.hpp"
#include "serve_api/analysis_cache.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

std::string normalized(const std::string& text) { return to_lower(trim(text)); }

// The filter a request asks for. The provider and search parts look only at
// the catalog record, so they are checked before the analysis: the list is
// the same as checking them after it, without analyzing models that would be
// dropped anyway.
ModelFilter request_filter(const ModelsQuery& query, const ModelFilters& filters,
                           ModelsRoute route) {
  ModelFilter f;
  // perfect=true overrides min_fit, though a bad min_fit has already been refused by then;
  // perfect=false acts as if it were absent.
  f.min_fit = query.perfect.value_or(false) ? FitLevel::Perfect : filters.min_fit;
  // An absent include_too_tight does not compare equal to false, so only an explicit false
  // tightens the filter outside the Top route.
  const bool drop_too_tight = route == ModelsRoute::Top || query.include_too_tight == false;
  // std::min picks the stricter level only while better levels have smaller enum values: TooTight
  // becomes Marginal, Good stays Good.
  if (drop_too_tight) f.min_fit = std::min(f.min_fit, FitLevel::Marginal);
  f.runtime = filters.runtime;
  f.use_case = filters.use_case;
  if (query.provider) f.provider = to_lower(*query.provider);
  if (query.search) f.search = to_lower(*query.search);
  return f;
}

bool exact_asked(const ServerState& state, const ModelsQuery& query) {
  return query.exact.value_or(state.exact.by_default);
}

// Echoes the request as received, not what was applied: min_fit keeps its original spelling, and a
// Top request without a limit shows null although 5 is used. A given top is reported under "limit"
// when limit is absent.
nlohmann::json filters_json(const ModelsQuery& q, ModelsRoute route) {
  return {
      {"include_too_tight", or_null<nlohmann::json>(q.include_too_tight)},
      {"limit", or_null<nlohmann::json>(q.limit ? q.limit : q.top)},
      {"max_context", or_null<nlohmann::json>(q.max_context)},
      {"min_fit", or_null<nlohmann::json>(q.min_fit)},
      {"perfect", or_null<nlohmann::json>(q.perfect)},
      {"provider", or_null<nlohmann::json>(q.provider)},
      {"runtime", or_null<nlohmann::json>(q.runtime)},
      {"search", or_null<nlohmann::json>(q.search)},
      {"sort", or_null<nlohmann::json>(q.sort)},
      {"top_only", route == ModelsRoute::Top},
      {"use_case", or_null<nlohmann::json>(q.use_case)},
  };
}

}  // namespace

// Parameters not given keep the defaults of ModelFilters. Values are trimmed and lower-cased
// before the lookup, so " Good " is read as "good".
Result<ModelFilters> validate_filters(const ModelsQuery& query) {
  ModelFilters f;
  if (query.sort) {
    auto sort = parse_spelling(sort_spellings(), normalized(*query.sort), Surface::Api);
    if (!sort)
      return make_error("invalid sort value: use score|tps|params|mem|ctx|date|use_case",
                        ErrorKind::Invalid);
    f.sort = *sort;
  }
  if (query.min_fit) {
    auto level = parse_spelling(fit_level_spellings(), normalized(*query.min_fit), Surface::Api);
    if (!level)
      return make_error("invalid min_fit value: use perfect|good|marginal|too_tight",
                        ErrorKind::Invalid);
    f.min_fit = *level;
  }
  if (query.runtime) {
    auto runtime = parse_spelling(runtime_spellings(), normalized(*query.runtime), Surface::Api);
    if (!runtime)
      return make_error("invalid runtime value: use any|mlx|llamacpp|vllm", ErrorKind::Invalid);
    f.runtime = *runtime;
  }
  if (query.use_case) {
    auto use_case = parse_spelling(use_case_spellings(), normalized(*query.use_case), Surface::Api);
    if (!use_case)
      return make_error(
          "invalid use_case value: use general|coding|reasoning|chat|multimodal|embedding",
          ErrorKind::Invalid);
    f.use_case = *use_case;
  }
  return f;
}

std::vector<FitResult> filter_and_rank(const ServerState& state, const ModelsQuery& query,
                                       const ModelFilters& filters, ModelsRoute route) {
  // The request's max_context replaces the server's cap, even when it is larger; the two are not
  // combined. answer_models chooses its cap by the same rule.
  const std::optional<std::uint32_t> cap =
      query.max_context ? query.max_context : state.context_cap;
  const ModelFilter filter = request_filter(query, filters, route);

  // state.analyzed already holds the models the API lists on this machine.
  std::vector<FitResult> results;
  results.reserve(state.analyzed.size());
  for (const AnalyzedModel& m : state.analyzed) {
    if (!filter_keeps_texts(filter, m.texts)) continue;
    FitResult r = analyze_fit(state.models[m.index], state.system, cap,
                              exact_asked(state, query) ? &state.exact.memory : nullptr);
    if (!filter_keeps_fit(filter, r.fit_level, r.runtime, r.use_case)) continue;
    // Done only for models that passed both filters, so dropped ones cost no lookup.
    attach_measured(r, state.measured);
    results.push_back(std::move(r));
  }
  rank_by_column(results, false, filters.sort);
  return results;
}

void append_api_fit_json(std::string& out, const FitResult& fit) {
  // The writer takes over the buffer and hands it back with the object appended. In between `out`
  // is moved from and must not be used.
  JsonWriter w(JsonLayout::Compact, std::move(out));
  write_fit_object_json(w, fit, FitObjectForm::Api);
  out = w.take();
}

// An explicit 0 is still a limit and gives an empty models array, because the tests ask whether
// the value is present, not whether it is nonzero.
std::optional<std::uint64_t> effective_limit(const ModelsQuery& query, ModelsRoute route) {
  if (query.limit) return query.limit;
  if (query.top) return query.top;
  switch (route) {
    case ModelsRoute::All:
      return std::nullopt;
    case ModelsRoute::Top:
      return 5;
    case ModelsRoute::Named:
      return 20;
  }
  return std::nullopt;
}

namespace {

RouteAnswer bad_filter(const std::string& message) {
  JsonWriter w;
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return {400, w.take()};
}

// The ModelsResponse around its models: the members keep this fixed order,
// so the object is written piece by piece. `write_models` appends the
// elements of the models array.
template <typename WriteModels>
std::string response_body(const ServerState& state, const ModelsQuery& query, ModelsRoute route,
                          std::size_t total, std::size_t returned, std::size_t models_bytes,
                          WriteModels&& write_models) {
  std::string body;
  // Only an estimate to save reallocations: 1024 covers the fixed text and the filters, and the
  // string still grows if that falls short.
  body.reserve(1024 + state.node_json.size() + state.system_json.size() + models_bytes);
  body += "{\"node\":";
  body += state.node_json;
  body += ",\"system\":";
  body += state.system_json;
  body += ",\"total_models\":";
  body += std::to_string(total);
  body += ",\"returned_models\":";
  body += std::to_string(returned);
  body += ",\"filters\":";
  JsonWriter w(JsonLayout::Compact, std::move(body));
  w.tree(filters_json(query, route));
  body = w.take();
  body += ",\"models\":[";
  // The callback must put the commas between elements itself and leave none at the end, since the
  // closing bracket follows directly.
  write_models(body);
  body += "]}";
  return body;
}

std::size_t returned_count(const ModelsQuery& query, ModelsRoute route, std::size_t total) {
  auto limit = effective_limit(query, route);
  // The cast cannot truncate, as it is reached only when the limit is below total, itself a
  // size_t. With 3 matches a limit of 20 returns 3.
  return limit && *limit < total ? static_cast<std::size_t>(*limit) : total;
}

}  // namespace

RouteAnswer answer_models_fresh(const ServerState& state, const ModelsQuery& query,
                                ModelsRoute route) {
  auto validated = validate_filters(query);
  if (!validated) return bad_filter(validated.message());

  std::vector<FitResult> results = filter_and_rank(state, query, *validated, route);
  // The count is taken from the full ranked list, so 30 matches on the Top route without a limit
  // report total_models 30 and returned_models 5.
  const std::size_t returned = returned_count(query, route, results.size());
  return {200, response_body(state, query, route, results.size(), returned, returned * 1024,
                             [&](std::string& body) {
                               for (std::size_t i = 0; i < returned; ++i) {
                                 if (i) body += ',';
                                 append_api_fit_json(body, results[i]);
                               }
                             })};
}

RouteAnswer answer_models(const ServerState& state, const ModelsQuery& query, ModelsRoute route) {
  if (!state.analyses) return answer_models_fresh(state, query, route);
  auto validated = validate_filters(query);
  if (!validated) return bad_filter(validated.message());
  const ModelFilters& filters = *validated;

  // The list analyzed with this request's cap, already ranked by every
  // column: keeping what the filters keep, in rank order, gives the list
  // filter_and_rank would make (see rank_order).
  const auto analysis = state.analyses->get(
      state, query.max_context ? query.max_context : state.context_cap, exact_asked(state, query));
  const ModelFilter filter = request_filter(query, filters, route);
  const auto limit = effective_limit(query, route);

  std::vector<std::uint32_t> kept;
  std::size_t total = 0, bytes = 0;
  // The enum value of the sort column is the position of its ranking, so reordering SortColumn
  // must go along with `ranked`. Each i indexes entries, api_objects and state.analyzed alike; the
  // three must keep the same order.
  for (std::uint32_t i : analysis->ranked[static_cast<std::size_t>(filters.sort)]) {
    const CapAnalysis::Entry& e = analysis->entries[i];
    if (!filter_keeps_fit(filter, e.fit_level, e.runtime, e.use_case)) continue;
    if (!filter_keeps_texts(filter, state.analyzed[i].texts)) continue;
    // Until the limit is reached, total equals kept.size(), so it can serve as the test. The loop
    // goes on afterwards because total counts every match: with limit 2 and 5 matches, 2 are kept
    // and total ends at 5.
    if (!limit || total < *limit) {
      kept.push_back(i);
      // The extra byte is for the separating comma.
      bytes += analysis->api_objects[i].size() + 1;
    }
    ++total;
  }
  return {200,
          response_body(state, query, route, total, kept.size(), bytes, [&](std::string& body) {
            for (std::size_t k = 0; k < kept.size(); ++k) {
              if (k) body += ',';
              body += analysis->api_objects[kept[k]];
            }
          })};
}

}  // namespace vantor
