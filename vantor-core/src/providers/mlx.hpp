#pragma once
// MLX models: which MLX repositories the hub cache holds, which repository
// names could hold a catalog model, and downloads through the `hf` tool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalog.hpp"
#include "providers/ollama.hpp"
#include "providers/transfer.hpp"
#include "util/host.hpp"

namespace vantor {

struct MlxProvider {
  std::string base_url;
};

// MLX_LM_HOST when it starts with http:// or https://, else the default (with a warning when set).
Warned<std::string> mlx_base_url(Host& host);
std::string mlx_base_url_from(const std::optional<std::string>& value,
                              std::optional<std::string>* warning);

// Where `hf` keeps downloaded repositories: $HF_HOME/hub, else ~/.cache/huggingface/hub.
std::string hub_cache_dir(Host& host);

struct MlxListing {
  NameSet installed;       // lower-case "owner/name" and "name" of every MLX repository
  bool available = false;  // always false: no MLX server is queried
};

// Scans the hub cache directory for MLX repositories.
MlxListing list_mlx_models(Host& host);
MlxListing list_mlx_models_in(Host& host, const std::string& cache_dir);

bool is_mlx_repo(std::string_view owner, std::string_view name);
// What one entry of the hub cache adds to the MLX cache set: for a directory
// "models--{owner}--{name}" of an MLX repository, its lower-cased id and name.
std::vector<std::string> mlx_cache_entry_names(std::string_view entry_name);
// "owner/name" lower-cased when the text names an MLX repository.
std::optional<std::string> parse_mlx_repo_id(std::string_view text);
// Lower-case repository names that could hold the catalog model, most likely
// first: guessed from its name, unless the catalog names its MLX builds.
std::vector<std::string> mlx_candidates(const CatalogModel& model);
bool is_installed_in_mlx(const CatalogModel& model, const NameSet& installed);
// What to download for a catalog model.
std::string mlx_repo_for(const CatalogModel& model);

// Runs `hf download` for the repository on a new thread; an error text when `hf` is missing.
Result<TransferHandle> start_mlx_download(Host& host, const std::string& repo_or_name);

}  // namespace vantor
