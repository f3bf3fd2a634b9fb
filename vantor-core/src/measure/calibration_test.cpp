/*
 * Pins how stored measurements become speed factors and measured speeds, and what those do to fit
 * results. Records are built by hand through one helper, so no benchmark runs and each ratio can
 * be read off its arguments. The cases follow the path of the data: choosing a machine's latest
 * records, taking a median ratio per run mode, scaling and restoring estimates, and attaching
 * speeds by catalog name. The results being scaled or annotated come from the real analysis over
 * fixture models.
 */
#include "measure/calibration.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fit_fixtures.hpp"
#include "record_trees.hpp"

namespace vantor {
namespace {

using testkit::cpu_machine;
using testkit::dense_model;

// The tests need these two fingerprints to differ, so that a record made with kThere counts as
// another machine's.
const MachineFingerprint kHere = machine_fingerprint(cpu_machine(32.0));
const MachineFingerprint kThere = machine_fingerprint(cpu_machine(64.0));

// The generation mean carries the speed; the 3 runs matter only in not being 0, which would mean
// nothing was measured. The estimate is set in each record, so a case without one passes 0, which
// measured_ratio refuses.
Measurement measured(std::string model, double tps, double estimate, RunMode mode, std::string at,
                     const MachineFingerprint& machine = kHere, std::string quant = "Q4_K_M") {
  Measurement m;
  m.model = std::move(model);
  m.in_catalog = true;
  m.quantization = std::move(quant);
  m.generation = {tps, 1.0, 3};
  m.estimated_tps = estimate;
  m.run_mode = mode;
  m.measured_at = std::move(at);
  m.machine = machine;
  return m;
}

TEST(LatestOfMachine, LatestPerModelQuantizationAndRuntimeHereOnly) {
  const std::vector<Measurement> all = {
      measured("a", 10, 10, RunMode::Gpu, "2026-01-02T00:00:00Z"),
      measured("a", 20, 10, RunMode::Gpu, "2026-01-03T00:00:00Z"),  // replaces the one above
      measured("a", 30, 10, RunMode::Gpu, "2026-01-01T00:00:00Z"),  // older, though later in file
      measured("a", 40, 10, RunMode::Gpu, "2026-01-04T00:00:00Z", kHere, "Q8_0"),
      measured("b", 50, 10, RunMode::Gpu, "2026-01-05T00:00:00Z", kThere),
  };
  // The three Q4_K_M records of "a" collapse to the one dated 01-03, while Q8_0 is a key of its
  // own and stays.
  const auto latest = latest_of_machine(all, kHere);
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0].generation.mean, 20);
  EXPECT_EQ(latest[1].generation.mean, 40);
  EXPECT_EQ(other_machines_count(all, kHere), 1u);
}

TEST(Calibration, MedianRatioPerRunMode) {
  const std::vector<Measurement> latest = {
      measured("a", 30, 10, RunMode::Gpu, "1"),       // 3.0
      measured("b", 10, 10, RunMode::Gpu, "2"),       // 1.0
      measured("c", 12, 10, RunMode::Gpu, "3"),       // 1.2: the middle one
      measured("d", 5, 10, RunMode::CpuOnly, "4"),    // 0.5
      measured("e", 8, 10, RunMode::CpuOnly, "5"),    // 0.8: even count, mean of the two
      measured("f", 8, 0, RunMode::CpuOffload, "6"),  // no estimate: no ratio
  };
  // A mode whose only record has no ratio gets no entry at all, not a factor of 1.0. For CpuOnly,
  // (0.5 + 0.8) / 2 = 0.65.
  const SpeedCalibration c = calibration_from(latest);
  ASSERT_EQ(c.modes.size(), 2u);
  EXPECT_EQ(c.modes[0].mode, RunMode::Gpu);
  EXPECT_DOUBLE_EQ(c.modes[0].factor, 1.2);
  EXPECT_EQ(c.modes[0].models, 3u);
  EXPECT_EQ(c.modes[1].mode, RunMode::CpuOnly);
  EXPECT_DOUBLE_EQ(c.modes[1].factor, 0.65);
  EXPECT_FALSE(c.factor_for(RunMode::CpuOffload));
  EXPECT_TRUE(calibration_from({}).empty());
}

