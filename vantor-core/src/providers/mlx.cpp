/*
 * Finds MLX models in the local hub cache and downloads new ones through the hf program. The cache
 * scan turns directory names into a set of lower-case names, and a catalog model counts as
 * installed when one of its candidate names is in that set. The same candidates pick what to
 * download, so their order matters as well as their content. A download runs on a detached thread
 * that reports through a transfer channel.
 */
#include "providers/mlx.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "models/quantization.hpp"
#include "providers/llamacpp.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultMlxUrl = "http://localhost:8080";

// The endings MLX repositories give their quantization ("-4bit"): the MLX
// names of the quantization list without their "mlx" prefix; `analyzed` keeps
// only the levels the analysis knows, the ones the catalog's builds come in.
std::vector<std::string> mlx_bit_suffixes(bool analyzed) {
  std::vector<std::string> out;
  // Each MLX name in the list must contain a '-': "mlx-4bit" gives "-4bit", but without a dash
  // find returns npos and substr throws std::out_of_range.
  for (const QuantName& q : quant_names())
    if (q.kind == QuantKind::Mlx && (q.analyzed || !analyzed))
      out.emplace_back(q.name.substr(q.name.find('-')));
  return out;
}

void strip_trailing_dashes(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

// An ordered list without duplicates: a name added again keeps its first, more likely place.
struct Candidates {
  std::vector<std::string> list;
  void add(std::string s) {
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
  }
  // Puts the quantized builds ahead of the plain name, so "foo" gives "foo-4bit", "foo-8bit",
  // "foo" when the analysis knows those two levels.
  void add_family(const std::string& v) {
    static const std::vector<std::string> kBuilds = mlx_bit_suffixes(true);
    for (const std::string& bits : kBuilds) add(v + bits);
    add(v);
  }
};

// Runs on its own thread and owns its strings, but only borrows the host. Each path ends with
// exactly one final event, either an error or done.
void download_worker(Host& host, TransferSender tx, std::string hf, std::string repo) {
  tx.send(TransferProgress{"Downloading " + repo + "...", std::nullopt});
  ProgramResult r = host.run(hf, {"download", repo}, true);
  if (!r.started) {
    tx.send(TransferError{"failed to run hf: " + r.start_error});
    return;
  }
  if (r.exit_status != 0) {
    // Program output is bytes, while the event carries text: output that is not UTF-8 is dropped
    // whole, leaving the exit status as the explanation.
    std::string err = is_valid_utf8(r.error_output) ? r.error_output : std::string("");
    tx.send(TransferError{"hf download failed (exit " + std::to_string(r.exit_status) +
                          "): " + std::string(trim(err))});
    return;
  }
  tx.send(TransferDone{});
}

}  // namespace

// An unset value or one that is not UTF-8 gives the default silently; only readable text without a
// scheme warns. The scheme test is case-sensitive, and an accepted value is returned unchanged.
// The warning pointer may be null.
std::string mlx_base_url_from(const std::optional<std::string>& value,
                              std::optional<std::string>* warning) {
  if (!value || !is_valid_utf8(*value)) return kDefaultMlxUrl;
  if (value->starts_with("http://") || value->starts_with("https://")) return *value;
  if (warning)
    *warning = "Warning: MLX_LM_HOST must start with http:// or https://, ignoring: " + *value;
  return kDefaultMlxUrl;
}

Warned<std::string> mlx_base_url(Host& host) {
  std::optional<std::string> warning;
  Warned<std::string> url{mlx_base_url_from(host.get_env("MLX_LM_HOST"), &warning), {}};
  if (warning) url.warnings.push_back(std::move(*warning));
  return url;
}

std::string hub_cache_dir(Host& host) {
  if (auto hf = host.get_env("HF_HOME"); hf && is_valid_utf8(*hf))
    return (fs::path(*hf) / "hub").string();
  if (auto home = host.get_env("HOME"))
    return (fs::path(*home) / ".cache" / "huggingface" / "hub").string();
  return "/tmp/.cache/huggingface/hub";
}

// Ignores case. The name must contain "mlx-" or end in "mlx", so "model-mlx-4bit" passes and
// "mlxmodel" does not, unless the owner is mlx-community.
bool is_mlx_repo(std::string_view owner, std::string_view name) {
  if (to_lower(owner) == "mlx-community") return true;
  std::string n = to_lower(name);
  return contains(n, "mlx-") || n.ends_with("mlx");
}

MlxListing list_mlx_models_in(Host& host, const std::string& cache_dir) {
  MlxListing listing;
  // A directory that cannot be listed counts as an empty cache. Only entry names are read, not
  // what the repositories contain.
  for (const std::string& entry : host.list_dir(cache_dir).value_or(std::vector<std::string>{}))
    for (auto& name : mlx_cache_entry_names(entry)) listing.installed.insert(std::move(name));
  return listing;
}

