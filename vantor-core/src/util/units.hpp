#pragma once
// Memory units: every size in the program is in GB of 2^30 bytes (MB of 2^20).

namespace vantor {

inline constexpr double kBytesPerGiB = 1073741824.0;
inline constexpr double kBytesPerMiB = 1048576.0;

}  // namespace vantor
