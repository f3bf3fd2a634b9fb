#include "analysis/fit_analysis.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/speed_model.hpp"
#include "models/quantization.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {

namespace {

// Where the model goes and the memory that placement is measured against.
struct Placement {
  RunMode mode = RunMode::CpuOnly;
  double required = 0.0;
  double available = 0.0;
};

// What every step reads; computed once at the start of an analysis.
struct Inputs {
  const CatalogModel& model;
  const SystemProfile& system;
  std::uint32_t ctx;
  double vram_need;
  double default_estimate;
  InferenceRuntime runtime;
};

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
      if (auto f = best_quant_for_budget(in.model, mlx_ladder(), budget, in.ctx)) return f;
      return best_quant_for_budget(in.model, gguf_ladder(), budget, in.ctx);
    case InferenceRuntime::LlamaCpp:
      return best_quant_for_budget(in.model, gguf_ladder(), budget, in.ctx);
    case InferenceRuntime::Vllm:
      return std::nullopt;
  }
  return std::nullopt;
}

double estimate_or_default(const Inputs& in, const std::optional<QuantFit>& fit) {
  return fit ? fit->memory_gb : in.default_estimate;
}

Placement place_on_cpu(const Inputs& in, Notes& notes) {
  double ram = in.system.available_ram_gb;
  notes.emplace_back("CPU-only: model loaded into system RAM");
  if (in.model.is_moe) {
    notes.emplace_back("MoE architecture, but expert offloading requires a GPU");
    return {RunMode::CpuOnly, in.model.min_ram_gb, ram};
  }
  return {RunMode::CpuOnly, estimate_or_default(in, runtime_ladder_search(in, ram)), ram};
}

Placement place_unified(const Inputs& in, Notes& notes) {
  if (!in.system.gpu_vram_gb()) return place_on_cpu(in, notes);
  double pool = *in.system.gpu_vram_gb();
  notes.emplace_back("Unified memory: GPU and CPU share the same pool");
  if (in.model.is_moe) {
    notes.push_back(
        fmt::format(FMT_COMPILE("MoE: {}/{} experts active (all share unified memory pool)"),
                    in.model.active_experts.value_or(0), in.model.num_experts.value_or(0)));
    return {RunMode::Gpu, in.vram_need, pool};
  }
  return {RunMode::Gpu, estimate_or_default(in, runtime_ladder_search(in, pool)), pool};
}

// Active experts in VRAM, the rest in system RAM, at the first GGUF rung where
// both halves fit. The context plays no part here.
std::optional<Placement> place_moe_offload(const Inputs& in, double vram, Notes& notes) {
  const CatalogModel& m = in.model;
  if (!m.active_parameters || !m.parameters_raw) return std::nullopt;
  std::uint64_t active = *m.active_parameters;
  std::uint64_t inactive = *m.parameters_raw > active ? *m.parameters_raw - active : 0;
  double ram = in.system.available_ram_gb;
  for (std::string_view q : gguf_ladder()) {
    double active_gb = active_experts_gb(active, q);
    double offloaded_gb = bytes_per_param(q) * static_cast<double>(inactive) / kBytesPerGiB;
    if (vram < active_gb || ram < offloaded_gb) continue;
    notes.push_back(fmt::format(FMT_COMPILE("MoE: {}/{} experts active in VRAM ({:.1f} GB) at {}"),
                                m.active_experts.value_or(0), m.num_experts.value_or(0), active_gb,
                                q));
    notes.push_back(fmt::format(FMT_COMPILE("Inactive experts offloaded to system RAM ({:.1f} GB)"),
                                offloaded_gb));
    return Placement{RunMode::MoeOffload, active_gb, vram};
  }
  return std::nullopt;
}

