#pragma once
// A speed measurement of one model on one machine, as `vantor bench` records
// it in the measurements file: what was run (model, quantization, runtime and
// its version, context), what came out (generation and prompt speed over the
// runs), the estimate it was measured against, when, and the fingerprint of
// the machine it ran on. Measurements of another fingerprint are kept but
// never shown as this machine's. Everything here is pure.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "analysis/fit_analysis.hpp"
#include "hardware/system_profile.hpp"
#include "util/result.hpp"

namespace vantor {

// One group of identical accelerators, as the fingerprint keeps it.
struct GpuPrint {
  std::string name;
  std::uint32_t count = 1;
  std::optional<std::int64_t> vram_gb;  // per card, whole GB
};

// What makes two measurements comparable: the processor, the backend, the
// accelerators and the memory. Memory sizes are kept in whole GB, so a few
// megabytes the kernel reserves differently after an update do not make a
// new machine. A --memory override is part of the machine the analysis
// sees, so it makes another fingerprint.
struct MachineFingerprint {
  std::string cpu;
  std::uint64_t cpu_cores = 0;
  std::string backend;  // GpuBackend variant name
  std::vector<GpuPrint> gpus;
  std::int64_t ram_gb = 0;
  std::string id;  // 16 hex digits naming the fields above

  bool same_machine(const MachineFingerprint& other) const { return id == other.id; }
};

MachineFingerprint machine_fingerprint(const SystemProfile& profile);
// Record form: id, cpu, cpu_cores, backend, gpus, ram_gb.
nlohmann::ordered_json fingerprint_to_json(const MachineFingerprint& f);

// Mean and sample standard deviation of per-run speeds.
struct SpeedStats {
  double mean = 0.0;
  double deviation = 0.0;  // sample (n - 1) deviation; 0 for a single run
  std::uint32_t runs = 0;
};

// Mean and sample standard deviation of `values` (runs = their count). The
// runs are a sample of how fast the machine goes, and llama-bench reports
// the same deviation, so the two runtimes' figures compare.
SpeedStats speed_stats(std::span<const double> values);

enum class BenchRuntime { Ollama, LlamaCpp };
inline constexpr std::array<BenchRuntime, 2> kBenchRuntimes = {BenchRuntime::Ollama,
                                                               BenchRuntime::LlamaCpp};

// "ollama", "llamacpp": the spellings of --runtime and of the file.
std::string_view bench_runtime_name(BenchRuntime runtime);
std::optional<BenchRuntime> parse_bench_runtime(std::string_view text);
// "Ollama", "llama.cpp".
std::string_view bench_runtime_label(BenchRuntime runtime);

struct Measurement {
#define VANTOR_MEASUREMENT_FIELD(member, Type, reading, fallback) Type member{};
#include "measure/measurement_fields.def"
};

// Record form: fields in declaration order.
nlohmann::ordered_json measurement_to_json(const Measurement& m);
// Reads a record back; the message says which field is missing or wrong.
Result<Measurement> measurement_from_json(const nlohmann::ordered_json& j);

// measured ÷ estimated, when there is an estimate above zero.
std::optional<double> measured_ratio(const Measurement& m);

// What the front ends attach to a fit result.
MeasuredSpeed measured_speed_of(const Measurement& m);

// "2026-03-01T12:00:00Z".
std::string iso_utc(std::chrono::system_clock::time_point t);

}  // namespace vantor