TEST(Calibration, ScalesOnlyItsRunModeAndComesOffCleanly) {
  FitResult gpu = analyze_fit(*testkit::kept(dense_model("org/gpu-model", 7)),
                              testkit::gpu_machine("RTX 4090", 24), std::nullopt);
  FitResult cpu =
      analyze_fit(*testkit::kept(dense_model("org/cpu-model", 7)), cpu_machine(32.0), std::nullopt);
  // The rest proves nothing unless the two results are in different run modes, since only Gpu gets
  // a factor.
  ASSERT_EQ(gpu.run_mode, RunMode::Gpu);
  ASSERT_EQ(cpu.run_mode, RunMode::CpuOnly);
  const FitResult gpu_before = gpu, cpu_before = cpu;
  SpeedCalibration c;
  c.modes.push_back({RunMode::Gpu, 0.5, 2});

  std::vector<FitResult> fits = {gpu, cpu};
  apply_calibration(fits, c);
  apply_calibration(fits, c);  // twice is once
  // A second pass that compounded would leave a quarter of the estimate and add a second note.
  EXPECT_DOUBLE_EQ(fits[0].estimated_tps, gpu_before.estimated_tps * 0.5);
  EXPECT_LT(fits[0].score_components.speed, gpu_before.score_components.speed);
  ASSERT_EQ(fits[0].notes.size(), gpu_before.notes.size() + 1);
  EXPECT_NE(fits[0].notes.back().find("x0.50"), std::string::npos) << fits[0].notes.back();
  EXPECT_FALSE(fits[1].calibrated);
  EXPECT_EQ(fits[1].estimated_tps, cpu_before.estimated_tps);

  remove_calibration(fits[0]);
  EXPECT_EQ(fits[0].estimated_tps, gpu_before.estimated_tps);
  EXPECT_EQ(fits[0].score, gpu_before.score);
  EXPECT_EQ(fits[0].notes, gpu_before.notes);
  EXPECT_FALSE(fits[0].calibrated);
}

TEST(MeasuredSpeeds, AttachedToCatalogModelsMeasuredHere) {
  // Neither of these two may give a speed: one has no catalog name to attach to, the other has 0
  // runs, so its mean of 5 is not a measurement.
  Measurement outside = measured("phi-local:1b", 99, 0, RunMode::Gpu, "3");
  outside.in_catalog = false;
  Measurement stopped = measured("org/stopped", 5, 10, RunMode::Gpu, "4");
  stopped.generation.runs = 0;
  const MeasuredSpeeds speeds = measured_speeds(
      {measured("org/model", 40, 10, RunMode::Gpu, "1", kHere, "Q4_K_M"),
       measured("org/model", 42, 10, RunMode::Gpu, "2", kHere, "Q8_0"), outside, stopped});
  ASSERT_EQ(speeds.size(), 1u);
  EXPECT_EQ(speeds.at("org/model").tps, 42);  // the later of the two quantizations
  EXPECT_EQ(speeds.at("org/model").quantization, "Q8_0");

  std::vector<FitResult> fits = {
      analyze_fit(*testkit::kept(dense_model("org/model", 7)), cpu_machine(), std::nullopt),
      analyze_fit(*testkit::kept(dense_model("org/other", 7)), cpu_machine(), std::nullopt)};
  attach_measured(fits, speeds);
  ASSERT_TRUE(fits[0].measured);
  EXPECT_FALSE(fits[1].measured);
  // Unmeasured records keep their keys.
  EXPECT_EQ(testkit::written_fit_record(fits[1]).size(), std::size(kFitRecordKeys));
  EXPECT_EQ(testkit::written_fit_record(fits[0])["measured_tps"], 42.0);
}

}  // namespace
}  // namespace vantor
