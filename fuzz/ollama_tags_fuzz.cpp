// The Ollama server's /api/tags answer into the installed-name set.
#include "fuzz_support.hpp"
#include "providers/ollama.hpp"
#include "util/text.hpp"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto listing = parse_ollama_tags(fuzz::text_of(data, size));
  if (!listing) return 0;
  FUZZ_REQUIRE(listing->answered);
  // Each model adds its name and its name without the tag.
  FUZZ_REQUIRE(listing->installed.size() <= 2 * listing->count);
  FUZZ_REQUIRE(listing->count == 0 || !listing->installed.empty());
  for (const auto& name : listing->installed) {
    FUZZ_REQUIRE(is_valid_utf8(name));
    FUZZ_REQUIRE(to_lower(name) == name);
  }
  return 0;
}
