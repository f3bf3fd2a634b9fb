// `fleet`: the nodes of a fleet ranked for one model, from the nodes' own
// servers, Prometheus and the nodes' labels; or a Deployment for it.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "analysis/spellings.hpp"
#include "display/console.hpp"
#include "display/fleet_report.hpp"
#include "fleet/deployment_manifest.hpp"
#include "fleet/fleet_sources.hpp"
#include "fleet/placement.hpp"
#include "json_docs/fleet_json.hpp"
#include "json_docs/json_output.hpp"
#include "main/commands.hpp"
#include "models/quantization.hpp"
#include "util/data_file.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// A node list of a thousand nodes takes a few MB.
constexpr std::size_t kMaxNodeList = std::size_t{64} << 20;

Result<std::string> read_stdin(std::size_t cap) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(fmt::format("cannot read standard input: {}", std::strerror(errno)));
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > cap) return make_error("standard input: the node list is larger than 64 MiB");
  }
}

Result<std::string> read_node_list_text(const std::string& source) {
  if (source == "-") return read_stdin(kMaxNodeList);
  DataFileRead read = read_data_file(source, kMaxNodeList);
  if (read.state == DataFileRead::State::Read) return std::move(read.text);
  if (read.state == DataFileRead::State::Missing)
    return make_error(fmt::format("{}: no such file", source));
  return make_error(fmt::format("{}: {}", source, unread_reason(read, kMaxNodeList)));
}

int fail(std::string_view message) {
  write_stderr(fmt::format("Error: {}\n", message));
  return 1;
}

}  // namespace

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
    if (!known || !known->analyzed) return fail(fmt::format("unknown quantization '{}'", *a.quant));
    req.quant = std::string(known->name);
  }
  auto level = parse_spelling(fit_level_spellings(), ascii_lower(trim(a.min_fit)), Surface::Cli);
  if (!level || *level == FitLevel::TooTight)
    return fail(fmt::format("invalid --min-fit '{}': use perfect, good or marginal", a.min_fit));
  req.min_fit = *level;

  const std::vector<CatalogModel> catalog = program_catalog();
  auto model = resolve_fleet_model(catalog, req.model);
  if (!model) return fail(model.message());
  auto profiles = gather_profiles(sources, **model, cap);
  if (!profiles) return fail(profiles.message());
  for (const std::string& w : profiles->warnings) write_stderr(fmt::format("Warning: {}\n", w));

  const Placement placement = place_model(**model, req, profiles->nodes, cap);
  if (a.manifest) {
    auto manifest = deployment_manifest(placement);
    if (!manifest) return fail(manifest.message());
    write_stdout(*manifest);
    return 0;
  }
  if (cli.json) {
    print_json_document(fleet_json(placement));
    return 0;
  }
  write_stdout(fleet_report(placement));
  return 0;
}

}  // namespace vantor
