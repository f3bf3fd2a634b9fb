// vulkaninfo's device names (summary and full forms) and the Vulkan groups made of them.
#include "fuzz_support.hpp"
#include "hardware/gpu_probes.hpp"
#include "util/text.hpp"

using namespace vantor;

// Parses device names from repaired text, then merges them into an empty list, so each resulting
// group stems from these names alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = replace_invalid_utf8(fuzz::text_of(data, size));
  auto names = parse_vulkan_device_names(text);
  FUZZ_REQUIRE(names.size() <= split_lines(text).size());
  for (const auto& n : names) {
    FUZZ_REQUIRE(!n.empty() && trim(n) == n && is_valid_utf8(n));
    FUZZ_REQUIRE(!contains(to_lower(n), "llvmpipe"));
  }

  std::vector<GpuInfo> gpus;
  merge_vulkan_devices(gpus, names);
  std::size_t cards = 0;
  for (std::size_t i = 0; i < gpus.size(); ++i) {
    FUZZ_REQUIRE(gpus[i].count >= 1 && gpus[i].backend == GpuBackend::Vulkan);
    // Names carry no memory size, so it must stay unset rather than become 0.
    FUZZ_REQUIRE(!gpus[i].vram_gb);
    cards += gpus[i].count;
    // Names that normalise alike belong in one group: two such cards give one entry with count 2,
    // not two entries.
    for (std::size_t j = i + 1; j < gpus.size(); ++j)
      FUZZ_REQUIRE(normalize_gpu_name(gpus[i].name) != normalize_gpu_name(gpus[j].name));
  }
  FUZZ_REQUIRE(cards <= names.size());
  return 0;
}
