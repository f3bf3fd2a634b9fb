#pragma once
// A colour of the interactive interface: one of the terminal's named colours
// (Reset is the terminal's own default) or a 24-bit RGB colour. Themes are
// tables of these; the cell buffer stores them; the terminal backend maps them
// to whatever the terminal can show.

#include <cstdint>

namespace vantor {

enum class NamedColor : std::uint8_t {
  Reset,
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
};

struct UiColor {
  bool is_rgb = false;
  NamedColor named = NamedColor::Reset;  // meaningful when !is_rgb
  std::uint8_t r = 0, g = 0, b = 0;      // meaningful when is_rgb

  constexpr UiColor() = default;
  constexpr UiColor(NamedColor n) : named(n) {}  // NOLINT: implicit on purpose, tables read better
  // 0xrrggbb, as colours are usually written.
  static constexpr UiColor hex(std::uint32_t rrggbb) {
    UiColor c;
    c.is_rgb = true;
    c.r = static_cast<std::uint8_t>(rrggbb >> 16);
    c.g = static_cast<std::uint8_t>(rrggbb >> 8);
    c.b = static_cast<std::uint8_t>(rrggbb);
    return c;
  }
  constexpr bool is_reset() const { return !is_rgb && named == NamedColor::Reset; }
  constexpr bool operator==(const UiColor&) const = default;
};

}  // namespace vantor
