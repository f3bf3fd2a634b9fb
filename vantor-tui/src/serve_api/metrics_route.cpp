/*
 * Builds the metrics text in two stages. The constructor analyzes the listed models, writes the
 * node's facts, the catalog counts and the per-model gauges into node_part_, and that string is
 * not changed afterwards. A request enters through answer(), which calls exposition() to copy the
 * string and append the live values behind it. Because ServerState is read only during
 * construction, later changes to it do not show, while the callback and the RequestMetrics pointer
 * in sources_ are used at each scrape and must outlive the route.
 */
#include "serve_api/metrics_route.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/fit_summary.hpp"
#include "analysis/ranking.hpp"
#include "measure/calibration.hpp"
#include "serve_api/prometheus_text.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

// These arrays set the order of the samples and decide which combinations exist at all: an
// enumerator missing here gets no series even if the summary counted models for it.
constexpr FitLevel kLevels[] = {FitLevel::Perfect, FitLevel::Good, FitLevel::Marginal,
                                FitLevel::TooTight};
constexpr RunMode kModes[] = {RunMode::Gpu, RunMode::MoeOffload, RunMode::CpuOffload,
                              RunMode::CpuOnly};
constexpr UseCase kUseCases[] = {UseCase::General, UseCase::Coding,     UseCase::Reasoning,
                                 UseCase::Chat,    UseCase::Multimodal, UseCase::Embedding};

std::uint64_t gb_to_bytes(double gb) {
  // The test comes before the rounding because llround has no defined result for NaN or infinity,
  // and a negative value cast to unsigned would wrap to a huge size. Unusable sizes therefore read
  // as 0, while 8.0 gives 8589934592.
  if (!std::isfinite(gb) || gb <= 0) return 0;
  return static_cast<std::uint64_t>(std::llround(gb * kBytesPerGiB));
}

void append_node(std::string& out, const ServerState& state, std::string_view version) {
  const SystemProfile& sys = state.system;
  append_metric_family(out, "vantor_build_info", MetricType::Gauge,
                       "The running vantor's version; always 1.");
  // The facts sit in the labels and the value stays 1, so a query can join them onto other series
  // by multiplication.
  append_metric_sample(out, "vantor_build_info", {{"version", version}}, std::uint64_t{1});

  append_metric_family(out, "vantor_node_info", MetricType::Gauge,
                       "The node as the API names it, with its acceleration backend and "
                       "processor; always 1.");
  append_metric_sample(out, "vantor_node_info",
                       {{"node", state.node_name},
                        {"os", state.os},
                        {"backend", backend_label(sys.backend())},
                        {"cpu", sys.cpu_name}},
                       std::uint64_t{1});

  append_metric_family(out, "vantor_memory_total_bytes", MetricType::Gauge,
                       "System memory (a container's limit when lower), detected at start-up.");
  append_metric_sample(out, "vantor_memory_total_bytes", {}, gb_to_bytes(sys.total_ram_gb));
  append_metric_family(out, "vantor_startup_memory_available_bytes", MetricType::Gauge,
                       "System memory available when the server started; the model answers "
                       "are computed from it.");
  append_metric_sample(out, "vantor_startup_memory_available_bytes", {},
                       gb_to_bytes(sys.available_ram_gb));

  append_metric_family(out, "vantor_cpu_cores", MetricType::Gauge, "Logical processors.");
  append_metric_sample(out, "vantor_cpu_cores", {},
                       static_cast<std::uint64_t>(sys.total_cpu_cores));

  append_metric_family(out, "vantor_gpu_cards", MetricType::Gauge,
                       "Cards in each accelerator group; group 0 is the largest.");
  // The cards are walked once per family, not once overall, because the text format wants all
  // samples of a family together under its header. The group index keeps two groups with the same
  // name and backend apart; without it they would be one series written twice.
  for (std::size_t i = 0; i < sys.gpus.size(); ++i) {
    const GpuInfo& g = sys.gpus[i];
    const std::string group = std::to_string(i);
    append_metric_sample(
        out, "vantor_gpu_cards",
        {{"group", group}, {"name", g.name}, {"backend", backend_label(g.backend)}},
        std::uint64_t{g.count});
  }
  append_metric_family(out, "vantor_gpu_memory_bytes", MetricType::Gauge,
                       "Memory of one card of each accelerator group, where it is known.");
  for (std::size_t i = 0; i < sys.gpus.size(); ++i) {
    const GpuInfo& g = sys.gpus[i];
    // Unknown memory leaves the sample out, since 0 would look like a real size. The index still
    // comes from the full list, so groups 0 and 2 may appear here without 1.
    if (!g.vram_gb) continue;
    const std::string group = std::to_string(i);
    append_metric_sample(
        out, "vantor_gpu_memory_bytes",
        {{"group", group}, {"name", g.name}, {"backend", backend_label(g.backend)}},
        gb_to_bytes(*g.vram_gb));
  }
  append_metric_family(out, "vantor_gpu_unified_memory", MetricType::Gauge,
                       "1 when an accelerator group shares the system's memory, else 0.");
  for (std::size_t i = 0; i < sys.gpus.size(); ++i) {
    const GpuInfo& g = sys.gpus[i];
    const std::string group = std::to_string(i);
    append_metric_sample(
        out, "vantor_gpu_unified_memory",
        {{"group", group}, {"name", g.name}, {"backend", backend_label(g.backend)}},
        std::uint64_t{g.unified_memory ? 1u : 0u});
  }
}

