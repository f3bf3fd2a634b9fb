#pragma once
// The small vocabulary every analysis result is expressed in: how comfortably a
// model fits, where it runs, which runtime would run it and what it is for,
// with the variant names used by record JSON and the display labels shared by
// the reports, the interface and the REST server. Also the two rules that
// derive a model's runtime and use case.

#include <optional>
#include <string>
#include <string_view>

#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"

namespace vantor {

// Declaration order is the order of comfort; filters and rankings rely on it.
enum class FitLevel { Perfect, Good, Marginal, TooTight };
enum class RunMode { Gpu, MoeOffload, CpuOffload, CpuOnly };
enum class InferenceRuntime { LlamaCpp, Mlx, Vllm };
enum class UseCase { General, Coding, Reasoning, Chat, Multimodal, Embedding };

// Variant names, as record JSON writes them ("TooTight", "CpuOffload" ...).
std::string_view fit_level_name(FitLevel v);
std::string_view run_mode_name(RunMode v);
std::string_view runtime_name(InferenceRuntime v);
std::string_view use_case_name(UseCase v);

// Display labels ("完美", "CPU+GPU", "vLLM", "编程" ...).
std::string_view fit_level_label(FitLevel v);
std::string_view run_mode_label(RunMode v);
std::string_view runtime_label(InferenceRuntime v);
std::string_view use_case_label(UseCase v);

// The memory a good fit has beyond what the model needs: a fifth more leaves
// room for the runtime's own buffers, a cache that grows with a long prompt
// and whatever else the machine runs. The planner recommends the same margin.
inline constexpr double kGoodFitHeadroom = 1.2;

// How comfortably `required` GB fit in `available` GB when running in `mode`:
// too tight when they do not fit; on the GPU perfect once the model's
// recommended RAM is available; good with kGoodFitHeadroom; CPU-only runs are
// never better than marginal.
FitLevel fit_level_for(RunMode mode, double required, double available, double recommended_ram_gb);

// Codes of the REST API ("too_tight", "cpu_offload", "llamacpp" ...).
std::string_view fit_level_code(FitLevel v);
std::string_view run_mode_code(RunMode v);
std::string_view runtime_code(InferenceRuntime v);

// Metal with unified memory: the machines MLX runs on.
bool is_apple_unified(const SystemProfile& system);

// Pre-quantized awq/gptq weights.
bool is_prequantized(const CatalogModel& model);

// vLLM for awq/gptq weights, else MLX on Apple unified memory, else llama.cpp.
InferenceRuntime runtime_for(const CatalogModel& model, const SystemProfile& system);

// Category from the lower-cased name and use-case text; first matching rule wins.
UseCase classify_use_case(const CatalogModel& model);

// classify_use_case on texts the caller has already lower-cased.
UseCase classify_use_case_lowered(std::string_view name_lower, std::string_view use_case_lower);

}  // namespace vantor
