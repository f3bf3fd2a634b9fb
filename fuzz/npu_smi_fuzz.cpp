// npu-smi's device list and memory answers.
#include "fuzz_support.hpp"
#include "hardware/gpu_probes.hpp"
#include "util/text.hpp"

using namespace vantor;

// Cuts one input into a device listing and a memory answer, repairs both to valid UTF-8, and
// checks the ids and the memory figure independently.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::sections(fuzz::text_of(data, size), 2);
  const std::string list = replace_invalid_utf8(parts[0]);
  const std::string memory = replace_invalid_utf8(parts[1]);
  auto ids = parse_npu_ids(list);
  // Bounds ids by lines: a three-line listing that yields four ids fails here.
  FUZZ_REQUIRE(ids.size() <= split_lines(list).size());
  for (const auto& id : ids) {
    // Each id becomes one program argument.
    FUZZ_REQUIRE(id.find('\n') == std::string::npos);
    FUZZ_REQUIRE(is_valid_utf8(id));
  }
  FUZZ_REQUIRE(fuzz::finite_non_negative(parse_npu_hbm_gb(memory)));
  return 0;
}
