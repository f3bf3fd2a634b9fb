// add-model's reading of the hub: a repository's page and its config.json,
// then the entry built from them and the catalog file written with it. An
// entry add-model writes is one the catalog reader keeps, and writing it into
// an existing catalog keeps that file's entries and adds or replaces only it.
// Sections: the page, the config.json, the existing catalog file.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "models/catalog_checks.hpp"
#include "models/catalog_reader.hpp"
#include "models/entry_builder.hpp"
#include "models/user_catalog.hpp"
#include "util/text.hpp"

using namespace vantor;

namespace {

constexpr std::chrono::year_month_day kToday{std::chrono::year{2026}, std::chrono::month{6},
                                             std::chrono::day{1}};

// The models the catalog file's text holds for the reader.
CatalogLoad read_back(std::string_view text) {
  CatalogLoad load;
  merge_user_catalog(load, text, "models.json", kToday);
  return load;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const auto parts = fuzz::sections(fuzz::text_of(data + 1, size - 1), 3);

  auto page = read_hub_repo_facts(parts[0]);
  std::optional<ModelConfigFacts> config;
  if (auto read = read_model_config(parts[1])) config = *read;
  if (!page) return 0;

  EntryChoices choices;
  if (options & 1) choices.provider = "Acme";
  if (options & 2) choices.context = 8192;
  if (options & 4) choices.parameters = 7000000000;
  if (options & 8) choices.active_parameters = 1000000000;
  if (options & 16) choices.use_case = "code";
  const char* repo = options & 32 ? "acme/Model-7B" : "Qwen/Model-7B";
  auto entry = build_catalog_entry(repo, *page, config, choices, {}, kToday);
  if (!entry) {
    FUZZ_REQUIRE(!entry.message().empty());
    return 0;
  }
  FUZZ_REQUIRE(entry->name == repo);
  FUZZ_REQUIRE(!check_catalog_entry(*entry, kToday));

  // Written alone, it reads back as one entry of that name, with no warning.
  auto alone = catalog_file_with(std::nullopt, *entry);
  FUZZ_REQUIRE(alone.ok());
  CatalogLoad fresh = read_back(*alone);
  FUZZ_REQUIRE(fresh.warnings.empty());
  FUZZ_REQUIRE(fresh.models.size() == 1 && fresh.models[0].name == repo);
  FUZZ_REQUIRE(fresh.models[0].parameters_raw == entry->parameters_raw);
  FUZZ_REQUIRE(fresh.models[0].context_length == entry->context_length);

  // Into an existing file: the others stay, and the entry is there once.
  const std::optional<std::string> existing = std::string(parts[2]);
  auto merged = catalog_file_with(existing, *entry);
  if (!merged) return 0;
  const CatalogLoad before = read_back(parts[2]);
  const CatalogLoad after = read_back(*merged);
  std::size_t ours = 0;
  for (const auto& m : after.models) ours += to_lower(m.name) == to_lower(repo) ? 1 : 0;
  FUZZ_REQUIRE(ours == 1);
  for (const auto& m : before.models) {
    if (to_lower(m.name) == to_lower(repo)) continue;
    bool kept = false;
    for (const auto& n : after.models) kept = kept || n.name == m.name;
    FUZZ_REQUIRE(kept);
  }
  return 0;
}
