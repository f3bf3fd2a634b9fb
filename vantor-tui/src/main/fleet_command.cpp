// `fleet`: the nodes of a fleet ranked for one model, from the nodes' own
// servers, Prometheus and the nodes' labels; or a Deployment for it.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "analysis/spellings.hpp"
#include "display/console.hpp"
#include "display/fleet_report.hpp"
#include "fleet/deployment_manifest.hpp"
#include "fleet/fleet_sources.hpp"
#include "fleet/placement.hpp"
#include "fleet/split_plan.hpp"
#include "gguf/installed_model.hpp"
#include "gguf/read_source.hpp"
#include "json_docs/fleet_json.hpp"
#include "json_docs/json_output.hpp"
#include "main/commands.hpp"
#include "models/quantization.hpp"
#include "util/data_file.hpp"
#include "util/host.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// A node list of a thousand nodes takes a few MB.
constexpr std::size_t kMaxNodeList = std::size_t{64} << 20;

// Collects standard input until it ends; empty input gives an empty text, not an error.
Result<std::string> read_stdin(std::size_t cap) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      // A signal interrupted the call before any data came, so the read is tried again.
      if (errno == EINTR) continue;
      return make_error(fmt::format("cannot read standard input: {}", std::strerror(errno)));
    }
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each block, so an endless input is stopped at most one buffer past `cap`; a
    // text of exactly `cap` bytes is accepted.
    if (text.size() > cap) return make_error("standard input: the node list is larger than 64 MiB");
  }
}

// "-" stands for standard input; anything else is a path. Both ways share the same size limit, and
// a missing file gets its own message.
Result<std::string> read_node_list_text(const std::string& source) {
  if (source == "-") return read_stdin(kMaxNodeList);
  DataFileRead read = read_data_file(source, kMaxNodeList);
  if (read.state == DataFileRead::State::Read) return std::move(read.text);
  if (read.state == DataFileRead::State::Missing)
    return make_error(fmt::format("{}: no such file", source));
  return make_error(fmt::format("{}: {}", source, unread_reason(read, kMaxNodeList)));
}

// Returns the exit status, so a caller can report and leave with `return fail(...)`.
int fail(std::string_view message) {
  write_stderr(fmt::format("Error: {}\n", message));
  return 1;
}

// llama-server's arguments that load what `source` names, as `read` found it.
std::vector<std::string> model_arguments(const ModelSource& source, const ModelRead& read,
                                         const ModelShape& shape) {
  switch (source.kind) {
    case ModelSource::Kind::HubFile:
      return {"--hf-repo", source.repo, "--hf-file", source.file};
    case ModelSource::Kind::HubRepo:
      // The quantization follows the repo after a colon, as in "owner/name:Q4_K_M", which is also
      // the form used when the header names none.
      return {"--hf-repo", source.repo + ":" + shape.quantization.value_or("Q4_K_M")};
    case ModelSource::Kind::File:
    case ModelSource::Kind::Ollama:
      break;
  }
  // A split file loads from its first part; an Ollama model from its blob.
  return {"-m", read.files.empty() ? source.path : read.files.front()};
}

// The split's per-layer figures from a GGUF header: the one --gguf names,
// else the installed copy's; nothing when there is neither (the catalog's
// estimate stands in).
Result<std::optional<SplitModel>> header_split(const FleetArgs& a, const CatalogModel& model) {
  std::optional<ModelSource> source;
  Host& host = system_host();
  const InstalledPlaces places = installed_places(host).value;
  SourceOptions options;
  options.quant = a.quant;
  options.ollama_models_dir = places.ollama_models_dir;
  options.ollama = places.ollama;
  if (a.gguf) {
    // This overload of `exists` reports failure through `ec` instead of throwing; a path that
    // cannot be checked then counts as not existing.
    std::error_code ec;
    auto parsed = parse_model_source(*a.gguf, std::filesystem::exists(*a.gguf, ec));
    if (!parsed) return parsed.error();
    source = std::move(*parsed);
  } else {
    source = find_installed_source(host, model, places);
  }
  // An empty optional inside a successful result: no header was found, which the caller must tell
  // apart from a header that failed to read.
  if (!source) return std::optional<SplitModel>();
  auto read = read_model_source(host, *source, options);
  if (!read) return read.error();
  auto shape = model_shape(read->model);
  if (!shape)
    return make_error(fmt::format("{}: {}", a.gguf.value_or(model.name), shape.message()));
  const std::string where = source->kind == ModelSource::Kind::Ollama ? "ollama:" + source->name
                            : read->files.empty()                     ? source->path
                                                                      : read->files.front();
  // Built before the return statement, because `shape` is moved from there and its quantization is
  // still needed here.
  std::vector<std::string> args = model_arguments(*source, *read, *shape);
  return std::optional<SplitModel>(
      header_split_model(std::move(*shape), model, where, std::move(args)));
}

