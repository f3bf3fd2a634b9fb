#pragma once
// The command line of vantor: the parsed options and subcommands, the parser,
// the context-length cap and the dispatch to one command flow.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/sort_column.hpp"
#include "serve_api/rest_server.hpp"
#include "util/result.hpp"

namespace vantor {

enum class Command {
  System,
  List,
  Fit,
  Search,
  Info,
  Diff,
  Plan,
  Recommend,
  Download,
  HfSearch,
  Run,
  Serve,
  Labels,
  Bench,
  Completions,
  AddModel,
  Inspect,
  Fleet
};

struct FitArgs {
  bool perfect = false;
  std::optional<std::uint64_t> limit;
  SortColumn sort = SortColumn::Score;
};

struct DiffArgs {
  std::optional<std::string> model_a;
  std::optional<std::string> model_b;
  SortColumn sort = SortColumn::Score;
  FitFilter fit = FitFilter::Runnable;
  std::uint64_t limit = 2;
};

struct PlanArgs {
  std::string model;
  std::uint32_t context = 0;
  std::optional<std::string> quant;
  std::optional<double> target_tps;
};

struct RecommendArgs {
  std::uint64_t limit = 5;
  std::optional<std::string> use_case;
  std::string min_fit = "marginal";
  std::string runtime = "any";
  std::optional<std::string> capability;
  bool json = true;
};

struct DownloadArgs {
  std::string model;
  std::optional<std::string> quant;
  std::optional<double> budget;
  bool list = false;
};

struct HfSearchArgs {
  std::string query;
  std::uint64_t limit = 10;
};

struct RunArgs {
  std::string model;
  bool server = false;
  std::uint16_t port = 8080;
  std::int32_t ngl = -1;
  std::uint32_t ctx_size = 4096;
};

struct ServeArgs {
  std::string host = "0.0.0.0";
  std::uint16_t port = 8787;
  // Open at once; more are answered 503 and closed.
  std::size_t max_connections = ServerOptions::kDefaultMaxConnections;
  bool access_log = false;
  std::string log_format = "text";        // or "json"
  bool scheduler_extender = false;        // POST /scheduler/filter and /scheduler/prioritize
  std::vector<std::string> nodes;         // fleet source: nodes' servers
  std::optional<std::string> prometheus;  // fleet source: a Prometheus server
  std::optional<std::vector<std::string>> metrics_models;  // models with their own gauges
};

struct FleetArgs {
  std::string model;
  std::vector<std::string> nodes;         // base URLs of nodes' servers
  std::optional<std::string> prometheus;  // base URL of a Prometheus server
  std::optional<std::string> kube;        // a `kubectl get nodes -o json` file, or "-"
  bool manifest = false;                  // a Deployment instead of the ranking
  std::optional<std::string> quant;
  std::string min_fit = "marginal";
  std::optional<double> min_tps;
  bool split = false;                      // the split plan even when a node holds the model
  std::optional<std::string> gguf;         // a GGUF header for the split's per-layer figures
  double link_rtt_ms = 0.5;                // between two nodes, there and back
  double link_gbit = 1.0;                  // Gbit/s between two nodes
  std::vector<std::string> rpc_endpoints;  // NODE=HOST:PORT of the nodes' rpc-servers
};

struct LabelsArgs {
  std::optional<std::string> output;  // file to replace; absent: stdout
  bool bare_names = false;            // vantor-NAME instead of vantor.io/NAME
};

struct BenchArgs {
  std::string model;                   // empty only with --list
  std::optional<std::string> runtime;  // "ollama" or "llamacpp"; absent: whichever has the model
  std::uint32_t tokens = 128;          // generated per run
  std::uint32_t runs = 3;
  std::uint32_t timeout = 600;           // seconds one call to the runtime may take
  std::optional<std::uint32_t> threads;  // llama-bench's -t; absent: the cores this process may use
  bool list = false;                     // show what was measured here instead
};

struct CompletionsArgs {
  std::string shell;  // "bash", "zsh" or "fish"
};

// Each option overrides, or supplies, what the hub does not say.
struct AddModelArgs {
  std::string repo;
  bool dry_run = false;
  std::optional<std::string> provider;
  std::optional<std::string> use_case;
  std::optional<std::string> release_date;
  std::optional<std::string> quant;
  std::optional<std::string> params;         // "7615616512" or "7.6B"
  std::optional<std::string> active_params;  // the same forms
  std::optional<std::uint32_t> context;
};

struct InspectArgs {
  std::string source;                    // file path, ollama:NAME or OWNER/REPO[/FILE.gguf]
  std::optional<std::uint32_t> context;  // tokens; absent: the trained context (capped)
  std::string cache_type = "f16";        // f16, q8_0 or q4_0
  std::optional<std::string> quant;      // OWNER/REPO: which file
  // How llama.cpp will run it; absent: llama-server as `run` starts it.
  std::optional<std::uint32_t> slots;  // -np: one cache per slot unless kv_unified
  bool kv_unified = false;
  bool swa_full = false;
  bool no_flash_attn = false;
};

// The parsed command line. Top-level fields first; the arguments of the chosen
// subcommand sit in the member of that subcommand.
struct Cli {
  bool perfect = false;
  std::optional<std::uint64_t> limit;
  SortColumn sort = SortColumn::Score;
  bool cli = false;
  bool json = false;
  std::optional<std::string> memory;
  std::optional<std::uint32_t> max_context;
  // Scale speed estimates by this machine's measurements (top level, and
  // after fit, info, diff and recommend).
  bool calibrated = false;
  // Analyze on exact memory figures where a model's architecture is known
  // (top level, and after fit, info, diff, recommend, plan and serve).
  bool exact = false;
  std::optional<Command> command;

  FitArgs fit;
  std::string query;  // search, hf-search
  std::string model;  // info
  DiffArgs diff;
  PlanArgs plan;
  RecommendArgs recommend;
  DownloadArgs download;
  HfSearchArgs hf_search;
  RunArgs run;
  ServeArgs serve;
  LabelsArgs labels;
  BenchArgs bench;
  CompletionsArgs completions;
  AddModelArgs add_model;
  InspectArgs inspect;
  FleetArgs fleet;
};

// What parsing produced: a command line to run, or text to print and a status
// (help and version: stdout, 0; errors: stderr, 2).
struct ParseOutcome {
  std::optional<Cli> cli;
  int exit_code = 0;
  std::string out;
  std::string err;
};

ParseOutcome parse_cli(const std::vector<std::string>& args);

// The cap from --max-context, else from OLLAMA_CONTEXT_LENGTH's value (if set).
Warned<ContextCap> resolve_context_cap(std::optional<std::uint32_t> max_context,
                                       const std::optional<std::string>& env_value);

// Spellings of the enumerated values (exact, case-sensitive, aliases included).
std::optional<SortColumn> parse_sort_column(std::string_view text);
std::optional<FitFilter> parse_fit_filter(std::string_view text);

// The whole program: parse, work out the cap, run one command; returns the exit status.
int run_cli(int argc, char** argv);

}  // namespace vantor
