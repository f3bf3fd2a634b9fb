#pragma once
// The speed model: how many tokens per second a model would generate. A GPU
// known by name is judged by its memory bandwidth, anything else by a
// per-backend constant. The fit analysis (estimate_tps) and the hardware
// planner build every estimate from these functions, so `fit` and `plan`
// cannot disagree by accident.

#include <cstddef>
#include <string_view>

#include "analysis/fit_vocabulary.hpp"
#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"

namespace vantor {

// Only about half of a card's nominal bandwidth turns into token throughput
// (kernel overheads, the key-value cache reads), which measured llama.cpp
// speeds bear out (docs/ESTIMATES.md).
inline constexpr double kBandwidthEfficiency = 0.55;

// Tokens per second of a one-billion-parameter model on the processor alone:
// roughly what dual-channel DDR4/DDR5 desktops reach, whatever the GPU.
inline constexpr double kCpuOnlySpeedConstant = 70.0;

// No estimate goes below this, so a speed is never shown as zero.
inline constexpr double kMinTps = 0.1;

// Tokens per second of a one-billion-parameter model on a backend; Metal is
// faster under MLX than under llama.cpp.
double backend_speed_constant(GpuBackend backend, InferenceRuntime runtime);

// The model size the estimates divide by: sizes under 0.1B count as 0.1B so
// that a tiny or unsized model does not get an endless speed.
double speed_size_b(double params_b);

// 1.1 with 8 or more cores: prompt handling and the layers left on the CPU
// gain from more threads. 1.0 otherwise.
double core_boost(std::size_t cores);

// How much of the GPU speed a placement keeps: all of it on the GPU, 0.8 when
// only the experts spill to system memory (the shared layers stay fast), 0.5
// when whole layers run from system memory. CPU-only estimates do not use it.
double run_mode_speed_factor(RunMode mode);

// Bandwidth estimate for a known GPU: bandwidth / bytes read per token,
// times kBandwidthEfficiency.
double bandwidth_tps(double bandwidth_gbps, double size_b, std::string_view quant);

// Constant estimate: the backend constant / size, scaled by the
// quantization's speed multiplier and the core boost.
double constant_tps(double speed_constant, double size_b, std::string_view quant,
                    std::size_t cores);

// constant_tps with the CPU-only constant.
double cpu_only_tps(double size_b, std::string_view quant, std::size_t cores);

// The bytes per second (in GB/s) that turn into generated tokens on the
// system's GPU (its processor with `mode` CpuOnly): a known card's bandwidth x
// kBandwidthEfficiency, else the backend's speed constant read as the
// bandwidth that gives it at `quant`. Dividing it by the bytes a token reads
// gives the estimate of a model held wholly there.
double generation_bandwidth_gbps(const SystemProfile& system, std::string_view quant, RunMode mode,
                                 InferenceRuntime runtime);

// Estimated generation speed in tokens per second, never below kMinTps.
double estimate_tps(const CatalogModel& model, std::string_view quant, const SystemProfile& system,
                    RunMode mode, InferenceRuntime runtime);

}  // namespace vantor
