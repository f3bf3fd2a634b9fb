// The theme file's content, and the file's place from HOME and USERPROFILE.
#include "fuzz_support.hpp"
#include "themes/theme_file.hpp"
#include "util/text.hpp"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  Theme t = parse_theme_text(text);
  // Only the exact stored name, give or take surrounding white space, selects a theme.
  if (t != Theme::Default) FUZZ_REQUIRE(trim(text) == theme_name(t));
  FUZZ_REQUIRE(parse_theme_text(theme_name(t)) == t);

  auto parts = fuzz::sections(text, 2);
  auto home = std::optional<std::string>(std::string(parts[0]));
  auto profile = std::optional<std::string>(std::string(parts[1]));
  if (auto path = theme_file_path_from(home, profile)) {
    FUZZ_REQUIRE(path->ends_with("theme"));
    FUZZ_REQUIRE(is_valid_utf8(*path));
  }
  return 0;
}
