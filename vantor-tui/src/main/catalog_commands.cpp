// `list` and `search`: catalog listings, no hardware detection.
#include "display/listings.hpp"
#include "json_docs/models_json.hpp"
#include "main/commands.hpp"
#include "models/catalog.hpp"

namespace vantor {

// Only the JSON form takes the user entries as well; the plain list gets the models alone.
int run_list_command(const Cli& cli) {
  const CatalogLoad catalog = load_program_catalog();
  if (cli.json)
    print_models_json(catalog.models, catalog.user_entries);
  else
    print_model_list(catalog.models);
  return 0;
}

// A search without hits still returns 0, and the query goes along for the display.
int run_search_command(const Cli& cli) {
  auto catalog = program_catalog();
  print_search_results(find_models(catalog, cli.query), cli.query);
  return 0;
}

}  // namespace vantor
