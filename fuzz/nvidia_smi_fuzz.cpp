// nvidia-smi's CSV answers, both query forms, into accelerator groups.
#include "fuzz_support.hpp"
#include "hardware/gpu_probes.hpp"
#include "util/text.hpp"

using namespace vantor;

namespace {

void check_groups(const std::vector<GpuInfo>& gpus, std::size_t lines) {
  std::size_t cards = 0;
  for (const auto& g : gpus) {
    FUZZ_REQUIRE(g.count >= 1);
    FUZZ_REQUIRE(!g.name.empty() && trim(g.name) == g.name);
    FUZZ_REQUIRE(is_valid_utf8(g.name));
    FUZZ_REQUIRE(!g.vram_gb || fuzz::finite_non_negative(*g.vram_gb));
    FUZZ_REQUIRE(g.backend == GpuBackend::Cuda);
    cards += g.count;
  }
  FUZZ_REQUIRE(cards <= lines);  // one card per line at most
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The probe only hands over output that is valid UTF-8.
  const std::string text = replace_invalid_utf8(fuzz::text_of(data, size));
  const std::size_t lines = split_lines(text).size();
  const double system_mib = size > 0 ? static_cast<double>(data[0]) * 1024.0 : 0.0;
  check_groups(parse_nvidia_primary(text, system_mib), lines);
  check_groups(parse_nvidia_fallback(text), lines);
  return 0;
}
