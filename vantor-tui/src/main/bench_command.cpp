// `bench`: measures a model's speed through Ollama or llama-bench, prints it
// beside the estimate and keeps it in the measurements file; `bench --list`
// shows what was measured on this machine.
#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "display/bench_report.hpp"
#include "display/console.hpp"
#include "gguf/model_shape.hpp"
#include "gguf/model_source.hpp"
#include "hardware/usable_cores.hpp"
#include "json_docs/json_output.hpp"
#include "json_docs/measurement_json.hpp"
#include "main/analysis_commands.hpp"
#include "main/commands.hpp"
#include "measure/bench_target.hpp"
#include "measure/llama_bench.hpp"
#include "measure/measurement_store.hpp"
#include "measure/ollama_bench.hpp"
#include "providers/hub_gguf.hpp"
#include "providers/llamacpp.hpp"

namespace vantor {
namespace {

// The status of a bench that Ctrl-C ended, as a shell reports one.
constexpr int kInterruptedStatus = 130;

volatile sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) { g_interrupted = 1; }

// While a bench runs, the first Ctrl-C asks it to stop and keep what it has
// measured; the handler then goes back to the default, so a second Ctrl-C
// ends the program at once.
class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupted = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // no restart: a signal cuts a wait short
    ::sigaction(SIGINT, &action, &old_);
  }
  ~InterruptGuard() { ::sigaction(SIGINT, &old_, nullptr); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction old_ {};
};

int fail(std::string_view message) {
  write_stderr(fmt::format("Error: {}\n", message));
  return 1;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) ||
         std::filesystem::exists(path, ec);
}

int run_bench_list(const Cli& cli) {
  const SystemProfile system = detect_machine(cli.memory);
  const MachineFingerprint here = machine_fingerprint(system);
  const std::vector<Measurement> all = read_saved_measurements();
  const std::vector<Measurement> latest = latest_of_machine(all, here);
  const std::size_t others = other_machines_count(all, here);
  const SpeedCalibration calibration = calibration_from(latest);
  if (cli.json)
    print_json_document(bench_list_json(here, latest, others, calibration));
  else
    write_stdout(format_bench_list(here, latest, others, calibration));
  return 0;
}

// What the runtimes hold, and which of them can measure.
struct Runtimes {
  OllamaProvider ollama;
  OllamaInventory inventory;
  std::optional<std::string> llama_bench;
};

Runtimes find_runtimes(std::optional<BenchRuntime> wanted, BenchWorld& world) {
  Runtimes r;
  auto url = ollama_base_url(system_host());
  print_warnings(url.warnings);
  r.ollama.base_url = std::move(url.value);
  if (wanted != BenchRuntime::LlamaCpp) {
    r.inventory = list_ollama_inventory(r.ollama);
    if (r.inventory.answered) world.ollama = r.inventory.models;
  }
  if (wanted != BenchRuntime::Ollama) {
    r.llama_bench = which_program(system_host(), "llama-bench");
    world.gguf_files = list_downloaded_gguf(system_host(), gguf_cache_dir(system_host()));
  }
  return r;
}

// Why no runtime can measure what was asked, if none can.
std::optional<std::string> missing_runtime(std::optional<BenchRuntime> wanted, const Runtimes& r) {
  const bool ollama = r.inventory.answered, llama = r.llama_bench.has_value();
  const std::string no_ollama =
      fmt::format("Ollama is not answering at {} ({})", r.ollama.base_url, r.inventory.error);
  if (wanted == BenchRuntime::Ollama && !ollama) return no_ollama;
  if (wanted == BenchRuntime::LlamaCpp && !llama)
    return "llama-bench not found in PATH (it comes with llama.cpp)";
  if (!wanted && !ollama && !llama)
    return fmt::format("no runtime to measure with: {}, and llama-bench is not in PATH", no_ollama);
  return std::nullopt;
}

// The record as far as it is known before measuring: the model, where it
// runs, and the estimate it will be compared with.
Measurement planned_measurement(const BenchTarget& target, const BenchArgs& args,
                                const SystemProfile& system, ContextCap cap) {
  Measurement m;
  m.runtime = target.runtime;
  m.runtime_model = target.runtime_model;
  m.quantization = target.quantization;
  m.tokens = args.tokens;
  m.runs = args.runs;
  m.machine = machine_fingerprint(system);
  if (target.model) {
    const FitResult fit = analyze_fit(*target.model, system, cap);
    m.model = target.model->name;
    m.in_catalog = true;
    // Both runtimes are llama.cpp underneath; the estimate is for the quantization that ran.
    const std::string quant = target.quantization.empty() ? fit.best_quant : target.quantization;
    m.estimated_tps =
        estimate_tps(*target.model, quant, system, fit.run_mode, InferenceRuntime::LlamaCpp);
    m.run_mode = fit.run_mode;
  } else {
    m.model = target.runtime == BenchRuntime::Ollama
                  ? target.runtime_model
                  : std::filesystem::path(target.runtime_model).stem().string();
  }
  return m;
}

