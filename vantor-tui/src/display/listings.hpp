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

// `search`: the matches in a table, or the yellow "nothing found" line.
void print_search_results(const std::vector<const CatalogModel*>& models, std::string_view query);

}  // namespace vantor
