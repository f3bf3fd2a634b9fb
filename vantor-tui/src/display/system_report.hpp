#pragma once
// The plain-text "System Specifications" report of `system`, also printed
// above the fit, diff and plan reports.

#include <string>

#include "hardware/system_profile.hpp"

namespace vantor {

std::string format_system_report(const SystemProfile& profile);

// Writes the report to stdout.
void print_system_report(const SystemProfile& profile);

}  // namespace vantor
