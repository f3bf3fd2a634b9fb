#pragma once
// Console text styles for the human-readable reports. Whether escape sequences
// are emitted is decided once: NO_COLOR turns them off, CLICOLOR_FORCE turns
// them on, otherwise they follow whether stdout is a terminal.

#include <string>
#include <string_view>

namespace vantor {

enum class Color { Default, Red, Green, Yellow, Blue, Magenta, Cyan, White };

struct TextStyle {
  Color color = Color::Default;
  bool bold = false;
  bool underline = false;
  bool dim = false;
};

// True when styled output is emitted on stdout.
bool colors_enabled();

// Forces the decision (tests use this to check both forms).
void set_colors_enabled(bool enabled);

// The text wrapped in the escape sequences of `style` (or unchanged when colour is off).
std::string styled(std::string_view text, TextStyle style);

inline std::string bold_cyan(std::string_view t) { return styled(t, {Color::Cyan, true}); }
inline std::string bold(std::string_view t) { return styled(t, {Color::Default, true}); }
inline std::string bold_underline(std::string_view t) {
  return styled(t, {Color::Default, true, true});
}
inline std::string yellow(std::string_view t) { return styled(t, {Color::Yellow}); }
inline std::string dimmed(std::string_view t) {
  return styled(t, {Color::Default, false, false, true});
}

// Maps a colour name ("green", "yellow", "red", ...) to a colour; unknown names are white.
Color color_by_name(std::string_view name);

}  // namespace vantor
