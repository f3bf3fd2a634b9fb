// The model hub's search and tree answers, the GGUF file-name check and the
// file choice. A name that passes the check can only ever be a plain file
// name inside the cache directory.
#include <filesystem>

#include "fuzz_support.hpp"
#include "providers/hub_gguf.hpp"
#include "util/text.hpp"

using namespace vantor;

namespace {

void check_safe_name(std::string_view name) {
  FUZZ_REQUIRE(!name.empty() && name.ends_with(".gguf"));
  FUZZ_REQUIRE(name.find('/') == std::string_view::npos);
  FUZZ_REQUIRE(name.find('\\') == std::string_view::npos);
  FUZZ_REQUIRE(name.find('\0') == std::string_view::npos);
  FUZZ_REQUIRE(name != "." && name != "..");
  FUZZ_REQUIRE(!has_control_chars(name));
  // Joined to the cache directory, it names a file directly inside it.
  auto joined = std::filesystem::path("/cache") / std::string(name);
  FUZZ_REQUIRE(joined.parent_path() == "/cache");
  FUZZ_REQUIRE(joined.filename() == std::string(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  if (validate_gguf_filename(text)) check_safe_name(text);

  if (auto hits = parse_hub_search(text))
    for (const auto& h : *hits) FUZZ_REQUIRE(is_valid_utf8(h.id) && !has_control_chars(h.id));

  if (auto files = parse_hub_tree(text)) {
    for (const auto& f : *files) check_safe_name(f.path);
    const double budget = size ? static_cast<double>(data[0]) : 0.0;
    if (auto best = best_gguf_file(*files, budget)) {
      FUZZ_REQUIRE(best->size >= 1 && static_cast<double>(best->size) <= budget * 1073741824.0);
      FUZZ_REQUIRE(!contains(best->path, "-of-"));
    }
  }
  return 0;
}
