/*
 * Builds fixed inputs for report tests: a result placed wholly on a GPU, a result with offloaded
 * experts, and a hardware plan. Both results are literals apart from the mixture's active VRAM,
 * which is computed from its model. Each one fills a local model first and hands it to `kept` at
 * the end, so the result and its model are made together. The plan depends on neither of them and
 * holds its own numbers and texts.
 */
#pragma once
// Used only by tests: analysis results and a plan written out field by field,
// so report and document tests do not move when scoring rules change.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "analysis/fit_analysis.hpp"
#include "kept_models.hpp"
#include "models/quantization.hpp"
#include "planning/hardware_plan.hpp"
#include "scoped_env.hpp"

namespace vantor::testkit {

// A dense 7B chat model without release date, min_vram_gb or GGUF sources,
// placed on a 24 GB GPU.
inline FitResult dense_fit() {
  FitResult r;
  CatalogModel m;
  m.name = "Qwen/Qwen2.5-7B-Instruct";
  m.provider = "Alibaba";
  m.parameter_count = "7.6B";
  m.parameters_raw = 7615616512ULL;
  m.min_ram_gb = 5.0;
  m.recommended_ram_gb = 8.0;
  m.quantization = "Q4_K_M";
  m.context_length = 32768;
  m.use_case = "Instruction following, chat";
  r.fit_level = FitLevel::Perfect;
  r.run_mode = RunMode::Gpu;
  r.memory_required_gb = 8.579376;
  r.memory_available_gb = 24.0;
  // Written by hand from the two figures above: 8.579376 / 24.0 is 35.7474 percent. Change one of
  // them and this must change too.
  r.utilization_pct = 35.747400;
  r.notes = {"GPU: model loaded into VRAM",
             "Best quantization for hardware: Q8_0 (model default: Q4_K_M)",
             "Baseline estimated speed: 52.3 tok/s"};
  r.score = 90.0;
  r.score_components = {82.5, 100.0, 95.0, 100.0};
  r.estimated_tps = 52.345;
  r.best_quant = "Q8_0";
  r.use_case = UseCase::Chat;
  r.runtime = InferenceRuntime::LlamaCpp;
  // `m` is moved from here, so anything that reads it has to come earlier.
  r.model = kept(std::move(m));
  return r;
}

// Mixtral with its expert counts, a release date and two GGUF sources,
// experts split between a 16 GB GPU and system memory.
inline FitResult moe_fit() {
  FitResult r;
  CatalogModel m;
  m.name = "mistralai/Mixtral-8x7B-Instruct-v0.1";
  m.provider = "Mistral AI";
  m.parameter_count = "46.7B";
  m.parameters_raw = 46700000000ULL;
  m.min_ram_gb = 28.0;
  m.recommended_ram_gb = 32.0;
  m.min_vram_gb = 26.0;
  m.quantization = "Q4_K_M";
  m.context_length = 32768;
  m.use_case = "Instruction following, chat";
  m.is_moe = true;
  m.num_experts = 8;
  m.active_experts = 2;
  m.active_parameters = 12900000000ULL;
  m.release_date = "2023-12-11";
  m.gguf_sources = {{"TheBloke/Mixtral-8x7B-Instruct-v0.1-GGUF", "TheBloke"},
                    {"bartowski/Mixtral-8x7B-Instruct-v0.1-GGUF", "bartowski"}};
  r.fit_level = FitLevel::Marginal;
  r.run_mode = RunMode::MoeOffload;
  r.memory_required_gb = 14.5;
  r.memory_available_gb = 16.0;
  // 14.5 / 16.0 is 90.625 percent, exact in binary, so no rounding enters a comparison.
  r.utilization_pct = 90.625;
  r.notes = {"MoE: 2/8 experts active in VRAM (14.5 GB) at Q8_0",
             "Inactive experts offloaded to system RAM (34.5 GB)"};
  r.moe_offloaded_gb = 18.25764775276184;
  // Comes from the program's own formula, so it moves if that formula does. It has to run while
  // `m` still holds its fields, before the move below.
  r.active_vram_gb = moe_active_vram_gb(m);
  r.score = 71.3;
  r.score_components = {88.0, 41.5, 60.0, 100.0};
  r.estimated_tps = 11.3;
  r.best_quant = "Q3_K_M";
  r.use_case = UseCase::Chat;
  r.runtime = InferenceRuntime::LlamaCpp;
  r.model = kept(std::move(m));
  return r;
}

// A plan with a target speed, an infeasible offload path and two upgrades.
inline HardwarePlan sample_plan() {
  HardwarePlan p;
  p.estimate_notice =
      "Estimate-based output using current vantor fit/speed heuristics; not an exact benchmark.";
  p.model_name = "Qwen/Qwen2.5-7B-Instruct";
  p.provider = "Alibaba";
  p.context = 4096;
  p.quantization = "Q4_K_M";
  p.target_tps = 25.0;
  // Set before the paths are built, because the GPU path copies both specs.
  p.minimum = {4.789376, 8.0, 4};
  p.recommended = {8.0, 12.0, 8};
  RunPath gpu{RunPathKind::Gpu,
              true,
              p.minimum,
              p.recommended,
              32.31,
              FitLevel::Marginal,
              {"Estimated from quant/context memory and fit headroom thresholds"}};
  // An infeasible path has no hardware, speed or fit level, only the note with the reason, so a
  // report has to cope with four empty values.
  RunPath offload{RunPathKind::CpuOffload,
                  false,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  {"CPU offload is skipped on unified-memory systems"}};
  // The first figure of each spec is absent, and the 4.789376 GB the GPU path has there stands
  // second. The recommended amount is 1.2 times that: 5.7472512.
  RunPath cpu{RunPathKind::CpuOnly,
              true,
              HardwareSpec{std::nullopt, 4.789376, 4},
              HardwareSpec{std::nullopt, 5.7472512, 8},
              5.8,
              FitLevel::Marginal,
              {"CPU-only fit is always capped at Marginal in current heuristics"}};
  p.run_paths = {gpu, offload, cpu};
  p.current = {FitLevel::Good, RunMode::Gpu, 30.1};
  // The first step adds 0.0 GB and names the level `current` already has, so a zero delta is
  // covered beside a real one.
  p.upgrade_deltas = {
      {"vram_gb", 0.0, std::nullopt, FitLevel::Good, RunPathKind::Gpu, "+0.0 GB VRAM -> Good"},
      {"vram_gb", 2.5, std::nullopt, FitLevel::Perfect, RunPathKind::Gpu,
       "+2.5 GB VRAM -> Perfect"}};
  return p;
}

}  // namespace vantor::testkit
