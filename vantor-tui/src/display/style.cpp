/*
 * Wraps text in terminal escape codes when colours are on and returns it unchanged otherwise. The
 * on/off choice is shared by the whole process: it is detected from the environment at the first
 * query, unless a caller has set it before, and then kept.
 */
#include "display/style.hpp"

#include <unistd.h>

#include <fmt/color.h>

#include <cstdlib>
#include <optional>

namespace vantor {
namespace {

// Empty until the first query or an explicit setting; either one fills it.
std::optional<bool> forced;

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool detect() {
  // The order is the precedence: a non-empty NO_COLOR beats CLICOLOR_FORCE, which beats
  // CLICOLOR=0, and the terminal check comes last. CLICOLOR_FORCE=0 forces nothing and falls
  // through to the later checks.
  if (env_set("NO_COLOR")) return false;
  if (const char* f = std::getenv("CLICOLOR_FORCE"); f && *f && std::string_view(f) != "0")
    return true;
  if (const char* c = std::getenv("CLICOLOR"); c && std::string_view(c) == "0") return false;
  return isatty(STDOUT_FILENO) == 1;
}

fmt::terminal_color terminal_color(Color c) {
  switch (c) {
    case Color::Red:
      return fmt::terminal_color::red;
    case Color::Green:
      return fmt::terminal_color::green;
    case Color::Yellow:
      return fmt::terminal_color::yellow;
    case Color::Blue:
      return fmt::terminal_color::blue;
    case Color::Magenta:
      return fmt::terminal_color::magenta;
    case Color::Cyan:
      return fmt::terminal_color::cyan;
    case Color::White:
    case Color::Default:
      break;
  }
  return fmt::terminal_color::white;
}

}  // namespace

bool colors_enabled() {
  // Later changes to the environment have no effect, but set_colors_enabled can still override the
  // stored value.
  if (!forced) forced = detect();
  return *forced;
}

void set_colors_enabled(bool enabled) { forced = enabled; }

std::string styled(std::string_view text, TextStyle style) {
  const bool plain = !style.bold && !style.dim && !style.underline && style.color == Color::Default;
  // Plain styles return before the colour query, so they don't trigger detection.
  if (plain || !colors_enabled()) return std::string(text);
  fmt::text_style ts;
  if (style.bold) ts |= fmt::emphasis::bold;
  if (style.dim) ts |= fmt::emphasis::faint;
  if (style.underline) ts |= fmt::emphasis::underline;
  if (style.color != Color::Default) ts |= fmt::fg(terminal_color(style.color));
  return fmt::format(ts, "{}", text);
}

Color color_by_name(std::string_view name) {
  if (name == "red") return Color::Red;
  if (name == "green") return Color::Green;
  if (name == "yellow") return Color::Yellow;
  if (name == "blue") return Color::Blue;
  if (name == "magenta") return Color::Magenta;
  if (name == "cyan") return Color::Cyan;
  // Unknown names become white, not Default, so the text still gets a colour code.
  return Color::White;
}

}  // namespace vantor