// Splits each item at its first '=': "gpu1=host:5000" gives "gpu1" and "host:5000". An item
// without '=', or with nothing on one side of it, ends the whole parse with an error. When a node
// is repeated, its last entry wins. The form of HOST:PORT is not checked here.
Result<std::map<std::string, std::string>> endpoints_of(const std::vector<std::string>& items) {
  std::map<std::string, std::string> out;
  for (const std::string& item : items) {
    const auto eq = item.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == item.size())
      return make_error(fmt::format("--rpc-endpoints: '{}' is not NODE=HOST:PORT", item));
    out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

}  // namespace

// Checks the sources, quantization and fit level first, so a bad argument ends the command before
// any profile is gathered. The profiles are then ranked by `place_model`, and the placement goes
// out as a manifest, as JSON or as a report. Any failure returns status 1 with a message on
// stderr.
int run_fleet_command(const Cli& cli, ContextCap cap) {
  const FleetArgs& a = cli.fleet;
  FleetSources sources;
  sources.nodes = a.nodes;
  sources.prometheus = a.prometheus;
  if (a.kube) {
    auto text = read_node_list_text(*a.kube);
    if (!text) return fail(text.message());
    sources.kube = std::move(*text);
  }
  if (sources.empty()) return fail("no nodes to ask: give --nodes, --prometheus or --kube");

  PodRequirement req;
  req.model = a.model;
  req.min_tps = a.min_tps;
  if (a.quant) {
    auto known = find_quant_name(trim(*a.quant));
    // A name can be known and still not be one the analysis handles; both cases are refused. The
    // requirement then keeps the table's spelling, not the typed one.
    if (!known || !known->analyzed) return fail(fmt::format("unknown quantization '{}'", *a.quant));
    req.quant = std::string(known->name);
  }
  auto level = parse_spelling(fit_level_spellings(), ascii_lower(trim(a.min_fit)), Surface::Cli);
  // TooTight is refused even if its spelling parses, as it cannot serve as a minimum.
  if (!level || *level == FitLevel::TooTight)
    return fail(fmt::format("invalid --min-fit '{}': use perfect, good or marginal", a.min_fit));
  req.min_fit = *level;

  const std::vector<CatalogModel> catalog = program_catalog();
  auto model = resolve_fleet_model(catalog, req.model);
  if (!model) return fail(model.message());
  auto profiles = gather_profiles(sources, **model, cap);
  if (!profiles) return fail(profiles.message());
  // Warnings go to stderr so that stdout holds only the manifest, JSON or report.
  for (const std::string& w : profiles->warnings) write_stderr(fmt::format("Warning: {}\n", w));

  const Placement placement = place_model(**model, req, profiles->nodes, cap);
  // Comes before the split and the JSON check, so a manifest request takes precedence over both.
  if (a.manifest) {
    auto manifest = deployment_manifest(placement);
    if (!manifest) return fail(manifest.message());
    write_stdout(*manifest);
    return 0;
  }

  // The split, on request or when no node holds the model by itself.
  std::optional<SplitPlan> split;
  // Compares with TooTight, not with `req.min_fit`: a marginal node still counts as holding the
  // model when --min-fit asks for perfect. With no nodes at all this is false, and a split is
  // planned.
  const bool held = std::any_of(placement.nodes.begin(), placement.nodes.end(), [](const auto& v) {
    return v.reachable && v.listed && v.fit_level != FitLevel::TooTight;
  });
  if (a.split || !held) {
    auto endpoints = endpoints_of(a.rpc_endpoints);
    if (!endpoints) return fail(endpoints.message());
    SplitOptions options;
    options.context = placement.context;
    options.link = {a.link_rtt_ms, a.link_gbit};
    options.endpoints = std::move(*endpoints);
    auto header = header_split(a, **model);
    // A header that exists but cannot be read ends the command; the catalog's estimate is used
    // only when there is no header.
    if (!header) return fail(header.message());
    // `*header` is the optional inside the result, so this asks whether a header was found, the
    // error case being handled above.
    split = *header ? plan_split(**header, placement, options)
                    : plan_catalog_split(**model, req.quant, placement, options);
  }
  // Both outputs take a null pointer when no split was planned.
  if (cli.json) {
    print_json_document(fleet_json(placement, split ? &*split : nullptr));
    return 0;
  }
  write_stdout(fleet_report(placement, split ? &*split : nullptr));
  return 0;
}

}  // namespace vantor
