// The measurements file. Whatever it holds, the records read carry finite
// speeds and survive a round trip through their record form; a file the
// reader accepts keeps every record (understood or not) when bench adds one,
// and one it refuses is never rewritten with less.
#include <cmath>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "measure/calibration.hpp"
#include "measure/measurement_store.hpp"

using namespace vantor;

namespace {

bool finite_speed(const SpeedStats& s) {
  return std::isfinite(s.mean) && std::isfinite(s.deviation);
}

// Fixed values keep a run repeatable for the same input. The fingerprint is that of the shared
// desktop machine, and the model name is what the last check looks for.
Measurement added_record() {
  Measurement m;
  m.model = "acme/Added-7B";
  m.in_catalog = true;
  m.runtime_model = "added:7b";
  m.runtime_version = "0.1";
  m.context = 4096;
  m.tokens = 128;
  m.runs = 3;
  m.generation = {42.0, 1.5, 3};
  m.measured_at = "2026-01-02T03:04:05Z";
  m.machine = machine_fingerprint(fuzz::desktop_machine());
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const MeasurementsRead read = read_measurements_text(text);
  // A problem refuses the text as a whole, so neither records nor a count of unreadable ones may
  // come with it.
  if (read.problem) FUZZ_REQUIRE(read.measurements.empty() && read.unreadable == 0);

  for (const Measurement& m : read.measurements) {
    FUZZ_REQUIRE(finite_speed(m.generation));
    FUZZ_REQUIRE(!m.prompt || finite_speed(*m.prompt));
    if (auto ratio = measured_ratio(m)) FUZZ_REQUIRE(std::isfinite(*ratio));
    auto again = measurement_from_json(measurement_to_json(m));
    FUZZ_REQUIRE(again.ok());
    // Compared as dumped text; the replace handler keeps dump from throwing on a string that is
    // not valid UTF-8.
    FUZZ_REQUIRE(measurement_to_json(*again).dump(
                     -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) ==
                 measurement_to_json(m).dump(-1, ' ', false,
                                             nlohmann::ordered_json::error_handler_t::replace));
  }
  const SpeedCalibration calibration =
      calibration_from(latest_of_machine(read.measurements, added_record().machine));
  // A mode may have no factor; one that is given must be above zero as well as finite.
  for (RunMode mode : {RunMode::Gpu, RunMode::MoeOffload, RunMode::CpuOffload, RunMode::CpuOnly})
    if (auto factor = calibration.factor_for(mode))
      FUZZ_REQUIRE(std::isfinite(*factor) && *factor > 0);

  auto written = measurements_text_with(text, added_record());
  // Adding must fail exactly when reading did, or a refused file would be replaced by one holding
  // just the new record.
  FUZZ_REQUIRE(written.ok() == !read.problem);
  if (!written) return 0;
  const MeasurementsRead after = read_measurements_text(*written);
  FUZZ_REQUIRE(!after.problem);
  // Three records read and two unreadable must become four and two, even if the input already
  // holds an identical record.
  FUZZ_REQUIRE(after.measurements.size() == read.measurements.size() + 1);
  FUZZ_REQUIRE(after.unreadable == read.unreadable);
  FUZZ_REQUIRE(after.measurements.back().model == "acme/Added-7B");
  return 0;
}
