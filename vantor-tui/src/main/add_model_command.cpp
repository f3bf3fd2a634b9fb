// `add-model`: a model of the model hub written into the person's own catalog.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "display/console.hpp"
#include "gguf/hub_header.hpp"
#include "gguf/model_shape.hpp"
#include "gguf/model_source.hpp"
#include "main/commands.hpp"
#include "models/entry_builder.hpp"
#include "providers/hub_repo.hpp"
#include "util/host.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

int fail(std::string_view message) {
  write_stderr(fmt::format("Error: {}\n", message));
  return 1;
}

// The GGUF file whose header describes the model: a Q4_K_M build when there
// is one (the catalog's default), else the first file in name order; the
// first part of a split file stands for it.
std::optional<std::string> gguf_file_to_read(const HubRepoFacts& facts) {
  std::vector<std::string> files;
  for (const auto& f : facts.files) {
    const std::string lower = to_lower(f);
    if (!lower.ends_with(".gguf")) continue;
    if (auto parts = split_part_names(f); parts && parts->front() != f) continue;
    files.push_back(f);
  }
  if (files.empty()) return std::nullopt;
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    if (contains(to_lower(f), "q4_k_m")) return f;
  return files.front();
}

}  // namespace

int run_add_model_command(const Cli& cli) {
  const AddModelArgs& a = cli.add_model;
  const std::string repo(trim(a.repo));
  const auto path = user_catalog_path(system_host());
  if (!path && !a.dry_run)
    return fail("no place for your catalog: set HOME, XDG_CONFIG_HOME or VANTOR_CATALOG");

  auto hub = fetch_hub_repo(system_host(), repo);
  if (!hub) return fail(hub.message());
  std::optional<ModelConfigFacts> config;
  if (hub->config_json) {
    auto read = read_model_config(*hub->config_json);
    if (!read) return fail(fmt::format("'{}': {}", repo, read.message()));
    config = std::move(read).value();
  } else if (auto file = gguf_file_to_read(hub->facts)) {
    // A GGUF repository: its header says what a config would.
    auto read = read_hub_gguf(system_host(), repo, *file);
    if (!read) return fail(fmt::format("'{}': {}", repo, read.message()));
    auto shape = model_shape(read->model);
    if (!shape) return fail(fmt::format("'{}': {}: {}", repo, *file, shape.message()));
    config = catalog_facts_of(*shape);
  }

  EntryChoices choices;
  choices.provider = a.provider;
  choices.use_case = a.use_case;
  choices.release_date = a.release_date;
  choices.quantization = a.quant;
  choices.context = a.context;
  if (a.params) choices.parameters = parse_parameter_count(*a.params);
  if (a.active_params) choices.active_parameters = parse_parameter_count(*a.active_params);

  // The maker's display name comes from entries of the same owner, the
  // person's own included.
  const CatalogLoad catalog = load_program_catalog(false);
  const auto today =
      std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(system_host().now())};
  auto entry = build_catalog_entry(repo, hub->facts, config, choices, catalog.models, today);
  if (!entry) return fail(fmt::format("cannot add '{}': {}", repo, entry.message()));
  const std::string text = catalog_entry_text(*entry) + "\n";
  if (a.dry_run) {
    write_stdout(text);
    return 0;
  }

  if (auto written = add_to_user_catalog(system_host(), *path, *entry); !written)
    return fail(written.message());
  write_stdout(text);
  if (!cli.json) write_stdout(fmt::format("Added {} to {}\n", entry->name, *path));
  return 0;
}

}  // namespace vantor
