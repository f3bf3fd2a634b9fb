// PowerShell's and WMIC's display-adapter listings, and merging them.
#include "fuzz_support.hpp"
#include "hardware/gpu_probes.hpp"
#include "util/text.hpp"

using namespace vantor;

namespace {

// Checks each listing's candidates before merging, then the merged list. Both listings go into the
// same vector, PowerShell first, so the second merge also meets entries left by the first. Counts
// must be 1 here because a candidate stands for a single adapter.
void check_candidates(const std::vector<GpuInfo>& candidates) {
  for (const auto& g : candidates) {
    FUZZ_REQUIRE(g.count == 1);
    FUZZ_REQUIRE(trim(g.name) == g.name && is_valid_utf8(g.name));
    // A size that is present must be above zero; an unknown one is left unset.
    FUZZ_REQUIRE(!g.vram_gb || (std::isfinite(*g.vram_gb) && *g.vram_gb > 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::sections(fuzz::text_of(data, size), 2);
  const std::string powershell = replace_invalid_utf8(parts[0]);
  const std::string wmic = replace_invalid_utf8(parts[1]);
  auto from_powershell = parse_powershell_adapters(powershell);
  auto from_wmic = parse_wmic_adapters(wmic);
  check_candidates(from_powershell);
  check_candidates(from_wmic);
  FUZZ_REQUIRE(from_powershell.size() <= split_lines(powershell).size());
  FUZZ_REQUIRE(from_wmic.size() <= split_lines(wmic).size());

  // Merged, no entry's name contains another's (ignoring case).
  std::vector<GpuInfo> merged;
  merge_adapter_candidates(merged, from_powershell);
  merge_adapter_candidates(merged, from_wmic);
  for (std::size_t i = 0; i < merged.size(); ++i)
    for (std::size_t j = i + 1; j < merged.size(); ++j) {
      // Tested both ways because either name may be the longer: "Radeon" beside "radeon rx" fails,
      // and so do two equal names.
      auto a = to_lower(merged[i].name), b = to_lower(merged[j].name);
      FUZZ_REQUIRE(!contains(a, b) && !contains(b, a));
    }
  return 0;
}
