/*
 * Checks how measured speeds and calibration change the table's fits, using an app built on
 * scripted providers. The tests feed data through use_measurements, press "b" or ask for
 * calibration at once, then compare fits, counters, row order and status text with the state
 * before.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/speed_model.hpp"
#include "tui_app/key_help.hpp"
#include "tui_app/tui_app.hpp"
#include "tui_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

MeasuredSpeed speed(double tps) {
  MeasuredSpeed s;
  s.tps = tps;
  s.runtime = "ollama";
  s.runtime_version = "0.9.1";
  s.measured_at = "2026-03-01T12:00:00Z";
  return s;
}

// The reference points into app.fits, so it shows later changes and must not outlive app. Values
// needed for a before-and-after comparison have to be copied first.
const FitResult& fit_of(const TuiApp& app, std::string_view name) {
  return app.fits.at(fit_named(app, name).value());
}

TEST(InterfaceMeasurements, BScalesEstimatesOfItsRunModeAndBack) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  // A full copy, because calibrating rewrites the fits in place.
  const std::vector<FitResult> before = app.fits;
  const Names order_before = shown_names(app);
  SpeedCalibration calibration;
  // Only the Gpu mode gets a factor, so fits in other run modes serve as the control group and
  // must keep their estimates.
  calibration.modes.push_back({RunMode::Gpu, 0.25, 2});
  use_measurements(app, {{"beta/Coder-7B", speed(33.3)}}, calibration, false);

  EXPECT_EQ(app.measurements.measured_models, 1u);
  ASSERT_TRUE(fit_of(app, "beta/Coder-7B").measured);
  EXPECT_EQ(fit_of(app, "beta/Coder-7B").measured->tps, 33.3);
  EXPECT_FALSE(app.measurements.calibrated);
  EXPECT_EQ(shown_names(app), order_before);  // measured speeds alone move nothing

  press(app, {key_char('b')});
  EXPECT_TRUE(app.measurements.calibrated);
  EXPECT_EQ(app.status_message, "tok/s 已按本机实测校准: GPU ×0.25");
  for (const FitResult& old : before) {
    const FitResult& now = fit_of(app, old.model->name);
    // The expected value repeats the 0.1 floor: an estimate of 100 becomes 25, but one of 0.2
    // would give 0.05 and is held at 0.1.
    if (old.run_mode == RunMode::Gpu)
      EXPECT_DOUBLE_EQ(now.estimated_tps, std::max(0.1, old.estimated_tps * 0.25))
          << old.model->name;
    else
      EXPECT_EQ(now.estimated_tps, old.estimated_tps) << old.model->name;
  }

  press(app, {key_char('b')});
  EXPECT_FALSE(app.measurements.calibrated);
  EXPECT_EQ(app.status_message, "tok/s 恢复为基准预估");
  // Compared exactly, not approximately: switching off has to bring back the original values.
  // Dividing by the factor would not do, since an estimate held at the floor has lost its
  // baseline. Score and notes must return as well.
  for (const FitResult& old : before) {
    const FitResult& now = fit_of(app, old.model->name);
    EXPECT_EQ(now.estimated_tps, old.estimated_tps);
    EXPECT_EQ(now.score, old.score);
    EXPECT_EQ(now.notes, old.notes);
  }
  EXPECT_EQ(shown_names(app), order_before);
}

// A model measured at another quantization than its row's: the calibrated
// estimate of the row stays the row's quantization's, and the calibrated
// estimate of the quantization that ran is the measured speed, as bench's
// ratio made it.
TEST(InterfaceMeasurements, TheMeasuredQuantizationsEstimateAgreesWithItsMeasurement) {
  struct Case {
    const char* quant;  // as the runtime named it
    bool other;
  };
  // The row's best quantization is Q8_0, so the first two differ from it, while the empty name
  // stands for a runtime that reported none.
  const Case cases[] = {{"Q4_K_M", true}, {"Q2_K", true}, {"", false}};
  for (const Case& c : cases) {
    TuiApp app = make_app(std::make_shared<ScriptedProviders>());
    const FitResult& row = fit_of(app, "beta/Coder-7B");
    ASSERT_EQ(row.best_quant, "Q8_0");
    // With no reported name the row's own quantization is used, just to have a speed to feed in.
    const std::string ran = c.quant[0] ? c.quant : row.best_quant;
    const double estimate_of_run =
        estimate_tps(*row.model, ran, app.system, row.run_mode, InferenceRuntime::LlamaCpp);
    // The speed is built from the same 0.4 as the calibration factor below, so both must meet: an
    // estimate of 50 gives a measured 20, and calibrating 50 gives 20 again.
    MeasuredSpeed measured = speed(estimate_of_run * 0.4);
    measured.quantization = c.quant;
    SpeedCalibration calibration;
    calibration.modes.push_back({row.run_mode, 0.4, 1});
    use_measurements(app, {{"beta/Coder-7B", measured}}, calibration, true);
    const FitResult& now = fit_of(app, "beta/Coder-7B");
    EXPECT_EQ(measured_other_quant(now), c.other) << c.quant;
    EXPECT_EQ(app.measurements.measured_other_quant, c.other ? 1u : 0u) << c.quant;
    if (!c.other) {
      EXPECT_FALSE(estimate_at_measured_quant(app, now)) << "the runtime did not say";
      continue;
    }
    EXPECT_NEAR(*estimate_at_measured_quant(app, now), measured.tps, 1e-9) << c.quant;
    // The row's estimate is for Q8_0, so it must stay clearly apart from the speed of the
    // quantization that ran.
    EXPECT_GT(std::abs(now.estimated_tps - measured.tps), 1.0) << c.quant << ": another file";
  }
  // The runtime's spelling of the row's own quantization is the same one.
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  MeasuredSpeed lower = speed(40);
  lower.quantization = "q8_0";
  use_measurements(app, {{"beta/Coder-7B", lower}}, {}, false);
  EXPECT_FALSE(measured_other_quant(fit_of(app, "beta/Coder-7B")));
}

TEST(InterfaceMeasurements, WithoutMeasurementsBOnlySaysHow) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  const std::vector<FitResult> before = app.fits;
  press(app, {key_char('b')});
  EXPECT_EQ(app.status_message, "本机没有可用于校准的实测数据 (先运行 vantor bench <模型>)");
  EXPECT_FALSE(app.measurements.any());
  // Comparing by index also requires the fits to keep their order when the key has nothing to
  // apply.
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(app.fits[i].estimated_tps, before[i].estimated_tps);

  // The help lists "b" only where there is something to calibrate with.
  auto has_b = [](const std::vector<KeyHelp>& keys) {
    return std::any_of(keys.begin(), keys.end(), [](const KeyHelp& k) { return k.keys == "b"; });
  };
  EXPECT_FALSE(has_b(key_help(InputMode::Normal, true)));
  EXPECT_TRUE(has_b(key_help(InputMode::Normal, false, true)));
}

TEST(InterfaceMeasurements, CalibratedFromTheStart) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  SpeedCalibration calibration;
  calibration.modes.push_back({RunMode::Gpu, 2.0, 1});
  // No speeds are passed, so any() and the fit's calibration below can rest only on the stored
  // factors.
  use_measurements(app, {}, calibration, true);
  EXPECT_TRUE(app.measurements.calibrated);
  EXPECT_TRUE(app.measurements.any());
  EXPECT_TRUE(fit_of(app, "beta/Coder-7B").calibrated);
}

}  // namespace
}  // namespace vantor
