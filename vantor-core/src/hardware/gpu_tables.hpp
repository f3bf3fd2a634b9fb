#pragma once
// Name-based knowledge about graphics cards, for when vendor tools do not say
// enough: a typical memory size per marketing name, and the backend that would
// drive a Windows display adapter. Used by the GPU probes.

#include <string_view>

#include "hardware/system_profile.hpp"

namespace vantor {

// Typical memory per card in GB for a GPU name; 0 when the name is not recognised.
double estimate_vram_gb(std::string_view name);

// The backend that would run models on an adapter with this name.
GpuBackend gpu_vendor_backend(std::string_view name);

}  // namespace vantor
