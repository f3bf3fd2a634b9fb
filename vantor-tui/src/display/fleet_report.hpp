#pragma once
// `vantor fleet`'s table: one row per node, best first, with why a node
// does not qualify.

#include <string>

#include "fleet/placement.hpp"

namespace vantor {

// The title line, the table and, when a speed was measured, what ◆ means.
std::string fleet_report(const Placement& placement);

}  // namespace vantor
