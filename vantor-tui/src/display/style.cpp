/*
 * Wraps text in ANSI escape codes when colour output is on. The decision is made once, on first
 * use, from the environment and the terminal, and then kept in forced; set_colors_enabled
 * overrides it at any time. styled asks colors_enabled on each call and returns the text unchanged
 * when colours are off.
 */
#include "display/style.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace vantor {
namespace {

// Empty until the first question or an explicit setting; later changes to the environment have no
// effect.
std::optional<bool> forced;

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The order sets the priority: a non-empty NO_COLOR beats CLICOLOR_FORCE, which beats CLICOLOR=0,
// and only then does the terminal decide. CLICOLOR_FORCE=0 does not turn colours off; it just
// falls through to the next checks.
bool detect() {
  if (env_set("NO_COLOR")) return false;
  if (const char* f = std::getenv("CLICOLOR_FORCE"); f && *f && std::string_view(f) != "0")
    return true;
  if (const char* c = std::getenv("CLICOLOR"); c && std::string_view(c) == "0") return false;
  return isatty(STDOUT_FILENO) == 1;
}

const char* color_code(Color c) {
  switch (c) {
    case Color::Red:
      return "31";
    case Color::Green:
      return "32";
    case Color::Yellow:
      return "33";
    case Color::Blue:
      return "34";
    case Color::Magenta:
      return "35";
    case Color::Cyan:
      return "36";
    case Color::White:
      return "37";
    case Color::Default:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

bool colors_enabled() {
  if (!forced) forced = detect();
  return *forced;
}

void set_colors_enabled(bool enabled) { forced = enabled; }

std::string styled(std::string_view text, TextStyle style) {
  if (!colors_enabled()) return std::string(text);
  // Codes are joined with semicolons, so bold and cyan give "1;36".
  std::string codes;
  auto add = [&](const char* code) {
    if (!codes.empty()) codes += ';';
    codes += code;
  };
  if (style.bold) add("1");
  if (style.dim) add("2");
  if (style.underline) add("4");
  if (const char* c = color_code(style.color)) add(c);
  // The default style has no codes, so the text goes back without an empty escape sequence.
  if (codes.empty()) return std::string(text);
  return "\x1b[" + codes + "m" + std::string(text) + "\x1b[0m";
}

Color color_by_name(std::string_view name) {
  if (name == "red") return Color::Red;
  if (name == "green") return Color::Green;
  if (name == "yellow") return Color::Yellow;
  if (name == "blue") return Color::Blue;
  if (name == "magenta") return Color::Magenta;
  if (name == "cyan") return Color::Cyan;
  return Color::White;
}

}  // namespace vantor
