/*
 * Decides which catalog models appear on a machine and which results survive a user's filter. A
 * model must pass the backend test and then the listing's rule on MLX mentions before
 * analyze_catalog spends an analyze_fit call on it. Filtering is split by what it reads: figures
 * from the analysis, texts from the catalog record, and declared capabilities. filter_keeps joins
 * the three.
 */
#include "analysis/model_filter.hpp"

#include <algorithm>

#include "analysis/ranking.hpp"
#include "util/text.hpp"

namespace vantor {

bool shows_mlx_mention(const CatalogModel& model, const SystemProfile& system) {
  return is_apple_unified(system) || !mentions_mlx(model);
}

namespace {

// What a listing adds to compatibility: the runnable one drops MLX mentions off Apple machines.
bool listing_keeps(const CatalogModel& model, const SystemProfile& system, Listing listing) {
  return listing == Listing::Compatible || shows_mlx_mention(model, system);
}

}  // namespace

bool is_listed(const CatalogModel& model, const SystemProfile& system, Listing listing) {
  return is_backend_compatible(model, system) && listing_keeps(model, system, listing);
}

CatalogAnalysis analyze_catalog(const std::vector<CatalogModel>& catalog,
                                const SystemProfile& system, std::optional<std::uint32_t> cap,
                                Listing listing, const ExactMemory* exact) {
  CatalogAnalysis out;
  out.results.reserve(catalog.size());
  for (const auto& m : catalog) {
    // This test comes first so that hidden counts backend failures alike for both listings: an MLX
    // build on CUDA is counted here and never reaches the mention rule.
    if (!is_backend_compatible(m, system)) {
      ++out.hidden;
      continue;
    }
    if (!listing_keeps(m, system, listing)) continue;
    out.results.push_back(analyze_fit(m, system, cap, exact));
  }
  return out;
}

ModelTexts model_texts(const CatalogModel& model) {
  // The category is a view, so the label's storage must outlive the returned struct.
  return {to_lower(model.name), to_lower(model.provider), to_lower(model.parameter_count),
          to_lower(model.use_case), use_case_label(classify_use_case(model))};
}

bool filter_keeps_fit(const ModelFilter& filter, FitLevel level, InferenceRuntime runtime,
                      UseCase use_case) {
  // A greater FitLevel is a worse fit: with min_fit at Marginal, TooTight is dropped and Marginal
  // itself stays.
  if (level > filter.min_fit) return false;
  if (filter.runtime && runtime != *filter.runtime) return false;
  return !filter.use_case || use_case == *filter.use_case;
}

bool filter_keeps_texts(const ModelFilter& filter, const ModelTexts& t) {
  // Only the model's side is lowered, so a filter text of "Org" would miss the provider "org".
  if (filter.provider && !contains(t.provider, *filter.provider)) return false;
  if (!filter.search) return true;
  const std::string& s = *filter.search;
  return contains(t.name, s) || contains(t.provider, s) || contains(t.parameter_count, s) ||
         contains(t.use_case, s) || contains(t.category, s);
}

bool filter_keeps_capabilities(const ModelFilter& filter, const CatalogModel& model) {
  const auto& has = model.capabilities;
  // all_of is true for an empty list, so a filter without capabilities keeps every model.
  return std::all_of(filter.capabilities.begin(), filter.capabilities.end(), [&](Capability c) {
    return std::find(has.begin(), has.end(), c) != has.end();
  });
}

bool filter_keeps(const ModelFilter& filter, const FitResult& r) {
  if (!filter_keeps_fit(filter, r.fit_level, r.runtime, r.use_case)) return false;
  if (!filter_keeps_capabilities(filter, *r.model)) return false;
  // Returns before model_texts, which builds lowered copies and classifies the use case, when no
  // text filter would read them.
  if (!filter.provider && !filter.search) return true;
  return filter_keeps_texts(filter, model_texts(*r.model));
}

}  // namespace vantor
