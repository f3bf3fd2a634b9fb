/*
 * Works out what hardware a model needs and what the present machine makes of it. The request is
 * checked first, then one memory figure is settled and shared by the GPU, CPU-offload and CPU-only
 * paths, so they differ only in where that memory sits and how fast they run. Each path first
 * looks for the fewest cores that meet the target speed, and without such a count it is
 * infeasible. The first feasible path supplies the plan's headline hardware, and the upgrade list
 * compares it with the machine. The last functions turn the finished plan into ordered JSON.
 */
#include "planning/hardware_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/speed_model.hpp"
#include "hardware/gpu_tables.hpp"
#include "models/quantization.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantor {

namespace {

constexpr std::string_view kEstimateNotice =
    "Estimate-based output using current vantor fit/speed heuristics; not an exact benchmark.";

// The most cores a plan asks for; the core boost stops growing long before.
constexpr std::uint32_t kMaxCores = 64;

// Four cores run a quantized model comfortably when no speed is asked for.
constexpr std::uint32_t kDefaultCores = 4;
// Eight cores earn the core boost and leave room for the rest of the machine.
constexpr std::uint32_t kRecommendedCores = 8;

// Beside a GPU, the weights pass through system memory while loading and the
// system needs its own: a fifth of the model, at least 8 GB; for comfort a
// quarter more, at least 12 GB.
constexpr double kGpuPathRamShare = 0.2;
constexpr double kGpuPathMinRamGb = 8.0;
constexpr double kGpuPathRamComfort = 1.25;
constexpr double kGpuPathRecommendedRamGb = 12.0;

// With CPU offload a small card holds the key-value cache and a few layers.
constexpr double kOffloadMinVramGb = 2.0;
constexpr double kOffloadRecommendedVramGb = 4.0;

// Speed inputs shared by the three paths and the current fit. The speeds
// themselves come from the speed model the fit analysis uses.
struct SpeedBasis {
  double size_b;  // total parameters: the planner sizes for the whole model
  double backend_constant;
  std::string_view quant;
  // Empty without a GPU or a bandwidth figure for it; gpu_speed then falls back to the constant
  // model.
  std::optional<double> bandwidth_gbps;
};

SpeedBasis speed_basis(const CatalogModel& model, std::string_view quant,
                       const SystemProfile& system) {
  // Built from model, quantization and machine only, so one basis serves for every core count
  // tried.
  SpeedBasis b;
  b.size_b = speed_size_b(params_billions(model));
  // Without a GPU the plan assumes a CUDA card; Metal is planned for llama.cpp.
  b.backend_constant = system.has_gpu()
                           ? backend_speed_constant(system.backend(), InferenceRuntime::LlamaCpp)
                           : backend_speed_constant(GpuBackend::Cuda, InferenceRuntime::LlamaCpp);
  b.quant = quant;
  if (const GpuInfo* gpu = system.primary_gpu())
    b.bandwidth_gbps = gpu_memory_bandwidth_gbps(gpu->name);
  return b;
}

// Returns the raw figure; callers apply the kMinTps floor.
double constant_gpu_speed(const SpeedBasis& b, std::size_t cores) {
  return constant_tps(b.backend_constant, b.size_b, b.quant, cores);
}

double cpu_speed(const SpeedBasis& b, std::size_t cores) {
  return cpu_only_tps(b.size_b, b.quant, cores);
}

// GPU speed before the floor: the bandwidth model for a known card.
double gpu_speed(const SpeedBasis& b, std::size_t cores) {
  // The core count plays no part here: for a card with known bandwidth, more cores leave the
  // estimate unchanged.
  if (b.bandwidth_gbps) return bandwidth_tps(*b.bandwidth_gbps, b.size_b, b.quant);
  return constant_gpu_speed(b, cores);
}

// Takes a speed without the floor. Callers apply kMinTps after the factor, because a floored speed
// scaled down here would end up below the minimum.
double offload_speed(double gpu) { return gpu * run_mode_speed_factor(RunMode::CpuOffload); }

// The speed a path is held to when looking for the fewest cores that reach a
// target: the constant model, because only it depends on the cores.
double target_check_speed(const SpeedBasis& b, RunPathKind kind, std::uint32_t cores) {
  switch (kind) {
    case RunPathKind::Gpu:
      return std::max(constant_gpu_speed(b, cores), kMinTps);
    case RunPathKind::CpuOffload:
      return std::max(offload_speed(constant_gpu_speed(b, cores)), kMinTps);
    case RunPathKind::CpuOnly:
      return std::max(cpu_speed(b, cores), kMinTps);
  }
  // Reached only by a value outside the enumerators.
  return kMinTps;
}

std::optional<std::uint32_t> minimum_cores(const SpeedBasis& b, RunPathKind kind,
                                           std::optional<double> target) {
  // Without a target there is nothing to search for, so this path always gets a core count.
  if (!target) return kDefaultCores;
  // Counting up from one makes the first hit the smallest count. Since the checked speed is never
  // below kMinTps, a target at or under that floor is met by one core.
  for (std::uint32_t c = 1; c <= kMaxCores; ++c)
    if (target_check_speed(b, kind, c) >= *target) return c;
  return std::nullopt;
}

// Leaves feasible false and the specs, speed and fit level empty, so readers must test feasible
// before they dereference minimum or recommended.
RunPath infeasible(RunPathKind kind, std::string note) {
  RunPath p;
  p.path = kind;
  p.notes.push_back(std::move(note));
  return p;
}

std::optional<double> machine_gpu_memory(const SystemProfile& system) {
  // The total over the GPUs takes precedence; the single figure is used only when no total is
  // known. The result can still be empty.
  if (system.total_gpu_vram_gb()) return system.total_gpu_vram_gb();
  return system.gpu_vram_gb();
}

// One way the present machine could run the model, with its speed already floored.
struct Candidate {
  FitLevel level;
  RunMode mode;
  double tps;
};

// Rates every way this machine could run the model, drops those too slow for the target and
// returns the best fit among the rest. Unlike plan_run_path it takes the machine's own memory and
// cores as given instead of solving for them.
CurrentFit current_fit(const CatalogModel& model, double need, const SpeedBasis& b,
                       std::optional<double> target, const SystemProfile& system) {
  std::optional<double> w = machine_gpu_memory(system);
  double ram = system.available_ram_gb;
  std::size_t cores = system.total_cpu_cores;

  std::vector<Candidate> candidates;
  // A GPU whose memory is unknown or zero cannot be rated, so only the CPU candidate remains.
  if (system.has_gpu() && w && *w > 0) {
    double raw = gpu_speed(b, cores);
    // The catalog's recommended memory counts for the GPU only; the two modes that live in system
    // RAM pass 0.0 in its place.
    candidates.push_back({fit_level_for(RunMode::Gpu, need, *w, model.recommended_ram_gb),
                          RunMode::Gpu, std::max(raw, kMinTps)});
    // With unified memory the GPU and CPU draw on the same pool, so there is no second one to
    // offload to.
    if (!system.unified_memory())
      candidates.push_back({fit_level_for(RunMode::CpuOffload, need, ram, 0.0), RunMode::CpuOffload,
                            std::max(offload_speed(raw), kMinTps)});
  }
  // Added on every machine, so the list can become empty only through the target filter below.
  candidates.push_back({fit_level_for(RunMode::CpuOnly, need, ram, 0.0), RunMode::CpuOnly,
                        std::max(cpu_speed(b, cores), kMinTps)});

  // Speed is filtered before fit is compared. With a target of 10 and speeds of 12 on the GPU and
  // 6 offloaded, only the GPU candidate stays, even if offload had the better fit level. The
  // comparison that follows relies on FitLevel being declared from best to worst.
  if (target) std::erase_if(candidates, [&](const Candidate& c) { return c.tps < *target; });
  // Candidates are in kind order already, so the first of the best level wins.
  auto best =
      std::min_element(candidates.begin(), candidates.end(),
                       [](const Candidate& a, const Candidate& c) { return a.level < c.level; });
  // Nothing reaches the target: reported as too tight at speed 0.
  if (best == candidates.end()) return {FitLevel::TooTight, RunMode::CpuOnly, 0.0};
  return {best->level, best->mode, best->tps};
}

// Lists what to add to the machine. VRAM entries come from the GPU path, RAM and core entries from
// the chosen path, which must be feasible because its minimum is dereferenced.
std::vector<UpgradeDelta> upgrade_deltas(const RunPath& gpu, const RunPath& chosen,
                                         const SystemProfile& system) {
  // Unknown GPU memory counts as none, so the full requirement becomes the addition.
  double w = machine_gpu_memory(system).value_or(0.0);
  std::vector<UpgradeDelta> out;
  auto vram_delta = [&](const std::optional<HardwareSpec>& spec, FitLevel target,
                        std::string_view label) {
    // An infeasible GPU path has no specs and adds no VRAM entries.
    if (!spec) return;
    // A card that is already large enough gives 0 and not a negative number, and the entry is
    // still listed. A need of 12 GB against 8 GB reads "+4.0 GB VRAM -> Good"; against 16 GB it
    // reads "+0.0".
    double add = std::max(spec->vram_gb.value_or(0.0) - w, 0.0);
    out.push_back({.resource = "vram_gb",
                   .add_gb = add,
                   .target_fit = target,
                   .path = RunPathKind::Gpu,
                   .description = fmt::format("+{:.1f} GB VRAM -> {}", add, label)});
  };
  vram_delta(gpu.minimum, FitLevel::Good, "Good");
  vram_delta(gpu.recommended, FitLevel::Perfect, "Perfect");

  const HardwareSpec& min = *chosen.minimum;
  // Measured against available RAM, so the result depends on what else is running. Unlike VRAM, an
  // entry appears only for a real shortfall.
  if (min.ram_gb > system.available_ram_gb) {
    double add = min.ram_gb - system.available_ram_gb;
    out.push_back({.resource = "ram_gb",
                   .add_gb = add,
                   .target_fit = FitLevel::Marginal,
                   .path = chosen.path,
                   .description = fmt::format("+{:.1f} GB RAM -> Runnable", add)});
  }
  // The comparison also keeps the subtraction positive: 8 cores needed and 6 present give 2. The
  // entry sets neither add_gb nor target_fit, which become null in JSON.
  if (min.cpu_cores > system.total_cpu_cores) {
    auto add = static_cast<std::uint32_t>(min.cpu_cores - system.total_cpu_cores);
    out.push_back({.resource = "cpu_cores",
                   .add_cores = add,
                   .path = chosen.path,
                   .description = fmt::format("+{} CPU cores -> Target TPS", add)});
  }
  return out;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output, here and in the other converters.
nlohmann::ordered_json current_fit_to_json(const CurrentFit& c) {
  nlohmann::ordered_json j;
  j["fit_level"] = fit_level_name(c.fit_level);
  j["run_mode"] = run_mode_name(c.run_mode);
  j["estimated_tps"] = c.estimated_tps;
  return j;
}

nlohmann::ordered_json upgrade_delta_to_json(const UpgradeDelta& d) {
  nlohmann::ordered_json j;
  j["resource"] = d.resource;
  j["add_gb"] = or_null(d.add_gb);
  j["add_cores"] = or_null(d.add_cores);
  j["target_fit"] = or_null(d.target_fit, [](FitLevel l) { return fit_level_name(l); });
  j["path"] = run_path_kind_name(d.path);
  j["description"] = d.description;
  return j;
}

}  // namespace

std::string_view run_path_kind_name(RunPathKind k) {
  switch (k) {
    case RunPathKind::Gpu:
      return "gpu";
    case RunPathKind::CpuOffload:
      return "cpu_offload";
    case RunPathKind::CpuOnly:
      return "cpu_only";
  }
  return "";
}

std::optional<std::string> normalize_plan_quant(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  // Only names the analysis has constants for can be planned.
  auto q = find_quant_name(t);
  // A name that is recognised but not analyzed is refused just like an unknown one.
  if (!q || !q->analyzed) return std::nullopt;
  return std::string(q->name);
}

// Solves one path backwards: cores from the target speed, memory from the model, then the speed
// and fit level that the minimum hardware would give. The system matters only for the speed basis
// and the unified-memory check, not for whether the machine is big enough.
RunPath plan_run_path(const CatalogModel& model, std::string_view quant, std::uint32_t context,
                      std::optional<double> target_tps, RunPathKind kind,
                      const SystemProfile& system, std::optional<double> memory_gb) {
  SpeedBasis b = speed_basis(model, quant, system);
  std::optional<std::uint32_t> cores = minimum_cores(b, kind, target_tps);
  // Tested before the unified-memory rule, so an unreachable target is the reason shown when both
  // apply.
  if (!cores) return infeasible(kind, "Target TPS is not reachable under current speed heuristics");
  if (kind == RunPathKind::CpuOffload && system.unified_memory())
    return infeasible(kind, "CPU offload is skipped on unified-memory systems");

  // value_or evaluates its argument in any case, so the estimate is computed even when memory_gb
  // is given.
  double need = memory_gb.value_or(estimate_memory_gb(model, quant, context));
  std::uint32_t c = *cores;
  // A minimum of 4 cores is recommended as 8, while a minimum of 12 stays 12.
  std::uint32_t rec_cores = std::max(c, kRecommendedCores);
  RunPath p;
  p.path = kind;
  p.feasible = true;
  switch (kind) {
    case RunPathKind::Gpu: {
      // The recommended card has the fit analysis' good-fit headroom (or
      // the catalog's recommendation).
      double min_ram = std::max(kGpuPathRamShare * need, kGpuPathMinRamGb);
      // For a need of 10 GB the share is 2 GB, so the 8 GB floor applies and 12 GB is recommended.
      // For 60 GB the share is 12 GB and the recommendation 15 GB.
      p.minimum = HardwareSpec{.vram_gb = need, .ram_gb = min_ram, .cpu_cores = c};
      p.recommended =
          HardwareSpec{.vram_gb = std::max(kGoodFitHeadroom * need, model.recommended_ram_gb),
                       .ram_gb = std::max(kGpuPathRamComfort * min_ram, kGpuPathRecommendedRamGb),
                       .cpu_cores = rec_cores};
      // The core search used the constant model, while this estimate prefers the card's bandwidth,
      // so the two speeds can differ.
      p.estimated_tps = std::max(gpu_speed(b, c), kMinTps);
      // Need is passed as the available memory too, because the minimum card holds exactly that
      // much.
      p.fit_level = fit_level_for(RunMode::Gpu, need, need, model.recommended_ram_gb);
      p.notes.emplace_back("Estimated from quant/context memory and fit headroom thresholds");
      break;
    }
    case RunPathKind::CpuOffload:
      // System memory holds the model, with the good-fit headroom.
      p.minimum = HardwareSpec{.vram_gb = kOffloadMinVramGb, .ram_gb = need, .cpu_cores = c};
      // The VRAM figures are fixed for every model; only the RAM grows with the need.
      p.recommended = HardwareSpec{.vram_gb = kOffloadRecommendedVramGb,
                                   .ram_gb = kGoodFitHeadroom * need,
                                   .cpu_cores = rec_cores};
      p.estimated_tps = std::max(offload_speed(gpu_speed(b, c)), kMinTps);
      p.fit_level = fit_level_for(RunMode::CpuOffload, need, need, 0.0);
      p.notes.emplace_back("RAM is the primary memory pool for CPU offload");
      break;
    case RunPathKind::CpuOnly:
      // vram_gb stays unset, which shows as null in JSON.
      p.minimum = HardwareSpec{.ram_gb = need, .cpu_cores = c};
      p.recommended = HardwareSpec{.ram_gb = kGoodFitHeadroom * need, .cpu_cores = rec_cores};
      p.estimated_tps = std::max(cpu_speed(b, c), kMinTps);
      p.fit_level = FitLevel::Marginal;
      p.notes.emplace_back("CPU-only fit is always capped at Marginal in current heuristics");
      break;
  }
  return p;
}

Result<HardwarePlan> plan_hardware(const CatalogModel& model, const PlanRequest& request,
                                   const SystemProfile& system) {
  if (request.context == 0)
    return make_error("--context must be greater than 0", ErrorKind::Invalid);
  // Written as a negated comparison so that NaN is rejected as well as zero and negatives.
  if (request.target_tps && !(*request.target_tps > 0))
    return make_error("--target-tps must be greater than 0", ErrorKind::Invalid);

  // The model's own quantization is taken as it stands; only a requested one goes through
  // normalize_plan_quant.
  std::string quant = model.quantization;
  if (request.quantization) {
    auto q = normalize_plan_quant(*request.quantization);
    if (!q)
      return make_error(fmt::format("Unsupported quantization '{}'.", *request.quantization),
                        ErrorKind::Invalid);
    quant = *q;
  }

  HardwarePlan plan;
  plan.estimate_notice = kEstimateNotice;
  plan.model_name = model.name;
  plan.provider = model.provider;
  plan.context = request.context;
  plan.quantization = quant;
  plan.target_tps = request.target_tps;
  double need = estimate_memory_gb(model, quant, request.context);
  if (request.exact) {
    // memory_basis stays empty unless exact figures were asked for, and then tells whether a shape
    // was there to compute them. Without a shape, need keeps the estimate made above.
    plan.memory_basis = request.shape ? MemoryBasis::Exact : MemoryBasis::Estimate;
    if (request.shape)
      need = bytes_to_gb(exact_figures(*request.shape, quant, request.context).total());
  }
  for (RunPathKind kind : {RunPathKind::Gpu, RunPathKind::CpuOffload, RunPathKind::CpuOnly})
    plan.run_paths.push_back(
        plan_run_path(model, quant, request.context, request.target_tps, kind, system, need));

  plan.current =
      current_fit(model, need, speed_basis(model, quant, system), request.target_tps, system);

  // Feasibility depends on the target, not on what the machine owns. Without a target the GPU path
  // is always feasible and therefore chosen, even on a machine without a GPU. The order of
  // run_paths is thus the order of preference.
  auto chosen = std::find_if(plan.run_paths.begin(), plan.run_paths.end(),
                             [](const RunPath& p) { return p.feasible; });
  // CPU-only fails solely on an unreachable target, so this means that no path reaches the
  // requested speed.
  if (chosen == plan.run_paths.end())
    return make_error("No feasible run path found for this configuration");
  plan.minimum = *chosen->minimum;
  plan.recommended = *chosen->recommended;
  // front() is the GPU path because the loop above plans it first; changing that order would break
  // this call.
  plan.upgrade_deltas = upgrade_deltas(plan.run_paths.front(), *chosen, system);
  return plan;
}

nlohmann::ordered_json hardware_spec_to_json(const HardwareSpec& spec) {
  nlohmann::ordered_json j;
  j["vram_gb"] = spec.vram_gb ? nlohmann::ordered_json(*spec.vram_gb) : nullptr;
  j["ram_gb"] = spec.ram_gb;
  j["cpu_cores"] = spec.cpu_cores;
  return j;
}

nlohmann::ordered_json run_path_to_json(const RunPath& path) {
  nlohmann::ordered_json j;
  j["path"] = run_path_kind_name(path.path);
  j["feasible"] = path.feasible;
  j["minimum"] = or_null(path.minimum, hardware_spec_to_json);
  j["recommended"] = or_null(path.recommended, hardware_spec_to_json);
  j["estimated_tps"] = or_null(path.estimated_tps);
  j["fit_level"] = or_null(path.fit_level, [](FitLevel l) { return fit_level_name(l); });
  j["notes"] = path.notes;
  return j;
}

nlohmann::ordered_json hardware_plan_to_json(const HardwarePlan& plan) {
  nlohmann::ordered_json j;
  j["estimate_notice"] = plan.estimate_notice;
  j["model_name"] = plan.model_name;
  j["provider"] = plan.provider;
  j["context"] = plan.context;
  j["quantization"] = plan.quantization;
  j["target_tps"] = or_null(plan.target_tps);
  // The key is left out when unset, unlike target_tps, which is written as null.
  if (plan.memory_basis) j["memory_basis"] = memory_basis_name(*plan.memory_basis);
  j["minimum"] = hardware_spec_to_json(plan.minimum);
  j["recommended"] = hardware_spec_to_json(plan.recommended);
  // Set to an array up front because an untouched value would serialize as null instead of an
  // empty list.
  j["run_paths"] = nlohmann::ordered_json::array();
  for (const RunPath& p : plan.run_paths) j["run_paths"].push_back(run_path_to_json(p));
  j["current"] = current_fit_to_json(plan.current);
  j["upgrade_deltas"] = nlohmann::ordered_json::array();
  for (const UpgradeDelta& d : plan.upgrade_deltas)
    j["upgrade_deltas"].push_back(upgrade_delta_to_json(d));
  return j;
}

}  // namespace vantor
