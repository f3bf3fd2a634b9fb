#pragma once
// The summary objects of the machine-readable output: rounded numbers, labels
// instead of enumeration names, keys sorted (nlohmann::json keeps them sorted).
// The command line and the REST server build their documents from these.

#include <nlohmann/json.hpp>

#include "analysis/fit_analysis.hpp"
#include "hardware/system_profile.hpp"

namespace vantor {

// x rounded to two / one decimals, halves away from zero (31.999 → 32.0, 0.25 → 0.3).
double r2(double x);
double r1(double x);

// The system object: memory, processor, primary GPU summary and every GPU group.
nlohmann::json system_json(const SystemProfile& profile);

// The fit object of one result (labels for level, run mode, runtime and category).
nlohmann::json fit_json(const FitResult& fit);

// Writes {"models": [fit objects in the given order], "system": system object} to stdout.
void print_fits_json(const std::vector<FitResult>& fits, const SystemProfile& profile);

// Writes {"system": system object} to stdout.
void print_system_json(const SystemProfile& profile);

}  // namespace vantor
