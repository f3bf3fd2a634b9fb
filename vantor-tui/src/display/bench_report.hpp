#pragma once
// What `vantor bench` prints: the progress of a run, the measurement beside
// the estimate with their ratio, and with --list the measurements of this
// machine with the calibration they give (their JSON forms are in
// json_docs/measurement_json).

#include <optional>
#include <string>
#include <vector>

#include "measure/bench_run.hpp"
#include "measure/calibration.hpp"
#include "measure/measurement.hpp"

namespace vantor {

// The line that opens a run: what is measured, through what.
std::string format_bench_start(const Measurement& planned);
// One progress line (to stdout, or stderr under --json).
std::string format_bench_event(const BenchEvent& event, std::uint32_t runs);

// The measurement, its estimate and their ratio.
std::string format_bench_result(const Measurement& m);

// --list: this machine's latest measurements, the calibration they give and
// how many records belong to other machines.
std::string format_bench_list(const MachineFingerprint& here,
                              const std::vector<Measurement>& latest, std::size_t others,
                              const SpeedCalibration& calibration);

}  // namespace vantor
