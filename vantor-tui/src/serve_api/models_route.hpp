#pragma once
// The three model routes: validating the text filters, filtering and ranking
// the analyzed catalog for one request, and writing the ModelsResponse body.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/sort_column.hpp"
#include "serve_api/models_query.hpp"
#include "serve_api/server_state.hpp"
#include "util/result.hpp"

namespace vantor {

enum class ModelsRoute { All, Top, Named };

// The text filters of a query once validated.
struct ModelFilters {
  SortColumn sort = SortColumn::Score;
  FitLevel min_fit = FitLevel::Marginal;
  std::optional<InferenceRuntime> runtime;  // absent: any runtime
  std::optional<UseCase> use_case;
};

// The validated filters, or the message of the first bad one (sort, min_fit,
// runtime, use_case, in that order).
Result<ModelFilters> validate_filters(const ModelsQuery& query);

// Analyzes the compatible catalog with the request's cap, filters and ranks
// it. The limit is not applied here.
std::vector<FitResult> filter_and_rank(const ServerState& state, const ModelsQuery& query,
                                       const ModelFilters& filters, ModelsRoute route);

// The API's fit object written straight into `out` as compact JSON, equal
// byte for byte to fit_json(fit, FitObjectForm::Api).dump().
void append_api_fit_json(std::string& out, const FitResult& fit);

// The limit a request asks for: limit, else top, else the route's default.
std::optional<std::uint64_t> effective_limit(const ModelsQuery& query, ModelsRoute route);

struct RouteAnswer {
  int status = 200;
  std::string body;  // compact JSON
};

// The whole model route: 400 {"error": ...} for a bad filter, else 200 with
// the ModelsResponse. For the named route `query.search` already holds the name.
// Reads the analysis kept for the request's cap (ServerState::analyses).
RouteAnswer answer_models(const ServerState& state, const ModelsQuery& query, ModelsRoute route);

// The same answer from a fresh analysis of the whole catalog for this
// request alone: the reference the kept analyses are checked against.
RouteAnswer answer_models_fresh(const ServerState& state, const ModelsQuery& query,
                                ModelsRoute route);

}  // namespace vantor
