#pragma once
// The hardware plan report of `plan`: the request, minimum and recommended
// hardware, the three run paths and the suggested upgrades.

#include <string>
#include <string_view>

#include "planning/hardware_plan.hpp"

namespace vantor {

// "GPU", "CPU offload" or "CPU-only".
std::string_view run_path_label(RunPathKind kind);

std::string format_plan_report(const HardwarePlan& plan);
void print_plan_report(const HardwarePlan& plan);

}  // namespace vantor