// The fit level as a number that ranks: 3 perfect, 2 good, 1 marginal, 0 too tight.
std::uint64_t fit_rank(FitLevel level) {
  // Relies on the enumerators being numbered from 0 at Perfect to 3 at TooTight: Perfect gives 3 -
  // 0 = 3, TooTight 3 - 3 = 0. Reordering or inserting a level changes the exported numbers.
  return static_cast<std::uint64_t>(3 - static_cast<int>(level));
}

// Reads names through each result's model pointer, so the models must still be alive here. A
// measured model gets two speed samples, told apart by the source label.
void append_models(std::string& out, const std::vector<FitResult>& fits) {
  append_metric_family(out, "vantor_model_fit", MetricType::Gauge,
                       "How a model fits this node at its full context length: 3 perfect, 2 "
                       "good, 1 marginal, 0 too tight; quant is the quantization it would run.");
  for (const FitResult& f : fits)
    append_metric_sample(out, "vantor_model_fit",
                         {{"model", f.model->name}, {"quant", f.best_quant}},
                         fit_rank(f.fit_level));
  append_metric_family(out, "vantor_model_tokens_per_second", MetricType::Gauge,
                       "Generation speed of a model on this node, estimated at its full context "
                       "length or measured by vantor bench (source).");
  for (const FitResult& f : fits) {
    append_metric_sample(
        out, "vantor_model_tokens_per_second",
        {{"model", f.model->name}, {"quant", f.best_quant}, {"source", "estimated"}},
        f.estimated_tps);
    if (!f.measured) continue;
    // A measurement that recorded no quantization is labelled with the one the analysis chose.
    // Otherwise its own is kept, so the measured sample may carry another quant than the estimated
    // one.
    const std::string& quant =
        f.measured->quantization.empty() ? f.best_quant : f.measured->quantization;
    append_metric_sample(out, "vantor_model_tokens_per_second",
                         {{"model", f.model->name}, {"quant", quant}, {"source", "measured"}},
                         f.measured->tps);
  }
}

void append_catalog(std::string& out, const FitSummary& summary) {
  append_metric_family(out, "vantor_catalog_models", MetricType::Gauge,
                       "Catalog models the API lists for this node, by fit level and run mode, "
                       "at each model's full context length.");
  // Writes all 4 x 4 = 16 combinations, zeros included, so a series does not vanish when its count
  // drops to 0. The enum values double as indices into the summary's table.
  for (FitLevel level : kLevels)
    for (RunMode mode : kModes)
      append_metric_sample(
          out, "vantor_catalog_models",
          {{"fit_level", fit_level_code(level)}, {"run_mode", run_mode_code(mode)}},
          std::uint64_t{
              summary.counts[static_cast<std::size_t>(level)][static_cast<std::size_t>(mode)]});

  append_metric_family(out, "vantor_best_model_score", MetricType::Gauge,
                       "Highest composite score (0-100) of a model that fits this node, by use "
                       "case; absent when none fits.");
  for (UseCase use : kUseCases) {
    auto best = summary.best_score[static_cast<std::size_t>(use)];
    if (!best) continue;
    // Lower case makes the label match the use_case value the API takes in its queries, such as
    // "coding".
    const std::string code = ascii_lower(use_case_name(use));
    append_metric_sample(out, "vantor_best_model_score", {{"use_case", code}}, *best);
  }
}

}  // namespace

