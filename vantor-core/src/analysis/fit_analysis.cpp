#include "analysis/fit_analysis.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/speed_model.hpp"
#include "models/architecture.hpp"
#include "models/quantization.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {

namespace {

// Where the model goes and the memory that placement is measured against:
// `quant` sized it (none for a figure of the catalog's); with the experts
// offloaded only the active part is counted.
struct Placement {
  RunMode mode = RunMode::CpuOnly;
  double required = 0.0;
  double available = 0.0;
  std::string_view quant;
};

// What every step reads; computed once at the start of an analysis.
struct Inputs {
  const CatalogModel& model;
  const SystemProfile& system;
  std::uint32_t ctx;
  const ModelShape* shape;  // the exact figures' shape; null on the estimate
  double vram_need;         // a mixture of experts whole in VRAM
  double ram_need;          // ... or spilled to system RAM
  double default_estimate;
  InferenceRuntime runtime;
};

// The model's memory at `quant` and `context` on the analysis' basis, GB.
double memory_gb(const CatalogModel& model, const ModelShape* shape, std::string_view quant,
                 std::uint32_t context) {
  if (!shape) return estimate_memory_gb(model, quant, context);
  return bytes_to_gb(exact_figures(*shape, quant, context).total());
}

std::optional<QuantFit> ladder_fit(const Inputs& in, std::span<const std::string_view> ladder,
                                   double budget, std::uint32_t context) {
  if (!in.shape) return best_quant_for_budget(in.model, ladder, budget, context);
  return best_quant_for_budget(ladder, budget, context, [&](std::string_view q, std::uint32_t c) {
    return memory_gb(in.model, in.shape, q, c);
  });
}

// The parameters a mixture of experts runs per token, and the rest.
struct ExpertSplit {
  std::uint64_t active = 0;
  std::uint64_t inactive = 0;
};
std::optional<ExpertSplit> expert_split(const CatalogModel& m, const ModelShape* shape) {
  if (!m.active_parameters || !m.parameters_raw) return std::nullopt;
  const std::uint64_t total = shape ? shape->parameters : *m.parameters_raw;
  const std::uint64_t active = *m.active_parameters;
  return ExpertSplit{active, total > active ? total - active : 0};
}

// Exact: the active experts' weights at `quant` with the cache and compute
// buffer, which stay on the GPU beside them.
double active_part_gb(const Inputs& in, std::uint64_t active, std::string_view quant) {
  if (!in.shape) return active_experts_gb(active, quant);
  ExactFigures f = exact_figures(*in.shape, quant, in.ctx);
  f.weights_bytes = ggml_bytes(weight_storage_type(quant), active).value_or(UINT64_MAX);
  return bytes_to_gb(f.total());
}

double offloaded_gb(const Inputs& in, std::uint64_t inactive, std::string_view quant) {
  if (!in.shape) return bytes_per_param(quant) * static_cast<double>(inactive) / kBytesPerGiB;
  return bytes_to_gb(ggml_bytes(weight_storage_type(quant), inactive).value_or(UINT64_MAX));
}

using Notes = std::vector<std::string>;

// Up to this many cores, generation on the processor is short of threads
// before it is short of memory bandwidth: a desktop's two memory channels
// take about four cores to keep busy, so fewer earn the bottleneck note.
constexpr std::size_t kFewCpuCores = 3;

// The dense-model search of a runtime: MLX falls back to GGUF, llama.cpp uses
// GGUF, vLLM runs its own pre-quantized weights and searches nothing.
std::optional<QuantFit> runtime_ladder_search(const Inputs& in, double budget) {
  switch (in.runtime) {
    case InferenceRuntime::Mlx:
      if (auto f = ladder_fit(in, mlx_ladder(), budget, in.ctx)) return f;
      return ladder_fit(in, gguf_ladder(), budget, in.ctx);
    case InferenceRuntime::LlamaCpp:
      return ladder_fit(in, gguf_ladder(), budget, in.ctx);
    case InferenceRuntime::Vllm:
      return std::nullopt;
  }
  return std::nullopt;
}

Placement on_ladder(RunMode mode, const Inputs& in, const std::optional<QuantFit>& fit,
                    double available) {
  if (fit) return {mode, fit->memory_gb, available, fit->quant};
  return {mode, in.default_estimate, available, in.model.quantization};
}

Placement place_on_cpu(const Inputs& in, Notes& notes) {
  double ram = in.system.available_ram_gb;
  notes.emplace_back("CPU-only: model loaded into system RAM");
  if (in.model.is_moe) {
    notes.emplace_back("MoE architecture, but expert offloading requires a GPU");
    return {RunMode::CpuOnly, in.ram_need, ram, in.model.quantization};
  }
  return on_ladder(RunMode::CpuOnly, in, runtime_ladder_search(in, ram), ram);
}

// "2/8 experts active", or "active experts" for a model whose expert counts
// its maker does not give (the notes never claim 0 experts).
std::string active_experts_text(const CatalogModel& m) {
  if (m.active_experts && m.num_experts)
    return fmt::format(FMT_COMPILE("{}/{} experts active"), *m.active_experts, *m.num_experts);
  return "active experts";
}

Placement place_unified(const Inputs& in, Notes& notes) {
  if (!in.system.gpu_vram_gb()) return place_on_cpu(in, notes);
  double pool = *in.system.gpu_vram_gb();
  notes.emplace_back("Unified memory: GPU and CPU share the same pool");
  if (in.model.is_moe) {
    notes.push_back(fmt::format(FMT_COMPILE("MoE: {} (all share unified memory pool)"),
                                active_experts_text(in.model)));
    return {RunMode::Gpu, in.vram_need, pool, in.model.quantization};
  }
  return on_ladder(RunMode::Gpu, in, runtime_ladder_search(in, pool), pool);
}

// Active experts in VRAM, the rest in system RAM, at the first GGUF rung where
// both halves fit. The context plays no part here.
std::optional<Placement> place_moe_offload(const Inputs& in, double vram, Notes& notes) {
  const CatalogModel& m = in.model;
  const auto split = expert_split(m, in.shape);
  if (!split) return std::nullopt;
  double ram = in.system.available_ram_gb;
  for (std::string_view q : gguf_ladder()) {
    double active_gb = active_part_gb(in, split->active, q);
    double spilled_gb = offloaded_gb(in, split->inactive, q);
    if (vram < active_gb || ram < spilled_gb) continue;
    notes.push_back(fmt::format(FMT_COMPILE("MoE: {} in VRAM ({:.1f} GB) at {}"),
                                active_experts_text(m), active_gb, q));
    notes.push_back(fmt::format(FMT_COMPILE("Inactive experts offloaded to system RAM ({:.1f} GB)"),
                                spilled_gb));
    return Placement{RunMode::MoeOffload, active_gb, vram, q};
  }
  return std::nullopt;
}

Placement place_moe_discrete(const Inputs& in, double vram, Notes& notes) {
  const CatalogModel& m = in.model;
  double ram = in.system.available_ram_gb;
  if (vram >= in.vram_need) {
    notes.emplace_back("GPU: model loaded into VRAM");
    notes.push_back(m.num_experts ? fmt::format(FMT_COMPILE("MoE: all {} experts loaded in VRAM "
                                                            "(optimal)"),
                                                *m.num_experts)
                                  : std::string("MoE: all experts loaded in VRAM (optimal)"));
    return {RunMode::Gpu, in.vram_need, vram, m.quantization};
  }
  if (auto offload = place_moe_offload(in, vram, notes)) return *offload;
  if (ram >= in.ram_need) {
    notes.emplace_back("MoE: insufficient VRAM for expert offloading");
    notes.emplace_back("Spilling entire model to system RAM");
    notes.emplace_back("Performance will be significantly reduced");
    return {RunMode::CpuOffload, in.ram_need, ram, m.quantization};
  }
  notes.emplace_back("Insufficient VRAM and system RAM");
  const auto split = expert_split(m, in.shape);
  const std::optional<double> active =
      in.shape && m.is_moe && split
          ? std::optional(active_part_gb(in, split->active, m.quantization))
          : moe_active_vram_gb(m);
  notes.push_back(
      fmt::format(FMT_COMPILE("Need {:.1f} GB VRAM (full) or {:.1f} GB (MoE offload) + RAM"),
                  in.vram_need, active.value_or(in.vram_need)));
  return {RunMode::Gpu, in.vram_need, vram, m.quantization};
}

Placement place_dense_discrete(const Inputs& in, double vram, Notes& notes) {
  // vLLM runs its own pre-quantized weights: no ladder, and no notes, as it
  // behaves on unified memory and on the CPU. The level still shows the fit.
  if (in.runtime == InferenceRuntime::Vllm)
    return {RunMode::Gpu, in.default_estimate, vram, in.model.quantization};

  auto ladder = in.runtime == InferenceRuntime::Mlx ? mlx_ladder() : gguf_ladder();
  if (auto fit = ladder_fit(in, ladder, vram, in.ctx)) {
    notes.emplace_back("GPU: model loaded into VRAM");
    return on_ladder(RunMode::Gpu, in, fit, vram);
  }
  double ram = in.system.available_ram_gb;
  if (auto fit = ladder_fit(in, gguf_ladder(), ram, in.ctx)) {
    notes.emplace_back("GPU: insufficient VRAM, spilling to system RAM");
    notes.emplace_back("Performance will be significantly reduced");
    return on_ladder(RunMode::CpuOffload, in, fit, ram);
  }
  notes.emplace_back("Insufficient VRAM and system RAM");
  notes.push_back(fmt::format(FMT_COMPILE("Need {:.1f} GB VRAM or {:.1f} GB system RAM"),
                              in.vram_need, in.ram_need));
  return {RunMode::Gpu, in.default_estimate, vram, in.model.quantization};
}

Placement place(const Inputs& in, Notes& notes) {
  const SystemProfile& sys = in.system;
  if (!sys.has_gpu()) return place_on_cpu(in, notes);
  if (sys.unified_memory()) return place_unified(in, notes);
  if (!sys.total_gpu_vram_gb()) {
    notes.emplace_back("GPU detected but VRAM unknown");
    return place_on_cpu(in, notes);
  }
  double vram = *sys.total_gpu_vram_gb();
  if (in.model.is_moe) return place_moe_discrete(in, vram, notes);
  return place_dense_discrete(in, vram, notes);
}

std::string choose_best_quant(const Inputs& in, double avail) {
  const CatalogModel& m = in.model;
  if (is_prequantized(m)) return m.quantization;
  std::optional<QuantFit> fit;
  if (is_apple_unified(in.system)) fit = ladder_fit(in, mlx_ladder(), avail, in.ctx);
  if (!fit) fit = ladder_fit(in, gguf_ladder(), avail, in.ctx);
  return fit ? std::string(fit->quant) : m.quantization;
}

// The longest context at which the placement's memory, at its quantization,
// fits what the placement is measured against.
std::uint64_t max_fitting_context(const Inputs& in, const Placement& p) {
  const ModelShape& shape = *in.shape;
  const std::uint64_t budget = gb_to_bytes(p.available);
  std::uint64_t fixed = weights_bytes_at(shape, p.quant);
  if (p.mode == RunMode::MoeOffload)
    if (auto split = expert_split(in.model, in.shape))
      fixed = ggml_bytes(weight_storage_type(p.quant), split->active).value_or(UINT64_MAX);
  return longest_fitting_context(shape, fixed, budget);
}

}  // namespace

