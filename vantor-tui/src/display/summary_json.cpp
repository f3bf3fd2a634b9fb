#include "display/summary_json.hpp"

#include <cmath>
#include <string>

#include "display/json_output.hpp"

namespace vantor {
namespace {

nlohmann::json rounded_or_null(const std::optional<double>& v) {
  return v ? nlohmann::json(r2(*v)) : nlohmann::json(nullptr);
}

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

double r2(double x) { return std::round(x * 100.0) / 100.0; }
double r1(double x) { return std::round(x * 10.0) / 10.0; }

nlohmann::json system_json(const SystemProfile& p) {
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

}  // namespace vantor
