/*
 * Keeps the accepted words in constant arrays and hands each array out as a span, which
 * parse_spelling and primary_spellings scan from front to back. Row order matters: the first row a
 * surface accepts for a value is the word its help or error text lists, and later rows for that
 * value are aliases. The arrays and the literals they view live as long as the program, so callers
 * may keep the spans.
 */
#include "analysis/spellings.hpp"

namespace vantor {
namespace {

// Marks a surface that refuses the word. Both flags default to true, so a row that leaves them out
// is accepted on both surfaces.
constexpr bool kNo = false;
using Sort = Spelling<SortColumn>;

// Fields go by position: text, value, cli, api, help. A row with help therefore has to write out
// both flags first, even when they are true.
constexpr Sort kSort[] = {
    {"score", SortColumn::Score, true, true, "Composite ranking score (default)"},
    {"tps", SortColumn::Tps, true, true, "Estimated tokens/second"},
    {"tokens", SortColumn::Tps},
    {"toks", SortColumn::Tps, true, kNo},
    {"throughput", SortColumn::Tps},
    {"params", SortColumn::Params, true, true, "Model parameter count"},
    {"parameters", SortColumn::Params, kNo, true},
    {"mem", SortColumn::Mem, true, true, "Memory utilization percentage"},
    {"memory", SortColumn::Mem},
    {"mem_pct", SortColumn::Mem},
    {"utilization", SortColumn::Mem},
    {"ctx", SortColumn::Ctx, true, true, "Context window length"},
    {"context", SortColumn::Ctx},
    {"date", SortColumn::Date, true, true, "Release date (newest first)"},
    {"release", SortColumn::Date},
    {"released", SortColumn::Date},
    {"use", SortColumn::Use, true, true, "Use-case grouping"},
    {"use_case", SortColumn::Use},
    {"usecase", SortColumn::Use},
};

// The command line names the fit filter in its help; the API filters by a
// lowest level instead (below).
constexpr Spelling<FitFilter> kFitFilter[] = {
    {"all", FitFilter::All, true, kNo},        {"perfect", FitFilter::Perfect, true, kNo},
    {"good", FitFilter::Good, true, kNo},      {"marginal", FitFilter::Marginal, true, kNo},
    {"tight", FitFilter::TooTight, true, kNo}, {"runnable", FitFilter::Runnable, true, kNo},
};

// `recommend --min-fit` knows no too-tight level: anything but perfect and
// good keeps every runnable model there.
constexpr Spelling<FitLevel> kFitLevel[] = {
    {"perfect", FitLevel::Perfect},
    {"good", FitLevel::Good},
    {"marginal", FitLevel::Marginal},
    {"too_tight", FitLevel::TooTight, kNo, true},
    {"tootight", FitLevel::TooTight, kNo, true},
    {"tight", FitLevel::TooTight, kNo, true},
};

// The value is itself an optional, so "any" parses to a filled result holding an empty choice,
// while an unknown word gives an empty result. Callers must test the outer optional before they
// read the inner one.
constexpr Spelling<RuntimeChoice> kRuntime[] = {
    {"any", std::nullopt},
    {"mlx", InferenceRuntime::Mlx},
    {"vllm", InferenceRuntime::Vllm},
    {"llamacpp", InferenceRuntime::LlamaCpp},
    {"llama.cpp", InferenceRuntime::LlamaCpp},
    {"llama_cpp", InferenceRuntime::LlamaCpp},
};

constexpr Spelling<UseCase> kUseCase[] = {
    {"general", UseCase::General},       {"coding", UseCase::Coding},
    {"code", UseCase::Coding},           {"reasoning", UseCase::Reasoning},
    {"reason", UseCase::Reasoning},      {"chat", UseCase::Chat},
    {"multimodal", UseCase::Multimodal}, {"vision", UseCase::Multimodal},
    {"embedding", UseCase::Embedding},   {"embed", UseCase::Embedding},
};

}  // namespace

std::span<const Spelling<SortColumn>> sort_spellings() { return kSort; }
std::span<const Spelling<FitFilter>> fit_filter_spellings() { return kFitFilter; }
std::span<const Spelling<FitLevel>> fit_level_spellings() { return kFitLevel; }
std::span<const Spelling<RuntimeChoice>> runtime_spellings() { return kRuntime; }
std::span<const Spelling<UseCase>> use_case_spellings() { return kUseCase; }

}  // namespace vantor
