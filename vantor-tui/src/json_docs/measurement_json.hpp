#pragma once
// Measured speeds in the JSON documents: `bench --json`, `bench --list
// --json` and the calibration object of the summary documents.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "measure/calibration.hpp"
#include "measure/measurement.hpp"

namespace vantor {

// The record with its ratio and where it was saved (null when it was not).
nlohmann::ordered_json bench_result_json(const Measurement& m,
                                         const std::optional<std::string>& saved_to);
// --list: this machine's latest measurements, the calibration they give and
// how many records belong to other machines.
nlohmann::ordered_json bench_list_json(const MachineFingerprint& here,
                                       const std::vector<Measurement>& latest, std::size_t others,
                                       const SpeedCalibration& calibration);

// The calibration object of the summary documents: {"factors": [{"factor",
// "models", "run_mode"}], "note"} with run-mode labels.
nlohmann::json calibration_summary_json(const SpeedCalibration& calibration);
// The same as a record (run-mode variant names, fields in this order).
nlohmann::ordered_json calibration_record_json(const SpeedCalibration& calibration);

}  // namespace vantor