// Saves the record and says where (or why not); false when it was not saved.
bool save(const Measurement& m, std::optional<std::string>& saved_to) {
  auto path = measurements_path(system_host());
  if (!path) {
    write_stderr(
        "Error: cannot save the measurement: neither XDG_STATE_HOME nor HOME names a folder\n");
    return false;
  }
  auto saved = save_measurement(system_host(), *path, m);
  if (!saved) {
    write_stderr(fmt::format("Error: cannot save the measurement: {}\n", saved.message()));
    return false;
  }
  if (saved->moved_aside)
    write_stderr(
        fmt::format("Warning: the measurements file {} could not be read ({}); it was "
                    "moved to {} and a new one started\n",
                    *path, saved->moved_because.value_or(""), *saved->moved_aside));
  saved_to = *path;
  return true;
}

}  // namespace

int run_bench_command(const Cli& cli, ContextCap cap) {
  if (cli.bench.list) return run_bench_list(cli);
  const BenchArgs& args = cli.bench;
  const std::optional<BenchRuntime> wanted =
      args.runtime ? parse_bench_runtime(*args.runtime) : std::nullopt;
  const std::vector<CatalogModel> catalog = program_catalog();
  const SystemProfile system = detect_machine(cli.memory);

  BenchWorld world;
  world.catalog = &catalog;
  world.is_file = exists;
  const Runtimes runtimes = find_runtimes(wanted, world);
  if (auto missing = missing_runtime(wanted, runtimes)) return fail(*missing);
  auto target = resolve_bench_target(args.model, wanted, world);
  if (!target) {
    if (target.kind() == ErrorKind::NotFound && !wanted && !runtimes.inventory.answered)
      return fail(fmt::format("{} (Ollama is not answering at {})", target.message(),
                              runtimes.ollama.base_url));
    return fail(target.message());
  }
  if (target->runtime == BenchRuntime::LlamaCpp && !runtimes.llama_bench)
    return fail(
        fmt::format("{} is a GGUF file, measured with llama-bench, which is not in PATH "
                    "(it comes with llama.cpp)",
                    target->runtime_model));

  // A file whose name carries no quantization says it in its header.
  if (target->runtime == BenchRuntime::LlamaCpp && target->quantization.empty())
    if (auto read = read_gguf_file(system_host(), target->runtime_model))
      if (auto shape = model_shape(read->model); shape && shape->quantization)
        target->quantization = *shape->quantization;
  Measurement m = planned_measurement(*target, args, system, cap);
  // Under --json stdout holds the document alone; progress goes to stderr.
  auto progress = [&](std::string_view text) {
    if (cli.json)
      write_stderr(text);
    else
      write_stdout(text);
  };
  progress(format_bench_start(m));

  Result<BenchResult> measured = make_error("not run");
  {
    InterruptGuard guard;
    BenchOptions options;
    options.tokens = args.tokens;
    options.runs = args.runs;
    options.timeout = std::chrono::seconds(args.timeout);
    if (target->runtime == BenchRuntime::LlamaCpp) {
      options.threads = args.threads.value_or(read_usable_cores());
      m.threads = options.threads;
    }
    options.keep_going = [] { return g_interrupted == 0; };
    if (target->runtime == BenchRuntime::Ollama) {
      measured = bench_with_ollama(
          runtimes.ollama, target->runtime_model, options,
          [&](const BenchEvent& e) { progress(format_bench_event(e, args.runs)); });
    } else {
      progress(fmt::format("  llama-bench -p {} -n {} -r {} -t {} ...\n", kLlamaBenchPromptTokens,
                           args.tokens, args.runs, options.threads));
      measured = bench_with_llama_cpp(system_host(), *runtimes.llama_bench, target->runtime_model,
                                      options);
    }
  }
  if (!measured) return fail(measured.message());
  if (measured->generation.runs == 0) {
    write_stderr("已中断: 尚未完成任何一次生成测量，未保存。\n");
    return kInterruptedStatus;
  }

  m.runtime_version = measured->runtime_version;
  m.context = measured->context;
  m.prompt_tokens = measured->prompt_tokens;
  m.generation = measured->generation;
  m.prompt = measured->prompt;
  m.load_seconds = measured->load_seconds;
  m.interrupted = measured->interrupted;
  m.measured_at = iso_utc(std::chrono::system_clock::now());

  std::optional<std::string> saved_to;
  bool saved = false;
  if (cli.json) {
    saved = save(m, saved_to);
    print_json_document(bench_result_json(m, saved_to));
  } else {
    write_stdout(format_bench_result(m));
    saved = save(m, saved_to);
    if (saved) write_stdout(fmt::format("已保存至 {}\n", *saved_to));
  }
  if (!saved) return 1;
  return m.interrupted ? kInterruptedStatus : 0;
}

}  // namespace vantor
