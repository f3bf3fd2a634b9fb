/*
 * Builds the JSON summaries of a machine and its fit results, then prints them. Small helpers turn
 * each GPU group and each optional figure into JSON; system_json and fit_json assemble them into
 * objects, which fits_document joins. The comparison and the plan take another path: their values
 * come from record converters declared elsewhere, with no rounding here. The print functions pass
 * a finished document to print_json_document and hold no state.
 */
#include "display/summary_json.hpp"

#include <cmath>
#include <string>

#include "display/json_output.hpp"

namespace vantor {
namespace {

// An absent value becomes null, while a stored 0.0 stays 0.0, so readers can tell unknown memory
// from none.
nlohmann::json rounded_or_null(const std::optional<double>& v) {
  return v ? nlohmann::json(r2(*v)) : nlohmann::json(nullptr);
}

// The memory figure is not multiplied by the count: two 24 GB cards give count 2 and vram_gb 24.0.
nlohmann::json gpu_json(const GpuInfo& g) {
  return {
      {"backend", std::string(backend_label(g.backend))},
      {"count", g.count},
      {"name", g.name},
      {"unified_memory", g.unified_memory},
      {"vram_gb", rounded_or_null(g.vram_gb)},
  };
}

}  // namespace

// Scaling, rounding and scaling back: 7.456 becomes 745.6, then 746, then 7.46.
double r2(double x) { return std::round(x * 100.0) / 100.0; }
double r1(double x) { return std::round(x * 10.0) / 10.0; }

nlohmann::json system_json(const SystemProfile& p) {
  // Starting from an explicit array makes a machine without GPUs write [] instead of null.
  nlohmann::json gpus = nlohmann::json::array();
  for (const auto& g : p.gpus) gpus.push_back(gpu_json(g));
  return {
      {"available_ram_gb", r2(p.available_ram_gb)},
      {"backend", std::string(backend_label(p.backend))},
      {"cpu_cores", p.total_cpu_cores},
      {"cpu_name", p.cpu_name},
      {"gpu_count", p.gpu_count},
      {"gpu_name", p.gpu_name ? nlohmann::json(*p.gpu_name) : nlohmann::json(nullptr)},
      {"gpu_vram_gb", rounded_or_null(p.gpu_vram_gb)},
      {"gpus", std::move(gpus)},
      {"has_gpu", p.has_gpu},
      {"total_ram_gb", r2(p.total_ram_gb)},
      {"unified_memory", p.unified_memory},
  };
}

void print_system_json(const SystemProfile& profile) {
  print_json_document(nlohmann::json{{"system", system_json(profile)}});
}

nlohmann::json fit_json(const FitResult& r) {
  const CatalogModel& m = r.model;
  nlohmann::json sources = nlohmann::json::array();
  for (const auto& s : m.gguf_sources)
    sources.push_back({{"provider", s.provider}, {"repo", s.repo}});
  nlohmann::json j = nlohmann::json::object();
  j["best_quant"] = r.best_quant;
  j["category"] = use_case_label(r.use_case);
  j["context_length"] = m.context_length;
  j["estimated_tps"] = r1(r.estimated_tps);
  j["fit_level"] = fit_level_label(r.fit_level);
  j["gguf_sources"] = std::move(sources);
  j["is_moe"] = m.is_moe;
  j["memory_available_gb"] = r2(r.memory_available_gb);
  j["memory_required_gb"] = r2(r.memory_required_gb);
  j["name"] = m.name;
  j["notes"] = r.notes;
  j["parameter_count"] = m.parameter_count;
  j["params_b"] = r2(params_billions(m));
  j["provider"] = m.provider;
  j["release_date"] = m.release_date ? nlohmann::json(*m.release_date) : nlohmann::json(nullptr);
  j["run_mode"] = run_mode_label(r.run_mode);
  j["runtime"] = runtime_label(r.runtime);
  j["runtime_label"] = runtime_label(r.runtime);
  j["score"] = r1(r.score);
  j["score_components"] = {{"context", r1(r.score_components.context)},
                           {"fit", r1(r.score_components.fit)},
                           {"quality", r1(r.score_components.quality)},
                           {"speed", r1(r.score_components.speed)}};
  // This is the model's own text, whereas category above is the label of the use case held by the
  // result; the two can differ.
  j["use_case"] = m.use_case;
  j["utilization_pct"] = r1(r.utilization_pct);
  return j;
}

nlohmann::json fits_document(const std::vector<FitResult>& fits, const SystemProfile& profile) {
  nlohmann::json models = nlohmann::json::array();
  for (const auto& f : fits) models.push_back(fit_json(f));
  return {{"models", std::move(models)}, {"system", system_json(profile)}};
}

void print_fits_json(const std::vector<FitResult>& fits, const SystemProfile& profile) {
  print_json_document(fits_document(fits, profile));
}

nlohmann::ordered_json diff_document(const SystemProfile& profile,
                                     const std::vector<FitResult>& fits) {
  // ordered_json keeps insertion order, so assigning system before models below is what puts the
  // profile first in the output.
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const auto& f : fits) models.push_back(fit_result_to_json(f));
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["system"] = system_profile_to_json(profile);
  doc["models"] = std::move(models);
  return doc;
}

void print_diff_json(const SystemProfile& profile, const std::vector<FitResult>& fits) {
  print_json_document(diff_document(profile, fits));
}

void print_plan_json(const HardwarePlan& plan) { print_json_document(hardware_plan_to_json(plan)); }

}  // namespace vantor
