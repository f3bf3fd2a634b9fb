/*
 * Checks the pure half of measuring: speed statistics, machine fingerprints, the JSON form of a
 * record, the ratio to the estimate and the time text. One sample record with many fields set
 * serves the record tests, which either send it through JSON and back or damage one field and
 * compare the exact message. No host or file is involved.
 */
#include "measure/measurement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "fit_fixtures.hpp"

namespace vantor {
namespace {

using testkit::cpu_machine;
using testkit::gpu_machine;

TEST(SpeedStats, MeanAndSampleDeviation) {
  struct Case {
    std::vector<double> values;
    double mean, deviation;
  };
  // The last row works out as 2.25 + 0.25 + 0.25 + 2.25 = 5 around the mean 2.5, divided by n - 1
  // = 3 before the root. The empty row must give zeros, not a division by zero.
  const Case cases[] = {
      {{}, 0.0, 0.0},
      {{42.0}, 42.0, 0.0},               // one run has no spread
      {{40.0, 60.0, 80.0}, 60.0, 20.0},  // sqrt((400 + 0 + 400) / 2)
      {{50.0, 50.0}, 50.0, 0.0},         //
      {{1.0, 2.0, 3.0, 4.0}, 2.5, std::sqrt(5.0 / 3.0)},
  };
  for (const Case& c : cases) {
    SpeedStats s = speed_stats(c.values);
    EXPECT_EQ(s.runs, c.values.size());
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    EXPECT_DOUBLE_EQ(s.deviation, c.deviation);
  }
}

TEST(MachineFingerprint, SameMachineDespiteSmallMemoryDrift) {
  // Both sizes round to 24 GB per card, so the slight difference must not change the id.
  SystemProfile a = gpu_machine("NVIDIA GeForce RTX 4090", 23.99, 2);
  SystemProfile b = gpu_machine("NVIDIA GeForce RTX 4090", 24.02, 2);
  b.total_ram_gb = a.total_ram_gb + 0.3;
  EXPECT_EQ(machine_fingerprint(a).id, machine_fingerprint(b).id);
  EXPECT_EQ(machine_fingerprint(a).id.size(), 16u);

  // Each part of the machine makes another fingerprint.
  SystemProfile one_card = gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 1);
  // Each variant starts as a copy of the first machine and changes one property, so a differing id
  // can only come from that property.
  SystemProfile more_ram = a;
  more_ram.total_ram_gb += 32;
  SystemProfile other_cpu = a;
  other_cpu.cpu_name = "Other CPU";
  SystemProfile cpu_only = cpu_machine(64.0);
  for (const SystemProfile* other : {&one_card, &more_ram, &other_cpu, &cpu_only})
    EXPECT_NE(machine_fingerprint(*other).id, machine_fingerprint(a).id);
}

// Flags and optional values are set away from their defaults, so a field lost on the way through
// JSON is more likely to show.
Measurement sample() {
  Measurement m;
  m.model = "meta-llama/Llama-3.1-8B-Instruct";
  m.in_catalog = true;
  m.runtime_model = "llama3.1:8b";
  m.quantization = "Q4_K_M";
  m.runtime = BenchRuntime::LlamaCpp;
  m.runtime_version = "b4321";
  m.context = 4096;
  m.tokens = 128;
  m.runs = 3;
  m.generation = {60.0, 20.0, 3};
  m.prompt = SpeedStats{2000.0, 1000.0, 3};
  m.load_seconds = 2.5;
  m.estimated_tps = 48.0;
  m.run_mode = RunMode::MoeOffload;
  m.measured_at = "2026-03-01T12:00:00Z";
  m.interrupted = true;
  m.machine = machine_fingerprint(gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 2));
  return m;
}

TEST(MeasurementRecord, RoundTripsEveryField) {
  const Measurement m = sample();
  auto back = measurement_from_json(measurement_to_json(m));
  ASSERT_TRUE(back) << back.message();
  // Comparing the two JSON forms covers the written fields at once. A field the writer itself left
  // out would be absent on both sides, so the checks below look at some values directly.
  EXPECT_EQ(measurement_to_json(*back), measurement_to_json(m));
  EXPECT_DOUBLE_EQ(*measured_ratio(*back), 60.0 / 48.0);
  EXPECT_EQ(back->run_mode, RunMode::MoeOffload);
  EXPECT_EQ(back->machine.gpus.at(0).count, 2u);
}

TEST(MeasurementRecord, SaysWhatIsWrong) {
  struct Case {
    const char* field;
    // Null works as a marker for removal here, so no case can test a field that is present but
    // null.
    nlohmann::ordered_json value;  // null: the field is removed
    const char* message;
  };
  const Case cases[] = {
      {"model", nullptr, "model is missing or not a string"},
      {"runtime", "vllm", "runtime is not ollama or llamacpp"},
      {"measured_at", 5, "measured_at is missing or not a string"},
      {"generation", "fast", "generation is missing or not an object"},
      {"machine", nullptr, "machine is missing or not an object"},
      {"load_seconds", "long", "load_seconds is missing or not a number"},
  };
  for (const Case& c : cases) {
    // A fresh record per case keeps the damage of one case out of the next.
    nlohmann::ordered_json j = measurement_to_json(sample());
    if (c.value.is_null())
      j.erase(c.field);
    else
      j[c.field] = c.value;
    auto m = measurement_from_json(j);
    ASSERT_FALSE(m) << c.field;
    EXPECT_EQ(m.message(), c.message);
  }
  // For a nested field the message gives the dotted path, so the reader knows which object to look
  // in.
  nlohmann::ordered_json j = measurement_to_json(sample());
  j["generation"].erase("mean");
  EXPECT_EQ(measurement_from_json(j).message(), "generation.mean is missing or not a number");
  j = measurement_to_json(sample());
  j["machine"].erase("id");
  EXPECT_EQ(measurement_from_json(j).message(), "machine.id is missing or not a string");
}

TEST(MeasurementRecord, RatioNeedsAnEstimateAboveZero) {
  Measurement m = sample();
  m.estimated_tps.reset();
  EXPECT_FALSE(measured_ratio(m));
  // Zero is tested apart from absent because dividing by it would give infinity rather than no
  // ratio.
  m.estimated_tps = 0.0;
  EXPECT_FALSE(measured_ratio(m));
}

TEST(IsoUtc, WholeSecondsInUtc) {
  using namespace std::chrono;
  // The 999 milliseconds must be cut off; rounding would give second 10.
  const auto t =
      sys_days{year{2026} / 3 / 1} + hours{12} + minutes{5} + seconds{9} + milliseconds{999};
  EXPECT_EQ(iso_utc(time_point_cast<system_clock::duration>(t)), "2026-03-01T12:05:09Z");
}

}  // namespace
}  // namespace vantor
