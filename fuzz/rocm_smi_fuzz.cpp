// rocm-smi's memory and product-name answers into the AMD group.
#include "fuzz_support.hpp"
#include "hardware/gpu_probes.hpp"
#include "util/text.hpp"

using namespace vantor;

// Splits the input into a memory answer and a product-name answer, both repaired to valid UTF-8.
// The two parsers are checked alone first, then the group built from the same texts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::sections(fuzz::text_of(data, size), 2);
  const std::string meminfo = replace_invalid_utf8(parts[0]);
  const std::string names = replace_invalid_utf8(parts[1]);

  for (std::uint64_t total : parse_rocm_vram_totals(meminfo)) FUZZ_REQUIRE(total != 0);
  if (auto name = parse_rocm_product_name(names)) {
    FUZZ_REQUIRE(!name->empty() && trim(*name) == *name);
    FUZZ_REQUIRE(name->find('\n') == std::string::npos);
  }
  // The second pass gives no name answer at all. The group must still have a name and a count of
  // at least 1, even when the memory text lists no totals.
  for (auto name_output :
       {std::optional<std::string_view>(names), std::optional<std::string_view>(std::nullopt)}) {
    GpuInfo g = rocm_group(meminfo, name_output);
    FUZZ_REQUIRE(g.count >= 1);
    FUZZ_REQUIRE(!g.name.empty() && is_valid_utf8(g.name));
    FUZZ_REQUIRE(!g.vram_gb || fuzz::finite_non_negative(*g.vram_gb));
    FUZZ_REQUIRE(g.backend == GpuBackend::Rocm);
  }
  return 0;
}
