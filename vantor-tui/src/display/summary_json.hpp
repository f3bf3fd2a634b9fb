#pragma once
// The summary objects of the machine-readable output: rounded numbers, labels
// instead of enumeration names, keys sorted (nlohmann::json keeps them sorted).
// The command line and the REST server build their documents from these.

#include <nlohmann/json.hpp>

#include "analysis/fit_analysis.hpp"
#include "hardware/system_profile.hpp"
#include "planning/hardware_plan.hpp"

namespace vantor {

// x rounded to two / one decimals, halves away from zero (31.999 → 32.0, 0.25 → 0.3).
double r2(double x);
double r1(double x);

// The system object: memory, processor, primary GPU summary and every GPU group.
nlohmann::json system_json(const SystemProfile& profile);

// The fit object of one result (labels for level, run mode, runtime and category).
nlohmann::json fit_json(const FitResult& fit);

// {"models": [fit objects in the given order], "system": system object}.
nlohmann::json fits_document(const std::vector<FitResult>& fits, const SystemProfile& profile);
// Writes fits_document to stdout.
void print_fits_json(const std::vector<FitResult>& fits, const SystemProfile& profile);

// Writes {"system": system object} to stdout.
void print_system_json(const SystemProfile& profile);

// The comparison as records, not summaries: the full profile first, then the
// full results in the compared order, unrounded and with variant names.
nlohmann::ordered_json diff_document(const SystemProfile& profile,
                                     const std::vector<FitResult>& fits);
// Writes diff_document to stdout.
void print_diff_json(const SystemProfile& profile, const std::vector<FitResult>& fits);

// Writes the plan's record form to stdout.
void print_plan_json(const HardwarePlan& plan);

}  // namespace vantor
