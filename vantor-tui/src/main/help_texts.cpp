/*
 * Builds the help texts of the program and its subcommands, and finds a subcommand's text by name.
 * A lookup goes from command_help to all_help, whose table is filled on the first call: each row's
 * sections pass through build, which joins them under fixed headings into one long text. The table
 * then stays unchanged until the program ends, so no other call has to come first. The top level's
 * texts bypass the table and come from three independent functions. The wording is literal, apart
 * from the hub's host name and the server's default connection limit, which are spliced in from
 * constants.
 */
#include "main/help_texts.hpp"

#include <array>
#include <string>

#include "serve_api/rest_server.hpp"

namespace vantor {
namespace {

// Spliced into the rows for download, hf-search and inspect, so a change of host needs one edit
// here. In hf-search, for example, the precondition becomes "Network access to huggingface.co.".
// The rows wrap it in std::string first, because joining with + needs a std::string on one side:
// neither two literals nor a literal and a view would do.
constexpr std::string_view kHubHost = "huggingface.co";

// The raw parts of one subcommand's help, in the order the rows of all_help give them. Rows fill
// the struct by position and eight fields of text look alike to the compiler, so two swapped parts
// still compile and simply appear under the wrong headings. It lives just long enough for build to
// read it.
struct Sections {
  // The key that command_help compares with, so it has to be spelled as the subcommand is typed
  // and be unique in the table. build passes the view on without copying the characters, so it
  // must point at storage that outlives the table, as a string literal does; a std::string made on
  // the spot would leave it dangling.
  std::string_view name;
  // Serves twice: alone as the one-line description, and as the opening sentence of the long text.
  // Leave out the final period, since build adds one. The same lifetime rule holds as for the
  // name, because the finished entry still refers to these characters.
  std::string_view short_text;
  // Body text that starts at the left margin and is wrapped by hand with line breaks, as build
  // does no wrapping. It may hold several paragraphs: the rows for fleet and bench put a blank
  // line inside it. This field and those below own their characters, so a row can assemble them
  // with + from literals and constants.
  std::string explanation;
  // Lines carry their own indent of two spaces, as build adds none. A command that needs nothing
  // says "  None." here instead of leaving the field empty, because the heading is printed either
  // way and would stand over nothing.
  std::string preconditions;
  // What the command changes outside itself: files written, ports bound, processes started.
  // Commands that change nothing say so in words. The dash in "None — read-only." takes one column
  // but three bytes in UTF-8, so the byte length of such a line is not its width on the screen.
  std::string side_effects;
  // Prose for the reader, not tied to the numbers a command returns, so a new return value has to
  // be added here by hand. The row for inspect lists 0 and 1, the two values run_inspect_command
  // returns. Descriptions line up after the longest code: bench pads "0" and "1" to the width of
  // "130", which is the usual 128 plus 2 for SIGINT.
  std::string exit_codes;
  // Sample command lines for scripts, or, where a command has no JSON output, a hint on what to
  // read instead. Quotes around model names are part of the shown command and are therefore
  // escaped in the literals.
  std::string agent_usage;
  // Gets no heading from build, so the text brings its own lead-in, such as "JSON output fields:"
  // or "Install:". A row that stops one value short also leaves it empty, without a compile error.
  std::string after;  // block after a blank line, may be empty
};

// Joins the parts in a fixed order, which comes from the appends below and not from the order of
// the fields. Pieces are set off by a blank line placed before the next one, so a part should not
// end in a line break of its own: that would widen the gap, or leave a stray line at the end. The
// long text is a copy, so nothing in it depends on the sections once this returns.
CommandHelp build(const Sections& s) {
  // The view is turned into a std::string first so that + can extend it. For system this gives
  // "Show system hardware specifications.", a blank line, and then "Detects RAM, CPU, and GPU" and
  // the rest.
  std::string text = std::string(s.short_text) + ".\n\n" + s.explanation;
  // Two line breaks before the heading, one to end the previous part and one for the blank line;
  // the single break after it puts the first indented line directly below. The next three headings
  // follow the same pattern, which keeps the subcommands' help uniform.
  text += "\n\nPRECONDITIONS:\n" + s.preconditions;
  text += "\n\nSIDE EFFECTS:\n" + s.side_effects;
  text += "\n\nEXIT CODES:\n" + s.exit_codes;
  text += "\n\nAGENT USAGE:\n" + s.agent_usage;
  // Without the test, rows such as search and serve, which pass an empty string here, would end in
  // two stray line breaks.
  if (!s.after.empty()) text += "\n\n" + s.after;
  // Filled by position: name and short text are both string views, so swapping them would compile
  // and make lookups compare against the description. These two are still views of the row's
  // literals, while the long text becomes the entry's own string.
  return {s.name, s.short_text, text};
}

// Access to the one shared table. Callers get a constant reference, so the entries can be read
// from several places but not altered.
const std::array<CommandHelp, 18>& all_help() {
  // Filled once, on the first call, and kept until the program ends; the language makes that first
  // call safe with several threads. The size must match the number of rows. One row too many fails
  // to compile, but one too few leaves an entry with an empty name, which a lookup of "" would
  // then find. Mind the commas between parts: neighbouring literals merge, so a lost comma joins
  // two sections, moves the later ones up one heading and leaves the last empty, and it still
  // compiles.
  static const std::array<CommandHelp, 18> help = {
      build({"system", "Show system hardware specifications",
             "Detects RAM, CPU, and GPU (NVIDIA via nvidia-smi, AMD via rocm-smi/sysfs,\nApple "
             "Silicon via system_profiler). On unified-memory systems (Apple Silicon),\nVRAM is "
             "reported as system RAM.",
             "  None. GPU detection is best-effort and fails silently if tools are missing.",
             "  None — read-only.", "  0  Success", "  vantor system --json",
             "  JSON output fields: { system: { available_ram_gb, backend, cpu_cores,\n  "
             "cpu_name, gpu_count, gpu_name, gpu_vram_gb, gpus, has_gpu, total_ram_gb,\n  "
             "unified_memory } }"}),
      build({"list", "List all available LLM models",
             "Prints every model in the embedded database with name, provider, parameter\ncount, "
             "quantization, and context length. No hardware analysis is performed.",
             "  None.", "  None — read-only.", "  0  Success", "  vantor list --json",
             "  JSON output: array of model objects with fields: name, provider,\n  "
             "parameter_count, min_ram_gb, recommended_ram_gb, min_vram_gb,\n  quantization, "
             "context_length, use_case, capabilities."}),
      build({"fit", "Find models that fit your system (classic table output)",
             "Detects hardware, scores every model for fit/speed/quality, and prints a\nranked "
             "table. Models incompatible with the detected backend are hidden.",
             "  Requires hardware detection (GPU via nvidia-smi/rocm-smi/system_profiler).\n  Use "
             "--memory to override GPU VRAM if autodetection fails.",
             "  None — read-only.", "  0  Success\n  1  Hardware detection or internal error",
             "  vantor fit --json\n  vantor fit --json --perfect -n 5\n  vantor fit --json --sort "
             "tps",
             "  JSON output fields: { system: {...}, models: [{ name, provider,\n  "
             "parameter_count, fit_level, run_mode, score, score_components,\n  estimated_tps, "
             "memory_required_gb, memory_available_gb,\n  utilization_pct, best_quant, use_case, "
             "runtime }] }"}),
      build({"search", "Search for specific models",
             "Searches the embedded model database by name, provider, or parameter size.\nNo "
             "hardware analysis is performed.",
             "  None.", "  None — read-only.", "  0  Success (even if no matches found)",
             "  No --json support for this command. Use 'vantor list --json' and filter\n  "
             "client-side, or use 'vantor info <model> --json' for a specific model.",
             ""}),
      build({"info", "Show detailed information about a specific model",
             "Looks up a model by name (or partial name) and displays full specs plus a\nhardware "
             "fit analysis against the current system.",
             "  None. Hardware detection runs automatically for fit analysis.",
             "  None — read-only.", "  0  Success\n  1  No model found, or ambiguous partial match",
             "  vantor info \"llama-3.1-8b-instruct\" --json",
             "  JSON output fields, for the one model found with its full fit analysis:\n  "
             "{ system: {...}, models: [{ name, fit_level, run_mode, score,\n  score_components, "
             "estimated_tps, memory_required_gb, utilization_pct,\n  ... }] }"}),
      build({"diff", "Compare two models side-by-side, or auto-compare top N filtered models",
             "When two model selectors are given, compares those two models. When none are\ngiven, "
             "picks the top N models (default 2) after applying fit-level and sort\nfilters, and "
             "compares them.",
             "  Requires hardware detection for fit analysis. At least 2 models must pass\n  the "
             "filter for auto-compare mode.",
             "  None — read-only.",
             "  0  Success\n  1  Model not found, ambiguous selector, fewer than 2 candidates, "
             "or\n     both selectors resolve to the same model",
             "  vantor diff --json\n  vantor diff \"llama-3.1-8b-instruct\" "
             "\"qwen2.5-coder-7b-instruct\" --json\n  vantor diff --json --fit runnable --sort tps "
             "-n 3",
             "  JSON output fields: { system: {...}, models: [{ model: { name, ... },\n  "
             "fit_level, run_mode, score, estimated_tps, memory_required_gb, ... }] }"}),
      build({"plan", "Plan hardware requirements for a specific model configuration",
             "Estimates VRAM/RAM requirements, expected throughput, and recommended "
             "hardware\nfor running a model at a given context length and quantization. Useful "
             "for\ncapacity planning and hardware purchasing decisions.",
             "  Model must exist in the embedded database (use 'vantor search' to verify).",
             "  None — read-only.", "  0  Success\n  1  Model not found or invalid configuration",
             "  vantor plan \"llama-3.3-70b\" --context 8192 --json\n  vantor plan "
             "\"gemma-2-9b-it\" --context 4096 --quant Q4_K_M --target-tps 15 --json",
             "  JSON output: plan object with fields: estimate_notice, model_name,\n  provider, "
             "context, quantization, target_tps, minimum, recommended,\n  run_paths, current, "
             "upgrade_deltas."}),
      build({"recommend", "Recommend top models for your hardware (JSON-friendly)",
             "Analyzes all models against detected hardware and returns the top N "
             "ranked\nrecommendations. Supports filtering by use case, fit level, inference "
             "runtime,\nand model capabilities. JSON output is enabled by default.",
             "  Requires hardware detection. Use --memory to override GPU VRAM if needed.",
             "  None — read-only.", "  0  Success\n  1  Hardware detection or internal error",
             "  vantor recommend\n  vantor recommend -n 3 --use-case coding --min-fit good\n  "
             "vantor recommend --runtime mlx --capability vision",
             "  JSON output is the default. Fields: { system: {...}, models: [{ name,\n  "
             "provider, parameter_count, fit_level, run_mode, score, score_components\n  { "
             "quality, speed, fit, context }, estimated_tps, memory_required_gb,\n  "
             "memory_available_gb, utilization_pct, best_quant, use_case, runtime }] }"}),
      build({"download", "Download a GGUF model from HuggingFace for use with llama.cpp",
             "Accepts a HuggingFace repo ID, a search query, or a known model "
             "name.\nAutomatically selects the best quantization that fits your hardware "
             "unless\n--quant is specified. Use --list to browse available files without "
             "downloading.",
             "  Network access to " + std::string(kHubHost) +
                 ". Hardware detection runs for auto quant\n  selection (override with --budget "
                 "or --quant).",
             "  Downloads a GGUF file to the local model cache directory\n  "
             "(~/.cache/vantor/models/ or platform equivalent).",
             "  0  Success\n  1  Model/repo not found, no GGUF files available, network error, "
             "or\n     download failure",
             "  No --json support. Parse stdout for progress and completion messages.\n  Use "
             "--list to enumerate available quantizations before downloading.",
             ""}),
      build({"hf-search", "Search HuggingFace for GGUF models compatible with llama.cpp",
             "Queries the HuggingFace Hub API for repositories containing GGUF model "
             "files.\nResults include the repository ID and model type.",
             "  Network access to " + std::string(kHubHost) + ".",
             "  None — read-only (network query only).", "  0  Success (even if no results found)",
             "  No --json support. Parse the tabular stdout output, or use the vantor\n  REST API "
             "('vantor serve') for programmatic access.",
             ""}),
      build({"run", "Run a downloaded GGUF model with llama-cli or llama-server",
             "Launches an interactive chat session (default) or an OpenAI-compatible API\nserver "
             "(--server). The model can be specified as a file path or a name to\nsearch in the "
             "local cache.",
             "  llama-cli (or llama-server with --server) must be installed and in PATH.\n  A "
             "GGUF model file must exist locally (use 'vantor download' first).",
             "  Launches an external llama.cpp process. In server mode, binds to the\n  "
             "specified port.",
             "  0  Clean exit from llama.cpp\n  1  llama-cli/llama-server not found, model not "
             "found, or process error\n  *  Other codes are proxied from the llama.cpp process",
             "  No --json support. For API server mode, use:\n    vantor run <model> --server "
             "--port 8080\n  Then interact via the OpenAI-compatible API at "
             "http://localhost:8080.",
             ""}),
      build({"serve", "Start vantor REST API server for cluster/node scheduling workflows",
             "Exposes vantor's hardware detection and model fitting as a REST API. "
             "Useful\nfor multi-node clusters, CI pipelines, and orchestration systems that "
             "need\nto query hardware capabilities and model recommendations programmatically.",
             "  The specified host:port must be available for binding.",
             "  Binds an HTTP server on the specified host and port (default 0.0.0.0:8787).\n  "
             "Runs until terminated. At most --max-connections (default " +
                 std::to_string(ServerOptions::kDefaultMaxConnections) +
                 ") connections\n  are open at once; more are answered 503 and closed.",
             "  0  Clean shutdown\n  1  Port binding failure or runtime error",
             "  vantor serve --port 8787\n  All endpoints return JSON. See API.md for the full "
             "endpoint reference.",
             ""}),
      build({"labels", "Print Kubernetes node labels for this machine and its model fit",
             "Detects hardware, scores every model, and prints node labels for Node "
             "Feature\nDiscovery's local feature files: one name=value line per label, every "
             "name\nunder vantor.io/ and every value valid Kubernetes label syntax.",
             "  None. Hardware detection runs as for 'vantor system'.",
             "  None, or with --output: replaces FILE atomically (a hidden temporary file\n  "
             "beside it is renamed over it).",
             "  0  Success\n  1  The output file cannot be written",
             "  vantor labels\n  vantor labels --json\n  vantor labels --output "
             "/etc/kubernetes/node-feature-discovery/features.d/vantor",
             "  Labels (prefix vantor.io/): backend, cpu, cpu-cores, ram-gb, gpu,\n  gpu-count, "
             "gpu-vram-gb, gpu-vram-total-gb, unified-memory,\n  max-params-class-b, "
             "perfect-models, top-model; exact figures for the\n  fleet: ram-mib, "
             "memory-available-mib, gpu-vram-mib. JSON output:\n  { labels: { name: value, ... "
             "} }"}),
      build({"fleet", "Rank a fleet's nodes for one model, or print a Deployment for it",
             "Asks each node of a fleet how it would run MODEL: each node's own 'vantor\nserve' "
             "(--nodes), a Prometheus server that scrapes them (--prometheus), or\nthe nodes' "
             "labels in 'kubectl get nodes -o json' (--kube). Nodes are asked\nat once, each "
             "within 5 seconds; one that does not answer is listed as\nunreachable. Prints the "
             "nodes best first: fit, run mode, quantization,\ntok/s (measured ones marked with "
             "a diamond), memory share, and why a node\ndoes not qualify.\n\n"
             "When no node holds the model by itself (and with --split), it also plans\nthe "
             "model split over several nodes with llama.cpp's RPC backend: an\nrpc-server on "
             "each node and llama-server on the head, the fastest nodes\nfilled first, each "
             "within its memory. For every device it gives the layers,\nthe weights, its share "
             "of the cache at the context in force and its compute\nbuffer (per-layer figures "
             "from the GGUF header of --gguf or of the installed\ncopy, else the catalog's "
             "estimate), the --tensor-split values that give\nexactly these layers, the "
             "commands to start it, and what llama.cpp's own\ndefault (layers in proportion to "
             "free memory) would do instead. The speed\nis an estimate, not a measurement: the "
             "bound of a pipeline, the sum of the\nstages' times (each stage's weights over its "
             "memory bandwidth, as the node's\nown estimate takes it) plus one network round "
             "trip and the activations per\ndevice off the head per token (--link-rtt, default "
             "0.5 ms; --link-bandwidth,\ndefault 1 Gbit/s). It assumes one request at a time "
             "and nothing else on\nthe nodes or the link. rpc-server has no authentication: "
             "keep its port on\na trusted network.",
             "  At least one source. The nodes run 'vantor serve' (labelled by 'vantor\n  "
             "labels'); Prometheus scrapes their /metrics.",
             "  None — read-only.",
             "  0  Success (also when no node qualifies)\n  1  No single model found, no "
             "source given, or a source unreadable\n  2  Invalid arguments",
             "  vantor fleet qwen2.5-7b --nodes http://gpu-07:8787,http://gpu-12:8787 "
             "--json\n  kubectl get nodes -o json | vantor --max-context 8192 fleet llama-3.1-8b "
             "--kube -\n  vantor fleet qwen2.5-7b --prometheus http://prometheus:9090 "
             "--manifest",
             "  JSON output fields: { model, context, nodes: [{ node, reachable, source,\n  "
             "passes, fit_level, run_mode, quantization, estimated_tps, measured_tps,\n  "
             "utilization_pct, score, reason }], split: null or { feasible, reason,\n  "
             "quantization, context, layers, figures, nodes: [{ node, endpoint, head,\n  "
             "layers, layer_count, devices: [{ layers, output, tensor_split,\n  weights_bytes, "
             "cache_bytes, compute_bytes, memory_bytes, capacity_bytes }],\n  memory_bytes, "
             "share, stage_ms, link_ms }], tensor_split, estimate: {\n  tokens_per_second, "
             "bound, assumes, ... }, llama_cpp_default, commands:\n  [{ node, argv, line }] } }"}),
      build({"bench", "Measure a model's speed on this machine with Ollama or llama.cpp",
             "Runs a model through a local runtime and measures how many tokens per second\nit "
             "generates and how fast it reads a prompt: through Ollama (one warm-up call\nthat "
             "loads the model, then --runs calls of --tokens tokens each) or through\nllama.cpp's "
             "llama-bench (-p 512 -n TOKENS -r RUNS). Prints the measured speed\nbeside vantor's "
             "estimate with their ratio and keeps it in the measurements\nfile; fit, info, diff, "
             "recommend, the interface and the REST API then show it\nbeside the estimate, and "
             "their --calibrated option scales every estimate by\nthe median measured/estimated "
             "ratio of its run mode. --list shows what was\nmeasured on this machine.\n\nMODEL "
             "is an installed Ollama model, a catalog model (run through its Ollama\ntag, else a "
             "downloaded GGUF file) or a GGUF file path. Ctrl-C stops the bench\nand keeps the "
             "runs (llama-bench: the tests) that had finished.",
             "  Ollama running (OLLAMA_HOST) with the model pulled, or llama-bench in PATH\n  and "
             "a GGUF file of the model (use 'vantor download' first).",
             "  Loads and runs the model. Adds one record to the measurements file,\n  "
             "$XDG_STATE_HOME/vantor/measurements.json (~/.local/state/vantor/ by\n  default); a "
             "file there that cannot be read is renamed aside first\n  "
             "(measurements.json.corrupt-<time>).",
             "  0    Measured and saved\n  1    Model not installed, runtime absent, stalled or "
             "answered garbage,\n       or the measurement could not be saved (it is still "
             "printed)\n  130  Stopped with Ctrl-C (what had finished is printed and saved)",
             "  vantor bench llama-3.1-8b-instruct --json\n  vantor bench llama3.1:8b --runtime "
             "ollama --tokens 64 --runs 5 --json\n  vantor bench llama-3.1-8b-instruct --runtime "
             "llamacpp --json\n  vantor bench --list --json",
             "  JSON output fields: { model, in_catalog, runtime_model, quantization,\n  runtime, "
             "runtime_version, context, tokens, runs, generation: { mean,\n  deviation, runs }, "
             "prompt, load_seconds, estimated_tps, run_mode,\n  measured_at, interrupted, "
             "machine, ratio, saved_to }"}),
      build({"completions", "Print a shell completion script (bash, zsh or fish)",
             "Prints a script that completes vantor's commands, options, the values of\n"
             "enumerated options and model names. It is made from the program's own\n"
             "command-line definition, so it always matches this version.",
             "  None.", "  None — prints to stdout.", "  0  Success\n  2  Unknown shell",
             "  vantor completions bash\n  vantor completions zsh\n  vantor completions fish",
             "  Install: save the bash script as\n"
             "  ~/.local/share/bash-completion/completions/vantor, the zsh script as _vantor\n"
             "  in a folder of $fpath, the fish script as\n"
             "  ~/.config/fish/completions/vantor.fish. Installed packages put them in\n"
             "  place already."}),
      build({"add-model", "Add a model of the model hub to your own catalog",
             "Reads the repository's page and config.json on the model hub (parameters from\n"
             "the safetensors total; context, layers, heads and experts from the\n"
             "configuration, or the header of a GGUF repository's file) and writes the\n"
             "catalog entry into your own catalog file,\n"
             "where every command finds it. Figures the hub does not give are asked for\n"
             "with an option, never guessed.",
             "  The model hub (HF_ENDPOINT) must be reachable; private or gated\n"
             "  repositories need HF_TOKEN.",
             "  Replaces $XDG_CONFIG_HOME/vantor/models.json (or VANTOR_CATALOG)\n"
             "  atomically, keeping its other entries and their order. --dry-run writes\n"
             "  nothing.",
             "  0  Entry written (or printed with --dry-run)\n"
             "  1  Hub unreachable, repository missing or refused, a figure missing, or\n"
             "     the catalog file unusable\n"
             "  2  Invalid arguments",
             "  vantor add-model Qwen/Qwen2.5-7B-Instruct --dry-run\n"
             "  vantor add-model allenai/Olmo-3-7B-Instruct --release-date 2025-11-20",
             "  Prints the entry as JSON. An entry with the name of an embedded model\n"
             "  replaces it everywhere."}),
      build({"inspect",
             "Read a GGUF file's header: exact weights, KV cache and the context that fits",
             "Reads only the header of a GGUF model file (a local file, split files as one\n"
             "model, an installed Ollama model, or a file on " +
                 std::string(kHubHost) +
                 " fetched with\nHTTP range requests) and works out the exact weight bytes, "
                 "the key-value cache\nper token for f16, q8_0 and q4_0 caches, the memory at "
                 "a context, the longest\ncontext that fits this machine's GPU and system "
                 "memory, and how many layers\ngo on the GPU when the whole model does not.",
             "  None for a local file. ollama:NAME reads Ollama's models folder\n  "
             "(OLLAMA_MODELS or ~/.ollama/models), else asks its server (OLLAMA_HOST).\n  "
             "Hub sources need network access to " +
                 std::string(kHubHost) + " (HF_ENDPOINT, HF_TOKEN).",
             "  None — read-only; at most the first 16 MiB of a hub file is fetched.",
             "  0  Success\n  1  Source not found, not a valid GGUF file, or network error",
             "  vantor inspect model.gguf --json\n  vantor inspect ollama:llama3.1:8b --context "
             "32768 --cache-type q8_0\n  vantor inspect owner/repo-GGUF --quant Q4_K_M --json",
             "  JSON output fields: { architecture, parameters, weights_bytes, layers,\n  "
             "kv_heads, key_length, value_length, context_trained, kv_bytes_per_token\n  "
             "{ f16, q8_0, q4_0 }, context, memory_bytes, max_context_gpu,\n  "
             "max_context_memory, gpu_layers, ... }"}),
  };
  // Returned by reference on purpose: command_help hands out the address of an entry, and with a
  // copy of the array that address would be dead as soon as the lookup returned.
  return help;
}

}  // namespace

// A view of a literal, valid for the whole run. It has no final period, like the subcommands'
// short texts. The same sentence opens top_long_help, where it is written out again, so change
// both together.
std::string_view top_short_help() { return "Right-size LLM models to your system's hardware"; }

// Written as one piece because its sections differ from those of the subcommands, so build is not
// involved. Each call makes a new string that belongs to the caller; a view taken directly from
// the returned temporary would dangle after that statement.
std::string top_long_help() {
  // One literal in the end: the compiler joins the neighbouring pieces, so no + is needed and each
  // piece must bring its own line break. Flag descriptions start in column 20, after two spaces, a
  // name padded to 15 characters and two more spaces, as in "--memory <SIZE>"; a longer flag name
  // means moving the whole block. The last line has no line break, as with the texts from build.
  return "Right-size LLM models to your system's hardware.\n\n"
         "vantor detects your system's RAM, CPU, and GPU (NVIDIA, AMD, Apple Silicon),\n"
         "then scores every model in its database for fit, speed, and quality. It can\n"
         "recommend models, compare them side-by-side, plan hardware upgrades, download\n"
         "GGUF weights, and launch inference — all from a single binary.\n\n"
         "GLOBAL FLAGS:\n"
         "  --json           Output structured JSON (for tool/agent integration) from\n"
         "                   system, list, fit, info, diff and plan, and from the\n"
         "                   classic report without a subcommand; recommend always\n"
         "                   prints JSON, the other subcommands print text.\n"
         "                   Always exits 0 on success, 1 on error.\n"
         "  --memory <SIZE>  Override GPU VRAM (e.g. \"32G\", \"32000M\", \"1.5T\").\n"
         "  --max-context N  Cap context length for memory estimation (tokens).\n"
         "                   Falls back to OLLAMA_CONTEXT_LENGTH env var if unset.\n\n"
         "EXIT CODES:\n"
         "  0  Success\n"
         "  1  Any error (hardware detection failure, model not found, network error, etc.)\n\n"
         "ENVIRONMENT VARIABLES:\n"
         "  OLLAMA_CONTEXT_LENGTH  Default context-length cap when --max-context is not set.";
}

// Kept out of the string from top_long_help, so code that prints the long help has to add this
// line itself, together with the line breaks around it. The subcommands' texts do not contain it
// either.
std::string_view top_long_footer() { return "For a compact summary, use -h instead of --help."; }

// The result points into the shared table: the caller must not free it, and it stays valid until
// the program's static objects are destroyed. Whichever name comes first, the first call builds
// the texts of all 18 subcommands, and later calls just search.
const CommandHelp* command_help(std::string_view name) {
  // The loop variable has to be a reference, since the address of a per-pass copy would be useless
  // after the return. Names must match exactly, including case: "fit" fails against "system" and
  // "list" and matches the third entry, while "Fit" or "fi" runs through the table without a hit.
  // Should a name occur twice, the earlier row wins.
  for (const auto& h : all_help())
    if (h.name == name) return &h;
  // An empty name ends up here too, as no row has one. Callers need to test for this before
  // reading a field.
  return nullptr;
}

}  // namespace vantor
