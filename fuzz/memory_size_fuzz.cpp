// The --memory size text and the context cap from OLLAMA_CONTEXT_LENGTH.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "hardware/system_profile.hpp"
#include "main/cli.hpp"
#include "util/text.hpp"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::text_of(data, size));

  if (auto gb = parse_memory_size(text)) {
    FUZZ_REQUIRE(fuzz::finite_non_negative(*gb));
    // An accepted size is applied to the profile and written out.
    SystemProfile p = with_gpu_memory(SystemProfile{}, *gb);
    FUZZ_REQUIRE(p.total_gpu_vram_gb() && std::isfinite(*p.total_gpu_vram_gb()));
    FUZZ_REQUIRE(!system_profile_to_json(p)["gpus"][0]["vram_gb"].is_null());
  }

  auto cap = resolve_context_cap(std::nullopt, text);
  if (cap.value) {
    FUZZ_REQUIRE(*cap.value > 0);
    FUZZ_REQUIRE(cap.warnings.empty());
    FUZZ_REQUIRE(parse_unsigned(trim(text)) == std::optional<std::uint64_t>(*cap.value));
  } else {
    FUZZ_REQUIRE(cap.warnings.size() == (is_valid_utf8(text) ? 1u : 0u));
  }
  return 0;
}
