// `labels`: Kubernetes node labels for this machine, printed or written
// atomically into a feature file for Node Feature Discovery.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "analysis/fit_summary.hpp"
#include "display/console.hpp"
#include "fleet/node_labels.hpp"
#include "json_docs/json_output.hpp"
#include "json_docs/labels_json.hpp"
#include "main/commands.hpp"
#include "serve_api/metrics_route.hpp"
#include "util/atomic_file.hpp"

namespace vantor {

int run_labels_command(const Cli& cli, ContextCap cap) {
  // The models the REST server would list on this node, so the labels agree
  // with what its API answers.
  const ServerState state =
      make_server_state(detect_machine(cli.memory), program_catalog(), std::nullopt, cap);
  const std::vector<NodeLabel> labels =
      node_labels(state.system, summarize_fits(analyze_listed_models(state, cap)),
                  cli.labels.bare_names ? LabelNames::Bare : LabelNames::Namespaced);
  const std::string text =
      cli.json ? format_json_document(labels_json(labels)) : labels_text(labels);
  if (!cli.labels.output) {
    write_stdout(text);
    return 0;
  }
  if (auto written = replace_file(*cli.labels.output, text); !written) {
    write_stderr(fmt::format("Error: {}\n", written.message()));
    return 1;
  }
  return 0;
}

}  // namespace vantor
