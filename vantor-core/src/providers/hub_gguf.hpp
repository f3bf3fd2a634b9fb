#pragma once
// GGUF files from the model hub: search, repository listings, choosing the
// quantization that fits a budget, downloads into the local GGUF cache, and
// which catalog models are already in that cache.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalog.hpp"
#include "providers/http_client.hpp"
#include "providers/ollama.hpp"
#include "providers/transfer.hpp"
#include "util/host.hpp"
#include "util/result.hpp"

namespace vantor {

struct HubModel {
  std::string id;
  std::string pipeline_tag;  // "model" when the hub gave none
};

struct HubFile {
  std::string path;        // a validated basename
  std::uint64_t size = 0;  // bytes; 0 when unknown
};

// $VANTOR_MODELS_DIR, else ~/.cache/vantor/models, else (no home)
// /tmp/.cache/vantor/models.
std::string gguf_cache_dir(Host& host);

// Creates the cache folder when missing. The one under /tmp is made private
// to the user, and refused when another user owns it (or a part of its path);
// listing it then finds nothing either.
Result<void> prepare_gguf_cache_dir(const std::string& dir);

// Up to 20 GGUF repositories matching the query, in the hub's order; an error
// naming the hub and the cause when it could not be asked or did not answer.
Result<std::vector<HubModel>> search_hub_gguf(Host& host, std::string_view query);
// The GGUF files at the top of a repository (none for a repository the hub
// does not have); an error when the hub could not be asked or did not answer.
Result<std::vector<HubFile>> list_repo_gguf_files(Host& host, std::string_view repo);

// Decoders of the hub's answers (nothing when the body is not the expected JSON).
std::optional<std::vector<HubModel>> parse_hub_search(std::string_view body);
std::optional<std::vector<HubFile>> parse_hub_tree(std::string_view body);

// Success, or the message saying why the name is refused.
Result<void> validate_gguf_filename(std::string_view name);

// The best quantization within `budget_gb`, else the largest file that fits.
std::optional<HubFile> best_gguf_file(const std::vector<HubFile>& files, double budget_gb);

// The first file whose lower-cased name contains the lower-cased quantization
// text, as `download --quant` chooses.
std::optional<HubFile> gguf_file_for_quant(const std::vector<HubFile>& files,
                                           std::string_view quant);
// The smallest file (the first of equal sizes); nothing for an empty list.
std::optional<HubFile> smallest_gguf_file(const std::vector<HubFile>& files);

// The GGUF repository the catalog names for the model whose name (last path
// segment, any letter case) is `name`: what `download NAME` fetches.
std::optional<std::string> known_gguf_repo(const std::vector<CatalogModel>& catalog,
                                           std::string_view name);
// Repositories to try for a catalog model: the one the catalog names, else
// the usual GGUF publishers' names for it.
std::vector<std::string> gguf_repo_candidates(const CatalogModel& model);
bool hub_repo_exists(Host& host, std::string_view repo);
// The first candidate repository that exists on the hub.
std::optional<std::string> find_gguf_repo(Host& host, const CatalogModel& model);

// Paths of the *.gguf files directly in the cache directory.
std::vector<std::string> list_downloaded_gguf(Host& host, const std::string& dir);

struct DownloadedNames {
  NameSet names;
  std::size_t count = 0;
};
DownloadedNames downloaded_gguf_names(Host& host, const std::string& dir);
// The names one file of the cache adds to that set: its lower-cased stem and,
// for a known quantization suffix, the stem before it. Nothing for a file that
// is not a .gguf file or whose stem is not valid UTF-8.
std::vector<std::string> gguf_cache_file_names(std::string_view file_name);
bool is_downloaded_gguf(const CatalogModel& model, const NameSet& names);

// Downloads repo/file into the cache on a new thread (label "repo/file").
// The partial file "{file}.part" is created anew, never through a link, and
// a link or non-file at either name is refused; a server that sends nothing
// for `stall` fails the download.
Result<TransferHandle> start_gguf_download(Host& host, const std::string& cache_dir,
                                           const std::string& repo, const std::string& file,
                                           std::chrono::milliseconds stall = kStallTimeout);

// Downloads the best file for a free-form query ("owner/repo/file.gguf", a repo id, or search
// text).
Result<TransferHandle> download_gguf_for(Host& host, const std::string& cache_dir,
                                         const std::string& query);

}  // namespace vantor