FitResult analyze_fit(const CatalogModel& model, const SystemProfile& system,
                      ContextCap context_cap) {
  return analyze_fit(model, system, context_cap, nullptr);
}

FitResult analyze_fit(const CatalogModel& model, const SystemProfile& system,
                      ContextCap context_cap, const ExactMemory* exact) {
  FitResult r{.model = &model};
  Notes& notes = r.notes;
  notes.reserve(8);  // room for the longest list of notes an analysis writes

  // Context and the values every later step reads.
  std::uint32_t ctx = model.context_length;
  if (context_cap) ctx = std::min(ctx, *context_cap);
  if (ctx < model.context_length)
    notes.push_back(fmt::format(FMT_COMPILE("Context capped for estimation: {} -> {} tokens"),
                                model.context_length, ctx));
  // Scratch for the lower-cased texts, kept per thread: the front ends
  // analyze the whole catalog at a time, and these would be two allocations
  // per model.
  thread_local std::string name_lower, use_case_lower;
  to_lower_into(model.name, name_lower);
  to_lower_into(model.use_case, use_case_lower);
  r.use_case = classify_use_case_lowered(name_lower, use_case_lower);
  r.runtime = runtime_for(model, system);
  std::optional<ModelShape> shape;
  if (exact) shape = exact_shape(model, *exact);
  const ModelShape* exact_basis = shape ? &*shape : nullptr;
  const double own_memory = memory_gb(model, exact_basis, model.quantization, ctx);
  const Inputs in{model,
                  system,
                  ctx,
                  exact_basis,
                  shape ? own_memory : model.min_vram_gb.value_or(model.min_ram_gb),
                  shape ? own_memory : model.min_ram_gb,
                  own_memory,
                  r.runtime};

  // Placement.
  Placement p = place(in, notes);
  r.run_mode = p.mode;
  r.memory_required_gb = p.required;
  r.memory_available_gb = p.available;

  // Fit level and the CPU notes, whether or not the model fits.
  r.utilization_pct =
      p.available > 0 ? 100 * p.required / p.available : std::numeric_limits<double>::infinity();
  r.fit_level = fit_level_for(p.mode, p.required, p.available, model.recommended_ram_gb);
  if (p.mode == RunMode::CpuOnly) notes.emplace_back("No GPU -- inference will be slow");
  if ((p.mode == RunMode::CpuOnly || p.mode == RunMode::CpuOffload) &&
      system.total_cpu_cores <= kFewCpuCores)
    notes.emplace_back("Low CPU core count may bottleneck inference");

  // Inactive experts, sized at the model's own quantization.
  const auto split = expert_split(model, exact_basis);
  if (p.mode == RunMode::MoeOffload && model.is_moe && split)
    r.moe_offloaded_gb = offloaded_gb(in, split->inactive, model.quantization);

  // What the reports show beside the fit: the architecture's cache and the
  // active experts' memory, on the same basis.
  if (exact) {
    r.memory_basis = shape ? MemoryBasis::Exact : MemoryBasis::Estimate;
    if (shape) r.max_fitting_context = max_fitting_context(in, p);
  }
  r.cache_context = shape ? ctx : model.context_length;
  r.kv_cache_bytes = shape   ? std::optional(kv_cache_bytes(*shape, CacheType::F16, ctx))
                     : exact ? std::nullopt
                             : exact_kv_cache_bytes(model, model.context_length);
  r.kv_cache_estimate_gb = estimated_kv_cache_gb(model, r.cache_context);
  r.active_vram_gb = shape && model.is_moe && split
                         ? std::optional(active_part_gb(in, split->active, model.quantization))
                         : moe_active_vram_gb(model);

  // Best quantization for the pool chosen above.
  r.best_quant = choose_best_quant(in, p.available);
  if (shape) {
    r.weights_bytes = weights_bytes_at(*shape, r.best_quant);
    r.compute_buffer_bytes = compute_buffer_bytes(*shape, CacheType::F16, ctx);
  }
  if (r.best_quant != model.quantization)
    notes.push_back(
        fmt::format(FMT_COMPILE("Best quantization for hardware: {} (model default: {})"),
                    r.best_quant, model.quantization));

  // Speed, and how much MLX gains over llama.cpp on the same machine.
  r.estimated_tps = estimate_tps(model, r.best_quant, system, p.mode, r.runtime);
  if (r.runtime == InferenceRuntime::Mlx) {
    double llama = estimate_tps(model, r.best_quant, system, p.mode, InferenceRuntime::LlamaCpp);
    // An estimate held at the floor is no speed to compare against.
    if (llama > kMinTps) {
      double gain = std::round((r.estimated_tps / llama - 1) * 100);
      if (gain > 0)
        notes.push_back(fmt::format(
            FMT_COMPILE("MLX runtime: ~{:.0f}% faster than llama.cpp ({:.1f} vs {:.1f} tok/s)"),
            gain, r.estimated_tps, llama));
    }
  }

  // Scores, against the model's full context length.
  ScoreBreakdown& s = r.score_components;
  s.quality =
      quality_score(params_billions(model), name_lower, use_case_lower, r.best_quant, r.use_case);
  s.speed = speed_score(r.estimated_tps, r.use_case);
  s.fit = fit_score(p.required, p.available);
  s.context = context_score(model.context_length, r.use_case);
  r.score = composite_score(s, r.use_case);
  if (r.estimated_tps > 0)
    notes.push_back(
        fmt::format(FMT_COMPILE("Baseline estimated speed: {:.1f} tok/s"), r.estimated_tps));

  return r;
}

