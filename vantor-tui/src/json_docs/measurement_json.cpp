/*
 * Builds the trees for measured speeds and leaves the printing to the caller. Measurements pass
 * through with_ratio, for a single bench result as for the list. The calibration has two shapes
 * that must not be mixed up: the summary form rounds its factors and uses run-mode labels, the
 * record form keeps the factors in full and uses variant names.
 */
#include "json_docs/measurement_json.hpp"

#include <nlohmann/json.hpp>

#include "display/rounding.hpp"

namespace vantor {
namespace {

constexpr const char* kCalibrationNote =
    "Speed estimates are scaled by the median measured/estimated ratio of their run mode on "
    "this machine; run modes without measurements keep their estimates.";
constexpr const char* kNothingToCalibrate =
    "No measurements of this machine ('vantor bench'): estimates are not scaled.";

// A measurement without a ratio still gets the key, as null, so readers can rely on it being
// there.
nlohmann::ordered_json with_ratio(const Measurement& m) {
  nlohmann::ordered_json j = measurement_to_json(m);
  auto ratio = measured_ratio(m);
  j["ratio"] = ratio ? nlohmann::ordered_json(*ratio) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace

nlohmann::ordered_json bench_result_json(const Measurement& m,
                                         const std::optional<std::string>& saved_to) {
  nlohmann::ordered_json j = with_ratio(m);
  j["saved_to"] = saved_to ? nlohmann::ordered_json(*saved_to) : nlohmann::ordered_json(nullptr);
  return j;
}

// Keeps the order of `latest`; records of other machines appear as a count, not as entries.
nlohmann::ordered_json bench_list_json(const MachineFingerprint& here,
                                       const std::vector<Measurement>& latest, std::size_t others,
                                       const SpeedCalibration& calibration) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Measurement& m : latest) list.push_back(with_ratio(m));
  nlohmann::ordered_json j;
  j["machine"] = fingerprint_to_json(here);
  j["measurements"] = std::move(list);
  j["other_machines"] = others;
  j["calibration"] = calibration_record_json(calibration);
  return j;
}

nlohmann::json calibration_summary_json(const SpeedCalibration& calibration) {
  // An explicit array, so that no modes gives [] and not null.
  nlohmann::json factors = nlohmann::json::array();
  // The factor is rounded for display: 0.8371 is written as 0.84 here and stays 0.8371 in the
  // record form.
  for (const ModeFactor& f : calibration.modes)
    factors.push_back({{"factor", round_to_hundredths(f.factor)},
                       {"models", f.models},
                       {"run_mode", std::string(run_mode_label(f.mode))}});
  return {{"factors", std::move(factors)},
          {"note", calibration.empty() ? kNothingToCalibrate : kCalibrationNote}};
}

nlohmann::ordered_json calibration_record_json(const SpeedCalibration& calibration) {
  nlohmann::ordered_json factors = nlohmann::ordered_json::array();
  for (const ModeFactor& f : calibration.modes) {
    nlohmann::ordered_json j;
    j["run_mode"] = run_mode_name(f.mode);
    j["factor"] = f.factor;
    j["models"] = f.models;
    factors.push_back(std::move(j));
  }
  nlohmann::ordered_json j;
  j["factors"] = std::move(factors);
  j["note"] = calibration.empty() ? kNothingToCalibrate : kCalibrationNote;
  return j;
}

}  // namespace vantor
