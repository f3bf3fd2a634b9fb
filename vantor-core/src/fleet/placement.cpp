/*
 * Judges the nodes of a fleet against one model and a pod's stated needs, then ranks those that
 * pass. Annotations become a PodRequirement and a selector becomes a catalog entry; place_model
 * takes both, settles the context length and asks verdict_for about each node. verdict_for gathers
 * the figures, by analysing the hardware or copying the node's answer, and hands them to judge for
 * the tests. Scores compare a node with the fastest passing one, so they wait until all verdicts
 * are in.
 */
#include "fleet/placement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/model_filter.hpp"
#include "analysis/ranking.hpp"
#include "analysis/speed_model.hpp"
#include "analysis/spellings.hpp"
#include "models/model_selector.hpp"
#include "models/quantization.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

Error annotation_error(std::string_view name, std::string_view value, std::string_view expected) {
  return make_error(fmt::format("annotation {}: '{}' is not {}", name, value, expected),
                    ErrorKind::Invalid);
}

// The pointer leads into the map and lasts no longer than its entry. The key is copied because the
// map's default comparator cannot look up a string_view.
const std::string* find(const std::map<std::string, std::string>& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? nullptr : &it->second;
}

// Where the model runs from, in words.
std::string_view pool_words(RunMode mode, bool unified) {
  // Only a plain GPU run tells unified memory apart; MoE offload reads as GPU memory whatever
  // `unified` says, and both CPU modes leave the switch for the last return.
  switch (mode) {
    case RunMode::Gpu:
      return unified ? "unified memory" : "GPU memory";
    case RunMode::MoeOffload:
      return "GPU memory";
    case RunMode::CpuOffload:
    case RunMode::CpuOnly:
      break;
  }
  return "system memory";
}

// Why a node that lists no build of the model cannot run it.
std::string not_listed_reason(const CatalogModel& model, const SystemProfile& system) {
  if (is_mlx_model(model)) return "an MLX build: it runs only on Apple silicon with unified memory";
  if (is_prequantized(model))
    return fmt::format("{} weights run only with CUDA or ROCm; the node has {}", model.quantization,
                       backend_label(system.backend()));
  return "the node's vantor does not list this model";
}

// The node's own figures, from its analysis or its answer.
void fill_from_fit(NodeVerdict& v, const FitResult& fit, bool unified) {
  v.fit_level = fit.fit_level;
  v.run_mode = fit.run_mode;
  v.quant = fit.best_quant;
  v.estimated_tps = fit.estimated_tps;
  v.memory_required_gb = fit.memory_required_gb;
  v.memory_available_gb = fit.memory_available_gb;
  v.utilization_pct = fit.utilization_pct;
  v.pool = pool_words(fit.run_mode, unified);
}

// Leaves measured_tps alone: verdict_for decides between the answer's speed and the one in the
// profile's map.
void fill_from_answer(NodeVerdict& v, const NodeAnswer& a, bool unified) {
  v.fit_level = a.fit_level;
  v.run_mode = a.run_mode;
  v.quant = a.quant;
  v.estimated_tps = a.estimated_tps;
  v.memory_required_gb = a.memory_required_gb;
  v.memory_available_gb = a.memory_available_gb;
  v.utilization_pct = a.utilization_pct;
  v.pool = pool_words(a.run_mode, unified);
}

// The parameters a token reads, in billions.
double active_billions(const CatalogModel& m) {
  // A mixture of experts with no active count falls back to its full size, as a dense model does.
  if (m.is_moe && m.active_parameters) return static_cast<double>(*m.active_parameters) / 1e9;
  return params_billions(m);
}

// Fidelity of a quantization: the memory its weights take.
bool at_least(std::string_view quant, std::string_view wanted) {
  // The small margin lets equal sizes pass despite rounding. Two different quantizations of the
  // same size count as equals.
  return bytes_per_param(quant) + 1e-9 >= bytes_per_param(wanted);
}

