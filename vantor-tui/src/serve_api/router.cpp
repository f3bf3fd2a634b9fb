/*
 * Splits a request target at its first '?', matches the path against a fixed set of routes, and
 * builds the answer from JSON texts kept in the server state or, for the model routes, from
 * answer_models. Request handling and the template lookup share one path matcher, so both agree on
 * which paths exist. The path is judged before the method, so POST to an unknown path gets 404,
 * not 405.
 */
#include "serve_api/router.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "serve_api/models_route.hpp"

namespace vantor {
namespace {

enum class Route { Health, System, Models };

// name_segment points into the caller's target text, so a Match must not outlive that text.
struct Match {
  Route route;
  ModelsRoute models = ModelsRoute::All;
  std::string_view name_segment;  // raw, for the named route
};

constexpr std::string_view kModelsPrefix = "/api/v1/models/";

std::optional<Match> match_path(std::string_view path) {
  if (path == "/health") return Match{Route::Health};
  if (path == "/api/v1/system") return Match{Route::System};
  if (path == "/api/v1/models") return Match{Route::Models, ModelsRoute::All};
  // Must come before the prefix rule below, which would take "top" for a model name.
  if (path == "/api/v1/models/top") return Match{Route::Models, ModelsRoute::Top};
  if (!path.starts_with(kModelsPrefix)) return std::nullopt;
  std::string_view segment = path.substr(kModelsPrefix.size());
  // "/api/v1/models/" leaves an empty segment and "/api/v1/models/a/b" leaves "a/b"; neither
  // matches. An escaped slash (%2F) does pass, because decoding happens later.
  if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
  return Match{Route::Models, ModelsRoute::Named, segment};
}

ApiResponse json_answer(int status, std::string body) {
  return {status, "application/json", std::move(body)};
}

ApiResponse text_answer(int status, std::string body) {
  return {status, "text/plain; charset=utf-8", std::move(body)};
}

ApiResponse models_answer(const ServerState& state, const Match& match, std::string_view query) {
  auto parsed = parse_models_query(query);
  if (!parsed) return text_answer(400, parsed.message());
  ModelsQuery q = std::move(parsed).value();
  if (match.models == ModelsRoute::Named) {
    auto name = percent_decode(match.name_segment, Escaped::InPath);
    if (!name)
      return text_answer(400, "Invalid URL: the model name is not valid percent-encoded UTF-8");
    // The name in the path replaces a search= from the query, which has still had to parse.
    q.search = std::move(*name);
  }
  RouteAnswer answer = answer_models(state, q, match.models);
  return json_answer(answer.status, std::move(answer.body));
}

}  // namespace

std::string_view route_template(std::string_view target) {
  // Without a '?', find gives npos and substr keeps the whole target.
  auto match = match_path(target.substr(0, target.find('?')));
  if (!match) return {};
  switch (match->route) {
    case Route::Health:
      return "/health";
    case Route::System:
      return "/api/v1/system";
    case Route::Models:
      break;
  }
  switch (match->models) {
    case ModelsRoute::All:
      return "/api/v1/models";
    case ModelsRoute::Top:
      return "/api/v1/models/top";
    case ModelsRoute::Named:
      return "/api/v1/models/{name}";
  }
  return {};
}

ApiResponse route_request(const ServerState& state, std::string_view method,
                          std::string_view target) {
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);

  auto match = match_path(path);
  if (!match) return {404};
  // HEAD is answered like GET; the HTTP layer leaves the body out.
  if (method != "GET" && method != "HEAD") {
    ApiResponse r{405};
    r.allow_get = true;
    return r;
  }
  switch (match->route) {
    case Route::Health:
      // node_json is already serialized, so it is joined in as text and must not be quoted or
      // escaped again.
      return json_answer(200, "{\"node\":" + state.node_json + ",\"status\":\"ok\"}");
    case Route::System:
      return json_answer(200,
                         "{\"node\":" + state.node_json + ",\"system\":" + state.system_json + "}");
    case Route::Models:
      return models_answer(state, *match, query);
  }
  return {404};
}

}  // namespace vantor
