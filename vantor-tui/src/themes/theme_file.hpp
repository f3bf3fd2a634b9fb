#pragma once
// The one setting of the interactive interface that outlives a run: the chosen
// theme, kept as its name in ~/.config/vantor/theme. The interface state loads
// it once at start and saves it after every "t". Nothing here reports an error:
// a theme file that cannot be read means Default, one that cannot be written
// leaves the choice in memory only.

#include <optional>
#include <string>
#include <string_view>

#include "themes/theme.hpp"

namespace vantor {

// HOME, else USERPROFILE (each only when set, not empty and valid UTF-8),
// joined with .config/vantor/theme; nothing without either.
std::optional<std::string> theme_file_path();

// The same rule on given values, for tests.
std::optional<std::string> theme_file_path_from(const std::optional<std::string>& home,
                                                const std::optional<std::string>& userprofile);

// The theme named by the file (trimmed, exact letter case); Default for no
// path, an unreadable or non-UTF-8 file, and any other content.
Theme load_theme(const std::optional<std::string>& path);

// The theme a theme file's content names; Default for anything else.
Theme parse_theme_text(std::string_view text);

// Writes the theme's name (no line end) as the whole file, creating missing
// directories. The new content replaces the old one in a single rename, so an
// interrupted save never leaves an empty or half-written file. Failures are ignored.
void save_theme(Theme theme, const std::optional<std::string>& path);

}  // namespace vantor