// Whether the node meets the requirement, and the reason when it does not.
void judge(NodeVerdict& v, const CatalogModel& model, const PodRequirement& req,
           std::uint32_t context) {
  // The tests run in a fixed order and the first to fail writes the reason, so a node that is both
  // too small and too slow is refused for memory.
  const std::string tokens = grouped_digits(context);
  if (v.fit_level == FitLevel::TooTight) {
    v.reason = fmt::format("needs {:.1f} GB of {} at {}, {} tokens; node has {:.1f} GB",
                           v.memory_required_gb, v.pool, v.quant, tokens, v.memory_available_gb);
    return;
  }
  // Relies on FitLevel running from best to worst: a larger value is a worse fit.
  if (static_cast<int>(v.fit_level) > static_cast<int>(req.min_fit)) {
    v.reason = fmt::format(
        "fits only {} ({:.1f} of {:.1f} GB of {} at {}, {} tokens); the pod asks for {}",
        fit_level_code(v.fit_level), v.memory_required_gb, v.memory_available_gb, v.pool, v.quant,
        tokens, fit_level_code(req.min_fit));
    return;
  }
  // v.quant is what the node would run, so its figures say nothing of the one asked for; the
  // memory that one needs is estimated here for the message.
  if (req.quant && !at_least(v.quant, *req.quant)) {
    v.reason = fmt::format("needs {:.1f} GB of {} at {}, {} tokens; node has {:.1f} GB (runs {})",
                           estimate_memory_gb(model, *req.quant, context), v.pool, *req.quant,
                           tokens, v.memory_available_gb, v.quant);
    return;
  }
  // A speed exactly at the minimum passes.
  if (req.min_tps && v.tps() < *req.min_tps) {
    v.reason = fmt::format("runs at {:.1f} tok/s ({}); the pod asks for {}", v.tps(),
                           v.measured_tps ? "measured" : "estimated", *req.min_tps);
    return;
  }
  v.passes = true;
}

NodeVerdict verdict_for(const CatalogModel& model, const PodRequirement& req, const NodeProfile& p,
                        ContextCap cap, std::uint32_t context) {
  NodeVerdict v;
  v.node = p.node;
  v.source = p.source;
  v.address = p.address;
  if (!p.known()) {
    v.reachable = false;
    v.listed = false;
    v.reason = p.unavailable;
    return v;
  }
  // Looked up by the full catalog name, so a speed stored under another spelling is not found.
  if (auto m = p.measured_tps.find(model.name); m != p.measured_tps.end())
    v.measured_tps = m->second;
  // Set before the tests, so each refusal below carries it, while the unknown node above returned
  // without it. A passing node keeps it too: read it together with `passes`.
  v.unresolvable = true;
  if (p.system) {
    const SystemProfile& sys = *p.system;
    if (!is_listed(model, sys, Listing::Runnable)) {
      v.listed = false;
      v.reason = not_listed_reason(model, sys);
      return v;
    }
    fill_from_fit(v, analyze_fit(model, sys, cap), sys.unified_memory());
    v.backend = sys.backend();
    v.gpu_count = sys.gpu_count();
    v.gpu_vram_gb = sys.gpu_vram_gb();
    v.unified = sys.unified_memory();
    v.system_memory_gb = sys.available_ram_gb;
    v.total_memory_gb = sys.total_ram_gb;
    v.cpu_cores = static_cast<std::uint32_t>(sys.total_cpu_cores);
    // Needs the quant and run mode that fill_from_fit has just stored. An offloaded run still asks
    // for the GPU's bandwidth; only a CPU-only run asks for the processor's.
    v.bandwidth_gbps = generation_bandwidth_gbps(
        sys, v.quant, v.run_mode == RunMode::CpuOnly ? RunMode::CpuOnly : RunMode::Gpu,
        InferenceRuntime::LlamaCpp);
  } else if (p.answer) {
    fill_from_answer(v, *p.answer, p.unified_memory);
    v.backend = p.backend.value_or(GpuBackend::CpuX86);
    v.gpu_count = p.gpu_count;
    v.gpu_vram_gb = p.gpu_vram_gb;
    v.unified = p.unified_memory;
    // Must come before the bandwidth below, which is worked back from tps() and so from the
    // measured speed when there is one.
    if (p.answer->measured_tps) v.measured_tps = p.answer->measured_tps;
    // Only its speed is known: the bandwidth that gives it, as the estimate
    // divides, before the placement's slowdown.
    v.bandwidth_gbps = v.tps() / run_mode_speed_factor(v.run_mode) *
                       speed_size_b(active_billions(model)) * bandwidth_bytes_per_param(v.quant);
  } else {
    // The node is known but brought neither hardware nor a fit object for this model.
    v.listed = false;
    v.reason = "the node's vantor does not list this model";
    return v;
  }
  judge(v, model, req, context);
  return v;
}

}  // namespace

std::string grouped_digits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in where the digits left are a multiple of three: for 8192, at i = 1 three
    // remain, giving "8 192". The i > 0 test keeps 999 from starting with a space.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