Placement place_moe_discrete(const Inputs& in, double vram, Notes& notes) {
  const CatalogModel& m = in.model;
  double ram = in.system.available_ram_gb;
  if (vram >= in.vram_need) {
    notes.emplace_back("GPU: model loaded into VRAM");
    notes.push_back(fmt::format(FMT_COMPILE("MoE: all {} experts loaded in VRAM (optimal)"),
                                m.num_experts.value_or(0)));
    return {RunMode::Gpu, in.vram_need, vram};
  }
  if (auto offload = place_moe_offload(in, vram, notes)) return *offload;
  if (ram >= m.min_ram_gb) {
    notes.emplace_back("MoE: insufficient VRAM for expert offloading");
    notes.emplace_back("Spilling entire model to system RAM");
    notes.emplace_back("Performance will be significantly reduced");
    return {RunMode::CpuOffload, m.min_ram_gb, ram};
  }
  notes.emplace_back("Insufficient VRAM and system RAM");
  notes.push_back(
      fmt::format(FMT_COMPILE("Need {:.1f} GB VRAM (full) or {:.1f} GB (MoE offload) + RAM"),
                  in.vram_need, moe_active_vram_gb(m).value_or(in.vram_need)));
  return {RunMode::Gpu, in.vram_need, vram};
}

Placement place_dense_discrete(const Inputs& in, double vram, Notes& notes) {
  // vLLM runs its own pre-quantized weights: no ladder, and no notes, as it
  // behaves on unified memory and on the CPU. The level still shows the fit.
  if (in.runtime == InferenceRuntime::Vllm) return {RunMode::Gpu, in.default_estimate, vram};

  auto ladder = in.runtime == InferenceRuntime::Mlx ? mlx_ladder() : gguf_ladder();
  if (auto fit = best_quant_for_budget(in.model, ladder, vram, in.ctx)) {
    notes.emplace_back("GPU: model loaded into VRAM");
    return {RunMode::Gpu, fit->memory_gb, vram};
  }
  double ram = in.system.available_ram_gb;
  if (auto fit = best_quant_for_budget(in.model, gguf_ladder(), ram, in.ctx)) {
    notes.emplace_back("GPU: insufficient VRAM, spilling to system RAM");
    notes.emplace_back("Performance will be significantly reduced");
    return {RunMode::CpuOffload, fit->memory_gb, ram};
  }
  notes.emplace_back("Insufficient VRAM and system RAM");
  notes.push_back(fmt::format(FMT_COMPILE("Need {:.1f} GB VRAM or {:.1f} GB system RAM"),
                              in.vram_need, in.model.min_ram_gb));
  return {RunMode::Gpu, in.default_estimate, vram};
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
  if (is_apple_unified(in.system)) fit = best_quant_for_budget(m, mlx_ladder(), avail, in.ctx);
  if (!fit) fit = best_quant_for_budget(m, gguf_ladder(), avail, in.ctx);
  return fit ? std::string(fit->quant) : m.quantization;
}

}  // namespace

FitResult analyze_fit(const CatalogModel& model, const SystemProfile& system,
                      ContextCap context_cap) {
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
  const Inputs in{model,
                  system,
                  ctx,
                  model.min_vram_gb.value_or(model.min_ram_gb),
                  estimate_memory_gb(model, model.quantization, ctx),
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
  if (p.mode == RunMode::MoeOffload && model.is_moe && model.active_parameters &&
      model.parameters_raw) {
    std::uint64_t active = *model.active_parameters;
    std::uint64_t inactive = *model.parameters_raw > active ? *model.parameters_raw - active : 0;
    r.moe_offloaded_gb =
        static_cast<double>(inactive) * bytes_per_param(model.quantization) / kBytesPerGiB;
  }

  // Best quantization for the pool chosen above.
  r.best_quant = choose_best_quant(in, p.available);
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
#define VANTOR_FIT_FIELD(member, Type, Default) \
  w.key(#member);                               \
  write_json_value(w, fit.member);
#include "analysis/fit_result_fields.def"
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
