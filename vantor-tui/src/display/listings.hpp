#pragma once
// The catalog listings of `list` and `search`.

#include <string>
#include <string_view>
#include <vector>

#include "models/catalog.hpp"

namespace vantor {

// The listing row of a catalog model: no fit columns.
std::vector<std::string> listing_row(const CatalogModel& model);

// `list`: title, model count and the table of every model.
void print_model_list(const std::vector<CatalogModel>& models);

// `list --json`: the record form of every model, in catalog order. With
// `mark_origin` (a user catalog is in use) each record ends with "source":
// "embedded" or "user".
void print_models_json(const std::vector<CatalogModel>& models, bool mark_origin = false);
// The text print_models_json writes: the array of model_to_json records,
// written straight from the records. Throws JsonWriteError.
std::string models_json_text(const std::vector<CatalogModel>& models, bool mark_origin = false);

// `search`: the matches in a table, or the yellow "nothing found" line.
void print_search_results(const std::vector<const CatalogModel*>& models, std::string_view query);

}  // namespace vantor
