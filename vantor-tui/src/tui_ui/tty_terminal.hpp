#pragma once
// The real terminal: raw mode, the alternate screen, mouse reporting, keys
// decoded by KeyDecoder, and output of only the cells that changed. The
// escape strings come from the terminal description (terminfo, through
// ncurses' terminfo library); the screen bookkeeping is ScreenWriter's.
// Colours: named colours are the terminal's palette (Reset is its default
// colour); RGB colours are sent as they are where the terminal has direct
// colour (its description says so, or COLORTERM is "truecolor" or "24bit"),
// else as the nearest entry of its 256- or 16-colour palette.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "themes/ui_color.hpp"
#include "tui_ui/terminal.hpp"

namespace vantor {

// How many colours a terminal can show; decides how RGB colours are sent.
enum class ColorDepth { None, Eight, Sixteen, Palette256, Direct };

// The depth of a terminal whose description gives `colors` (-1 when it has
// no colours) and the RGB flag, with COLORTERM's value.
ColorDepth color_depth(int colors, bool rgb_flag, std::optional<std::string_view> colorterm);

// A colour as the terminal is told it: its default, a palette entry, or RGB.
struct TerminalColor {
  enum class Kind { Default, Palette, Rgb };
  Kind kind = Kind::Default;
  int value = 0;  // palette index, or 0xRRGGBB
  bool operator==(const TerminalColor&) const = default;
};

// Named colours are palette slots (the bright half folds onto the base
// colours with eight colours); RGB is itself in Direct and the nearest
// palette entry otherwise.
TerminalColor terminal_color(UiColor color, ColorDepth depth);

// What a cell is drawn with: its colours as the terminal is told them, bold,
// and dim (the faint attribute).
struct TerminalPen {
  TerminalColor fg;
  TerminalColor bg;
  bool bold = false;
  bool dim = false;
  bool operator==(const TerminalPen&) const = default;
};

// The pen of a cell. The terminal's own background cannot be known and is
// most likely black, so with 8 or 16 colours a foreground that would come out
// black over it (dark grey folded onto black, a dark RGB colour's nearest
// entry) is bright black with 16 colours, and the default colour dimmed with
// 8, where bright black cannot be asked for. Over a background of its own a
// black foreground stays black (a badge's text).
TerminalPen terminal_pen(UiColor fg, UiColor bg, bool bold, ColorDepth depth, bool can_dim);

// `text` without the terminal description's padding ("$<5>", "$<2*/>"): delays
// for hardware terminals that a program writing to a pseudo-terminal does not
// need, and that would show as text when written as they are.
std::string without_padding(std::string_view text);

// The nearest entry of the xterm 256-colour palette (cube and grey ramp, 16-255).
int nearest_palette256(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The nearest of the 16 standard colours (0-15).
int nearest_palette16(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The escape strings the output is made of.
struct OutputCaps {
  std::string clear;                          // clears the screen, cursor home
  std::function<std::string(int, int)> move;  // to (column, row)
  std::string reset;                          // all attributes and colours off
  std::string bold;
  std::string dim;                             // empty: the terminal has no faint attribute
  std::function<std::string(int)> palette_fg;  // a palette entry as foreground
  std::function<std::string(int)> palette_bg;
  std::string show_cursor;
  std::string hide_cursor;
  bool wraps_at_last_cell = true;  // writing the bottom-right cell may scroll the screen
  ColorDepth depth = ColorDepth::None;
};

// What the terminal shows, and the bytes that change it into a new frame:
// only the cells that differ, with the least cursor moves and attribute
// changes. After a character that is not ASCII the cursor is placed again,
// since the terminal may count its width otherwise.
class ScreenWriter {
 public:
  explicit ScreenWriter(OutputCaps caps);

  // The bytes that turn the screen into `frame` with the cursor at `cursor`
  // (hidden when absent); empty when nothing changed.
  std::string update(const CellBuffer& frame, std::optional<Position> cursor);

  // The screen's content is unknown (a resize): the next update repaints it whole.
  void invalidate() { have_shown_ = false; }

 private:
  using Pen = TerminalPen;
  void put_pen(std::string& out, const Pen& pen);

  OutputCaps caps_;
  CellBuffer shown_;
  bool have_shown_ = false;
  std::optional<Pen> pen_;      // unknown after a repaint
  std::optional<Position> at_;  // where the terminal's cursor is, when known
  std::optional<bool> cursor_shown_;
  std::optional<Position> cursor_;
};

class TtyTerminal final : public Terminal {
 public:
  // Takes over the terminal on standard input and output. Fails (leaving the
  // terminal as it was) when they are not a terminal, its type is unknown, or
  // it cannot place the cursor (TERM=dumb and the like).
  static Result<std::unique_ptr<TtyTerminal>> open();

  ~TtyTerminal() override;  // restores the terminal if restore() was not called

  TerminalSize size() override;
  Result<void> draw(const CellBuffer& frame, std::optional<Position> cursor) override;
  Result<std::optional<TerminalEvent>> wait_event(std::chrono::milliseconds timeout) override;

  // Leaves raw mode and the alternate screen, switches mouse reporting off and
  // shows the cursor. Safe to call more than once.
  void restore();

  struct State;  // terminal modes, decoder, writer; defined with the backend

 private:
  explicit TtyTerminal(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vantor