Result<std::optional<PodRequirement>> requirement_from_annotations(
    const std::map<std::string, std::string>& annotations) {
  const std::string* model = find(annotations, kModelAnnotation);
  // Success with an empty optional, not an error: the pod asks for no model, and its other
  // annotations go unchecked.
  if (!model) return std::optional<PodRequirement>();
  PodRequirement r;
  r.model = std::string(trim(*model));
  if (r.model.empty()) return annotation_error(kModelAnnotation, *model, "a model name");
  if (const std::string* q = find(annotations, kQuantAnnotation)) {
    // Stores the table's own spelling, so "q8_0" becomes "Q8_0". A name that is known but not
    // analyzed is refused as well.
    auto known = find_quant_name(trim(*q));
    if (!known || !known->analyzed)
      return annotation_error(kQuantAnnotation, *q, "a quantization such as Q4_K_M or Q8_0");
    r.quant = std::string(known->name);
  }
  if (const std::string* c = find(annotations, kContextAnnotation)) {
    // The limit makes the narrowing cast below lossless: 99999999999 is above 4294967295 and is
    // refused, not wrapped.
    auto n = parse_unsigned(trim(*c), std::numeric_limits<std::uint32_t>::max());
    if (!n || *n == 0) return annotation_error(kContextAnnotation, *c, "a number of tokens");
    r.context = static_cast<std::uint32_t>(*n);
  }
  if (const std::string* f = find(annotations, kMinFitAnnotation)) {
    auto level = parse_spelling(fit_level_spellings(), ascii_lower(trim(*f)), Surface::Api);
    if (!level || *level == FitLevel::TooTight)
      return annotation_error(kMinFitAnnotation, *f, "perfect, good or marginal");
    r.min_fit = *level;
  }
  if (const std::string* t = find(annotations, kMinTpsAnnotation)) {
    auto tps = parse_double(trim(*t));
    // NaN has to be stopped here: it compares false with everything, so judge would never refuse a
    // node for speed. Zero is allowed and asks for nothing.
    if (!tps || !std::isfinite(*tps) || *tps < 0)
      return annotation_error(kMinTpsAnnotation, *t, "tokens per second");
    r.min_tps = *tps;
  }
  return std::optional<PodRequirement>(std::move(r));
}

// The result points into `catalog`, which must outlive it and stay unmodified.
Result<const CatalogModel*> resolve_fleet_model(const std::vector<CatalogModel>& catalog,
                                                std::string_view selector) {
  std::vector<const CatalogModel*> matches = find_models(catalog, selector);
  if (matches.size() > 1) {
    ModelNames names;
    std::vector<std::size_t> all;
    for (const CatalogModel* m : matches) {
      all.push_back(names.size());
      names.push_back(m->name);
    }
    // `names` is filled in the order of `matches`, so the index found in one is valid in the
    // other.
    if (auto named = named_candidate(names, all, to_lower(selector))) matches = {matches[*named]};
  }
  if (matches.empty())
    return make_error(fmt::format("no model matches '{}'", selector), ErrorKind::NotFound);
  // Tested again because a full name may have cut the list to one above.
  if (matches.size() > 1) {
    std::string text = fmt::format("'{}' matches several models:", selector);
    for (std::size_t i = 0; i < matches.size(); ++i)
      text += fmt::format("{} {}", i == 0 ? "" : ",", matches[i]->name);
    return make_error(std::move(text), ErrorKind::Ambiguous);
  }
  return matches.front();
}

Placement place_model(const CatalogModel& model, const PodRequirement& requirement,
                      const std::vector<NodeProfile>& nodes, ContextCap cap) {
  if (requirement.context) cap = requirement.context;
  Placement out;
  // Keeps a pointer, not a copy: the model must outlive the Placement.
  out.model = &model;
  // A context longer than the model's own is cut to it: 8192 asked of a 32768 model stays 8192,
  // while 65536 becomes 32768.
  out.context = cap ? std::min(model.context_length, *cap) : model.context_length;
  out.nodes.reserve(nodes.size());
  for (const NodeProfile& p : nodes)
    out.nodes.push_back(verdict_for(model, requirement, p, cap, out.context));

  // Refused nodes are left out, so a fast node that cannot take the pod does not push the others'
  // scores down.
  double best = 0.0;
  for (const NodeVerdict& v : out.nodes)
    if (v.passes) best = std::max(best, v.tps());
  for (NodeVerdict& v : out.nodes) {
    if (!v.passes) continue;
    // A node that passes never scores like one that does not.
    const double scaled = best > 0 ? kMaxNodeScore * v.tps() / best : kMaxNodeScore;
    // With a best of 40 tok/s, a node at 20 scores 5; one at 1 scales to 0.25, rounds to 0 and is
    // raised to 1. If the best is 0, each passing node gets 10.
    v.score = std::clamp(static_cast<int>(std::lround(scaled)), 1, kMaxNodeScore);
  }
  // Two refused nodes compare as equal, so the stable sort leaves them in input order, as it does
  // passing nodes of equal speed.
  std::stable_sort(out.nodes.begin(), out.nodes.end(),
                   [](const NodeVerdict& a, const NodeVerdict& b) {
                     if (a.passes != b.passes) return a.passes;
                     return a.passes && a.tps() > b.tps();
                   });
  return out;
}

}  // namespace vantor
