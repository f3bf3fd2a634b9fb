#pragma once
// Planning works the fit analysis backwards: for one model, a context length
// and optionally a quantization and a target speed, it estimates the minimum
// and recommended hardware of three ways to run the model (all on a GPU, GPU
// with offload to system RAM, CPU only), what the present machine achieves and
// which additions would help. The `plan` command and the interface's plan view
// use it. Errors are plain messages for the caller to show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "analysis/exact_memory.hpp"
#include "analysis/fit_vocabulary.hpp"
#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"
#include "util/result.hpp"

namespace vantor {

struct PlanRequest {
  std::uint32_t context = 0;                // tokens; must be above 0
  std::optional<std::string> quantization;  // absent: the model's own
  std::optional<double> target_tps;         // must be above 0 when given
  // Size the memory on exact figures (--exact): of `shape` when it is given,
  // else on the estimate, which the plan then says it rests on.
  bool exact = false;
  const ModelShape* shape = nullptr;
};

enum class RunPathKind { Gpu, CpuOffload, CpuOnly };

// "gpu", "cpu_offload", "cpu_only".
std::string_view run_path_kind_name(RunPathKind k);

struct HardwareSpec {
  std::optional<double> vram_gb;  // absent for the CPU-only path
  double ram_gb = 0.0;
  std::uint32_t cpu_cores = 0;
};

struct RunPath {
  RunPathKind path = RunPathKind::Gpu;
  bool feasible = false;
  std::optional<HardwareSpec> minimum;      // absent when infeasible
  std::optional<HardwareSpec> recommended;  // absent when infeasible
  std::optional<double> estimated_tps;      // at the minimum hardware
  std::optional<FitLevel> fit_level;        // at the minimum hardware
  std::vector<std::string> notes;           // one explanatory note
};

// What the present machine achieves.
struct CurrentFit {
  FitLevel fit_level = FitLevel::TooTight;
  RunMode run_mode = RunMode::CpuOnly;  // Gpu, CpuOffload or CpuOnly
  double estimated_tps = 0.0;
};

struct UpgradeDelta {
  std::string resource;  // "vram_gb", "ram_gb" or "cpu_cores"
  std::optional<double> add_gb;
  std::optional<std::uint32_t> add_cores;
  std::optional<FitLevel> target_fit;
  RunPathKind path = RunPathKind::Gpu;
  std::string description;
};

struct HardwarePlan {
  std::string estimate_notice;
  std::string model_name;
  std::string provider;
  std::uint32_t context = 0;
  std::string quantization;  // canonical form
  std::optional<double> target_tps;
  HardwareSpec minimum;            // of the chosen (first feasible) path
  HardwareSpec recommended;        // of the chosen path
  std::vector<RunPath> run_paths;  // gpu, cpu_offload, cpu_only
  CurrentFit current;
  std::vector<UpgradeDelta> upgrade_deltas;
  // What the memory rests on; set only for a request asking for exact figures.
  std::optional<MemoryBasis> memory_basis;
};

// Canonical spelling of a quantization the analysis knows (any letter case,
// blanks around it ignored); nothing otherwise.
std::optional<std::string> normalize_plan_quant(std::string_view text);

// Plans `model` for `request` on `system`; a bad request or a model that no
// path can run gives the message to show.
Result<HardwarePlan> plan_hardware(const CatalogModel& model, const PlanRequest& request,
                                   const SystemProfile& system);

// One way of running the model at `quant` and `context`, needing `memory_gb`
// (else the estimate).
RunPath plan_run_path(const CatalogModel& model, std::string_view quant, std::uint32_t context,
                      std::optional<double> target_tps, RunPathKind kind,
                      const SystemProfile& system, std::optional<double> memory_gb = std::nullopt);

// Record forms: fields in declaration order, absent optionals as null.
nlohmann::ordered_json hardware_spec_to_json(const HardwareSpec& spec);
nlohmann::ordered_json run_path_to_json(const RunPath& path);
nlohmann::ordered_json hardware_plan_to_json(const HardwarePlan& plan);

}  // namespace vantor
