#pragma once
// The catalog as `list --json` writes it: every model in its record form.

#include <string>
#include <vector>

#include "models/catalog.hpp"

namespace vantor {

// `list --json`: the record form of every model, in catalog order. With
// `mark_origin` (a user catalog is in use) each record ends with "source":
// "embedded" or "user".
void print_models_json(const std::vector<CatalogModel>& models, bool mark_origin = false);
// The text print_models_json writes: the array of records in their record
// form (write_model_record_members). Throws JsonWriteError.
std::string models_json_text(const std::vector<CatalogModel>& models, bool mark_origin = false);

}  // namespace vantor
