#pragma once
// Which catalog models a surface lists on this machine, and the filters the
// user can narrow a list with. Every surface analyzes the backend-compatible
// models; `recommend`, the REST API and the interface also leave out the
// models that merely mention MLX where MLX cannot run, while `fit`, `info`
// and `diff` keep them. Those differences are compositions of the functions
// below, so each rule is written once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/spellings.hpp"

namespace vantor {

// False for a model whose name mentions MLX (mentions_mlx) on a machine
// where MLX cannot run; true otherwise.
bool shows_mlx_mention(const CatalogModel& model, const SystemProfile& system);

enum class Listing {
  Compatible,  // fit, info, diff and the classic report
  Runnable,    // recommend, the REST API and the interface
};

// True when `listing` includes the model on this machine.
bool is_listed(const CatalogModel& model, const SystemProfile& system, Listing listing);

// The catalog analyzed against one machine: a result per model the listing
// includes, in catalog order, and how many models were left out because no
// backend here can run them (the MLX mentions a Runnable listing drops are
// not counted).
struct CatalogAnalysis {
  std::vector<FitResult> results;
  std::size_t hidden = 0;
};
// `exact`: on exact figures where the architecture is known (analyze_fit).
CatalogAnalysis analyze_catalog(const std::vector<CatalogModel>& catalog,
                                const SystemProfile& system, std::optional<std::uint32_t> cap,
                                Listing listing = Listing::Compatible,
                                const ExactMemory* exact = nullptr);

// What a user narrows a list to; every part left empty keeps everything.
// Used by `recommend` and the REST model routes.
struct ModelFilter {
  FitLevel min_fit = FitLevel::TooTight;  // keeps this level and better ones
  RuntimeChoice runtime;
  std::optional<UseCase> use_case;
  std::vector<Capability> capabilities;  // the model has every one
  std::optional<std::string> provider;   // lower case, contained in the provider
  std::optional<std::string> search;     // lower case, see filter_keeps_texts
};

// The model's texts as the text filters read them, lower-cased.
struct ModelTexts {
  std::string name;
  std::string provider;
  std::string parameter_count;
  std::string use_case;
  std::string_view category;  // the use case's label
};
ModelTexts model_texts(const CatalogModel& model);

// The parts of the filter an analysis decides.
bool filter_keeps_fit(const ModelFilter& filter, FitLevel level, InferenceRuntime runtime,
                      UseCase use_case);

// The parts the catalog record decides: the provider, and the search text in
// the name, provider, size text, use-case text or use-case label. Looked at
// before the analysis by callers that can skip it.
bool filter_keeps_texts(const ModelFilter& filter, const ModelTexts& texts);

// The capabilities the model declares cover the filter's.
bool filter_keeps_capabilities(const ModelFilter& filter, const CatalogModel& model);

// Every part of the filter.
bool filter_keeps(const ModelFilter& filter, const FitResult& result);

}  // namespace vantor
