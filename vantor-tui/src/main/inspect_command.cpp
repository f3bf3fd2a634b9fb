// `inspect`: the exact figures of one GGUF file (local, installed in Ollama or
// on the model hub) on this machine, from its header alone.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "display/console.hpp"
#include "display/inspect_report.hpp"
#include "gguf/ollama_model.hpp"
#include "gguf/read_source.hpp"
#include "json_docs/inspect_json.hpp"
#include "json_docs/json_output.hpp"
#include "main/commands.hpp"

namespace vantor {

int run_inspect_command(const Cli& cli, ContextCap cap) {
  const InspectArgs& args = cli.inspect;
  auto fail = [](std::string_view message) {
    write_stderr(fmt::format("Error: {}\n", message));
    return 1;
  };
  std::error_code ec;
  auto source = parse_model_source(args.source, std::filesystem::exists(args.source, ec));
  if (!source) return fail(source.message());

  // The machine is needed first only to choose a repository's file for it.
  std::optional<SystemProfile> system;
  SourceOptions options;
  options.quant = args.quant;
  if (source->kind == ModelSource::Kind::HubRepo && !args.quant) {
    system = detect_machine(cli.memory);
    options.budget_gb = system->total_gpu_vram_gb().value_or(system->available_ram_gb);
  }
  if (source->kind == ModelSource::Kind::Ollama) {
    options.ollama_models_dir = ollama_models_dir(system_host());
    auto url = ollama_base_url(system_host());
    print_warnings(url.warnings);
    options.ollama.base_url = std::move(url.value);
  }

  auto read = read_model_source(system_host(), *source, options);
  if (!read) return fail(read.message());
  auto shape = model_shape(read->model);
  if (!shape) return fail(fmt::format("{}: {}", args.source, shape.message()));

  const CacheType cache = parse_cache_type(args.cache_type).value_or(CacheType::F16);
  const std::uint64_t context = args.context ? *args.context : default_context(*shape, cap);
  RuntimeOptions runtime;
  if (args.slots) {
    // An explicit -np gives each slot a cache of its own unless told to share.
    runtime.slots = *args.slots;
    runtime.unified = args.kv_unified;
  }
  runtime.swa_full = args.swa_full;
  runtime.flash_attn = !args.no_flash_attn;
  if (!runtime.flash_attn && cache != CacheType::F16)
    return fail(fmt::format("a {} cache needs flash attention: llama.cpp refuses it with -fa off",
                            cache_type_name(cache)));
  if (!system) system = detect_machine(cli.memory);
  const ModelFigures figures = work_out_figures(*shape, *system, context, cache, runtime);
  const InspectView view{args.source,      read->files, read->requests,
                         read->bytes_read, *shape,      figures};
  if (cli.json) {
    print_json_document(inspect_json(view));
    return 0;
  }
  write_stdout(format_inspect_report(view));
  return 0;
}

}  // namespace vantor