// Result i belongs to state.analyzed[i], whose index field points into state.models.
std::vector<FitResult> analyze_listed_models(const ServerState& state, ContextCap cap) {
  std::vector<FitResult> results;
  results.reserve(state.analyzed.size());
  for (const AnalyzedModel& m : state.analyzed)
    results.push_back(analyze_fit(state.models[m.index], state.system, cap));
  return results;
}

std::vector<FitResult> metrics_models(const ServerState& state,
                                      const std::optional<std::vector<std::string>>& chosen) {
  std::vector<FitResult> all = analyze_listed_models(state, std::nullopt);
  // Must run before the last loop of this function, which picks models by their measurement.
  attach_measured(all, state.measured);
  std::vector<FitResult> out;
  std::vector<bool> taken(all.size(), false);
  // Appends a result the first time its index is asked for. A name listed twice, or a chosen model
  // that is also measured, would otherwise write the same series twice. With a and b chosen and b
  // and c measured, the result is a, b, c.
  auto take = [&](std::size_t i) {
    if (taken[i]) return;
    taken[i] = true;
    out.push_back(all[i]);
  };
  // A list that is present but empty still takes this branch and leaves just the measured models.
  // A name that matches nothing is skipped silently, and entries sharing a name are all taken.
  if (chosen) {
    for (const std::string& name : *chosen)
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].model->name == name) take(i);
  } else {
    const std::vector<std::size_t> order = rank_order(all, false, SortColumn::Score);
    // The order holds indices into the full list, and a shorter catalog simply ends the loop
    // early. Measured models come on top of the limit: 20 ranked plus 3 measured outside them
    // makes 23.
    for (std::size_t k = 0; k < order.size() && k < kDefaultMetricsModels; ++k) take(order[k]);
  }
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].measured) take(i);
  return out;
}

MetricsRoute::MetricsRoute(const ServerState& state, std::string_view version,
                           MetricsSources sources)
    : sources_(std::move(sources)) {
  // From here on the list of names must be read from sources_, since the parameter has been moved
  // from. The catalog counts cover every listed model, whereas the per-model gauges cover the
  // selection made by metrics_models.
  append_node(node_part_, state, version);
  append_catalog(node_part_, summarize_fits(analyze_listed_models(state, std::nullopt)));
  append_models(node_part_, metrics_models(state, sources_.models));
}

std::string MetricsRoute::exposition() const {
  std::string out;
  // The extra 16 KiB leaves room for the families added below, so the copied node part is less
  // likely to be moved again as the string grows. It is no limit.
  out.reserve(node_part_.size() + 16 * 1024);
  out += node_part_;
  append_metric_family(out, "vantor_memory_available_bytes", MetricType::Gauge,
                       "System memory available to new work (within a container's limit), read "
                       "at this scrape.");
  // The header above is written regardless, so both a missing callback and a failed reading leave
  // the family without a sample instead of reporting 0.
  if (sources_.available_memory)
    if (auto bytes = sources_.available_memory())
      append_metric_sample(out, "vantor_memory_available_bytes", {}, *bytes);
  if (sources_.requests) sources_.requests->append_exposition(out);
  return out;
}

ApiResponse MetricsRoute::answer(std::string_view method) const {
  // HEAD is answered like GET, as on every other route; the HTTP layer drops the body.
  if (method != "GET" && method != "HEAD") {
    // The comparison is case-sensitive, so "get" ends up here too. The flag tells the HTTP layer
    // that GET is allowed, which a 405 answer has to state.
    ApiResponse r{405};
    r.allow_get = true;
    return r;
  }
  return {200, std::string(kPrometheusContentType), exposition()};
}

}  // namespace vantor