std::vector<std::string> mlx_cache_entry_names(std::string_view entry_name) {
  // Directory names are bytes; the set holds text.
  const std::string file = replace_invalid_utf8(entry_name);
  if (!file.starts_with("models--")) return {};
  // Skips the 8 characters of "models--". The views below point into the local string, so it must
  // outlive them. The first "--" ends the owner; a later one stays in the name.
  std::string_view rest = std::string_view(file).substr(8);
  auto sep = rest.find("--");
  if (sep == std::string_view::npos) return {};
  std::string_view owner = rest.substr(0, sep), name = rest.substr(sep + 2);
  if (!is_mlx_repo(owner, name)) return {};
  return {to_lower(std::string(owner) + "/" + std::string(name)), to_lower(name)};
}

MlxListing list_mlx_models(Host& host) { return list_mlx_models_in(host, hub_cache_dir(host)); }

std::optional<std::string> parse_mlx_repo_id(std::string_view text) {
  if (std::count(text.begin(), text.end(), '/') != 1) return std::nullopt;
  auto slash = text.find('/');
  std::string_view owner = trim(text.substr(0, slash)), name = trim(text.substr(slash + 1));
  if (owner.empty() || name.empty() || !is_mlx_repo(owner, name)) return std::nullopt;
  return to_lower(std::string(owner) + "/" + std::string(name));
}

// Goes from exact names to looser guesses. "org/Bar-Chat-hf-MLX-8bit" first gives its full id and
// bare name, then the family of "bar-chat-hf", then that of "bar".
std::vector<std::string> mlx_candidates(const CatalogModel& model) {
  const std::string_view catalog_name = model.name;
  Candidates c;
  if (auto id = parse_mlx_repo_id(catalog_name)) {
    c.add(*id);
    c.add(id->substr(id->find('/') + 1));
  }
  auto slash = catalog_name.rfind('/');
  std::string l =
      to_lower(slash == std::string_view::npos ? catalog_name : catalog_name.substr(slash + 1));
  c.add(l);
  // The catalog names the model's MLX builds: no guessing from its name.
  if (model.mlx_name) {
    c.add_family(to_lower(*model.mlx_name));
    return c.list;
  }
  std::string k = l;
  static const std::vector<std::string> kBitSuffixes = mlx_bit_suffixes(false);
  // At most one quantization ending is removed, and it goes before "-mlx" because names put it
  // last: "x-mlx-8bit" becomes "x-mlx", then "x".
  for (const std::string& suffix : kBitSuffixes) {
    if (k.ends_with(suffix)) {
      k.resize(k.size() - suffix.size());
      break;
    }
  }
  if (k.ends_with("-mlx")) k.resize(k.size() - 4);
  strip_trailing_dashes(k);
  // A name made up only of endings leaves nothing here; adding its family would produce bare names
  // such as "-4bit".
  if (!k.empty()) c.add_family(k);
  std::string s = k;
  // Repeats until a pass removes nothing, since endings stack in varying order: "bar-chat-hf"
  // loses "-hf" in the first pass and "-chat" in the second.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view suffix : {"-instruct", "-chat", "-hf", "-it"}) {
      if (s.ends_with(suffix)) {
        s.resize(s.size() - suffix.size());
        strip_trailing_dashes(s);
        changed = true;
      }
    }
  }
  if (s != k) c.add_family(s);
  return c.list;
}

bool is_installed_in_mlx(const CatalogModel& model, const NameSet& installed) {
  if (installed.empty()) return false;  // the usual case off Apple; skips the name rules
  for (const auto& cand : mlx_candidates(model))
    if (installed.count(cand)) return true;
  return false;
}

// The result may lack an owner, as in "llama-3.1-8b-instruct-4bit"; start_mlx_download then puts
// "mlx-community/" in front.
std::string mlx_repo_for(const CatalogModel& model) {
  if (auto id = parse_mlx_repo_id(model.name)) return *id;
  auto cands = mlx_candidates(model);
  for (const auto& cand : cands)
    if (cand.ends_with("-4bit")) return cand;
  return cands.empty() ? std::string() : cands.front();
}

Result<TransferHandle> start_mlx_download(Host& host, const std::string& repo_or_name) {
  std::string repo = contains(repo_or_name, "/") ? repo_or_name : "mlx-community/" + repo_or_name;
  auto hf = which_program(host, "hf");
  if (!hf)
    return make_error(
        "hf not found in PATH. Install it with: uv tool install 'huggingface_hub[cli]'");
  auto [tx, rx] = make_transfer_channel();
  // The thread is detached and holds a reference to the host, so the host must outlive the
  // download.
  std::thread(download_worker, std::ref(host), std::move(tx), *hf, repo).detach();
  return TransferHandle{std::move(rx), repo};
}

}  // namespace vantor
