#pragma once
// Rounding of the figures in the summary objects: halves away from zero,
// so 31.999 → 32.0 and 0.25 → 0.3.

#include <cmath>

namespace vantor {

inline double round_to_tenths(double x) { return std::round(x * 10.0) / 10.0; }
inline double round_to_hundredths(double x) { return std::round(x * 100.0) / 100.0; }

}  // namespace vantor
