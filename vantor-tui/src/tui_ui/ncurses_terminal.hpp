#pragma once
// The real terminal, through ncursesw: raw mode, the alternate screen, mouse
// reporting, keys decoded into KeyEvents, and output of only the cells that
// changed (ncurses compares the new screen with what it last wrote). Colours:
// named colours are the terminal's palette (Reset is its default colour);
// RGB colours are sent as they are where the terminal has direct colour, else
// as the nearest entry of its 256- or 16-colour palette.

#include <cstdint>
#include <memory>
#include <optional>

#include "themes/ui_color.hpp"
#include "tui_ui/terminal.hpp"

namespace vantor {

class NcursesTerminal final : public Terminal {
 public:
  // Takes over the terminal on standard input and output. Fails (leaving the
  // terminal as it was) when they are not a terminal or its type is unknown.
  static Result<std::unique_ptr<NcursesTerminal>> open();

  ~NcursesTerminal() override;  // restores the terminal if restore() was not called

  TerminalSize size() override;
  Result<void> draw(const CellBuffer& frame, std::optional<Position> cursor) override;
  Result<std::optional<TerminalEvent>> wait_event(std::chrono::milliseconds timeout) override;

  // Leaves raw mode and the alternate screen, switches mouse reporting off and
  // shows the cursor. Safe to call more than once.
  void restore();

  struct State;  // ncurses screen, colour pairs; defined with the backend

 private:
  explicit NcursesTerminal(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// How many colours a terminal can show; decides how RGB colours are sent.
enum class ColorDepth { Eight, Sixteen, Palette256, Direct };

// The terminal colour number for `color` at `depth`: -1 for Reset (the
// terminal's default), the palette index for named colours, and for RGB the
// colour itself (Direct) or the nearest palette entry.
int terminal_color_number(UiColor color, ColorDepth depth);

// The nearest entry of the xterm 256-colour palette (cube and grey ramp, 16-255).
int nearest_palette256(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The nearest of the 16 standard colours (0-15).
int nearest_palette16(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// What ncurses' wget_wch returned (`status` OK or KEY_CODE_YES), as an event.
// Control+letter arrives as the letter with Control held.
TerminalEvent decode_input(int status, std::uint32_t value);

}  // namespace vantor
