/*
 * Turns the analysis enums into text and holds the rules that choose their values. Names, labels
 * and codes share one bounds-checked lookup into tables laid out in enum order. The fit rule works
 * from memory figures and run mode, the runtime rule from model format and machine, and the
 * use-case rule from substrings of lower-cased text.
 */
#include "analysis/fit_vocabulary.hpp"

#include <array>

#include "util/text.hpp"

namespace vantor {

namespace {

template <std::size_t N, class E>
std::string_view pick(const std::array<std::string_view, N>& table, E v) {
  // A value outside the table yields an empty view instead of a read past its end; a negative one
  // wraps to a huge index and fails the same test.
  auto i = static_cast<std::size_t>(v);
  return i < N ? table[i] : std::string_view{};
}

// Reordering or adding enumerators means editing the name, label and code tables in step. An array
// with too few initializers still compiles and leaves empty views at its end.
constexpr std::array<std::string_view, 4> kFitNames{"Perfect", "Good", "Marginal", "TooTight"};
constexpr std::array<std::string_view, 4> kFitLabels{"完美", "良好", "勉强", "内存不足"};
constexpr std::array<std::string_view, 4> kModeNames{"Gpu", "MoeOffload", "CpuOffload", "CpuOnly"};
constexpr std::array<std::string_view, 4> kModeLabels{"GPU", "MoE", "CPU+GPU", "CPU"};
constexpr std::array<std::string_view, 3> kRuntimeNames{"LlamaCpp", "Mlx", "Vllm"};
constexpr std::array<std::string_view, 3> kRuntimeLabels{"llama.cpp", "MLX", "vLLM"};
constexpr std::array<std::string_view, 4> kFitCodes{"perfect", "good", "marginal", "too_tight"};
constexpr std::array<std::string_view, 4> kModeCodes{"gpu", "moe_offload", "cpu_offload",
                                                     "cpu_only"};
constexpr std::array<std::string_view, 3> kRuntimeCodes{"llamacpp", "mlx", "vllm"};
constexpr std::array<std::string_view, 6> kUseNames{"General", "Coding",     "Reasoning",
                                                    "Chat",    "Multimodal", "Embedding"};
constexpr std::array<std::string_view, 6> kUseLabels{"通用", "编程",   "推理",
                                                     "聊天", "多模态", "向量"};

}  // namespace

std::string_view fit_level_name(FitLevel v) { return pick(kFitNames, v); }
std::string_view run_mode_name(RunMode v) { return pick(kModeNames, v); }
std::string_view runtime_name(InferenceRuntime v) { return pick(kRuntimeNames, v); }
std::string_view use_case_name(UseCase v) { return pick(kUseNames, v); }

std::string_view fit_level_label(FitLevel v) { return pick(kFitLabels, v); }
std::string_view run_mode_label(RunMode v) { return pick(kModeLabels, v); }
std::string_view runtime_label(InferenceRuntime v) { return pick(kRuntimeLabels, v); }
std::string_view use_case_label(UseCase v) { return pick(kUseLabels, v); }

std::string_view fit_level_code(FitLevel v) { return pick(kFitCodes, v); }
std::string_view run_mode_code(RunMode v) { return pick(kModeCodes, v); }
std::string_view runtime_code(InferenceRuntime v) { return pick(kRuntimeCodes, v); }

FitLevel fit_level_for(RunMode mode, double required, double available, double recommended_ram_gb) {
  // The negated comparison makes a NaN on either side count as too tight; required > available
  // would let it through.
  if (!(required <= available)) return FitLevel::TooTight;
  switch (mode) {
    case RunMode::Gpu:
      // Perfect does not ask for headroom: 10 GB required, 10 available and 8 recommended is
      // Perfect. Below the recommendation the GPU is judged like the offload modes.
      if (available >= recommended_ram_gb) return FitLevel::Perfect;
      [[fallthrough]];
    case RunMode::MoeOffload:
    case RunMode::CpuOffload:
      // With 10 GB required the threshold is 12 GB, so 11 available is Marginal and 12.5 is Good.
      return available >= kGoodFitHeadroom * required ? FitLevel::Good : FitLevel::Marginal;
    case RunMode::CpuOnly:
      return FitLevel::Marginal;
  }
  return FitLevel::Marginal;
}

bool is_apple_unified(const SystemProfile& system) {
  return system.unified_memory() && system.backend() == GpuBackend::Metal;
}

bool is_prequantized(const CatalogModel& model) {
  return model.format == ModelFormat::Awq || model.format == ModelFormat::Gptq;
}

InferenceRuntime runtime_for(const CatalogModel& model, const SystemProfile& system) {
  if (is_prequantized(model)) return InferenceRuntime::Vllm;
  if (is_apple_unified(system)) return InferenceRuntime::Mlx;
  return InferenceRuntime::LlamaCpp;
}

UseCase classify_use_case(const CatalogModel& model) {
  return classify_use_case_lowered(to_lower(model.name), to_lower(model.use_case));
}

UseCase classify_use_case_lowered(std::string_view nm, std::string_view uc) {
  // Rules match substrings, not words, and their order settles overlaps: a name like
  // "deepseek-r1-coder" is Coding, because "code" is tested before "deepseek-r1".
  if (contains(uc, "embedding") || contains(nm, "embed") || contains(nm, "bge"))
    return UseCase::Embedding;
  if (contains(nm, "code") || contains(uc, "code")) return UseCase::Coding;
  if (contains(uc, "vision") || contains(uc, "multimodal")) return UseCase::Multimodal;
  if (contains(uc, "reason") || contains(uc, "chain-of-thought") || contains(nm, "deepseek-r1"))
    return UseCase::Reasoning;
  if (contains(uc, "chat") || contains(uc, "instruction")) return UseCase::Chat;
  return UseCase::General;
}

}  // namespace vantor