// The record form's values of the analysis' own types.
void write_json_value(JsonWriter& w, const CatalogModel* model) { write_model_record(w, *model); }
void write_json_value(JsonWriter& w, FitLevel v) { w.string(fit_level_name(v)); }
void write_json_value(JsonWriter& w, RunMode v) { w.string(run_mode_name(v)); }
void write_json_value(JsonWriter& w, UseCase v) { w.string(use_case_name(v)); }
void write_json_value(JsonWriter& w, InferenceRuntime v) { w.string(runtime_name(v)); }
void write_json_value(JsonWriter& w, MemoryBasis v) { w.string(memory_basis_name(v)); }
void write_json_value(JsonWriter& w, const ScoreBreakdown& s) {
  w.begin_object();
  w.key("quality");
  w.number(s.quality);
  w.key("speed");
  w.number(s.speed);
  w.key("fit");
  w.number(s.fit);
  w.key("context");
  w.number(s.context);
  w.end_object();
}

void write_fit_record(JsonWriter& w, const FitResult& fit) {
  w.begin_object();
#define VANTOR_FIT_WRITE_Always(member) \
  w.key(#member);                       \
  write_json_value(w, fit.member);
#define VANTOR_FIT_WRITE_Exact(member)
#define VANTOR_FIT_WRITE_Never(member)
#define VANTOR_FIT_FIELD(member, Type, Default, Written) VANTOR_FIT_WRITE_##Written(member)
#include "analysis/fit_result_fields.def"
#undef VANTOR_FIT_WRITE_Always
#undef VANTOR_FIT_WRITE_Exact
  if (fit.memory_basis) {
#define VANTOR_FIT_WRITE_Always(member)
#define VANTOR_FIT_WRITE_Exact(member) \
  w.key(#member);                      \
  write_json_value(w, fit.member);
#define VANTOR_FIT_FIELD(member, Type, Default, Written) VANTOR_FIT_WRITE_##Written(member)
#include "analysis/fit_result_fields.def"
#undef VANTOR_FIT_WRITE_Always
#undef VANTOR_FIT_WRITE_Exact
  }
#undef VANTOR_FIT_WRITE_Never
  // The same names as the summary documents use.
  if (fit.measured) {
    w.key("measured_tps");
    w.number(fit.measured->tps);
    w.key("measured_prompt_tps");
    write_json_value(w, fit.measured->prompt_tps);
  }
  if (fit.calibrated) {
    w.key("calibration_factor");
    w.number(fit.calibrated->factor);
  }
  w.end_object();
}

}  // namespace vantor
