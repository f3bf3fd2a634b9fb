/*
 * Checks the two parts of the backend that need no terminal: decoding input values into events and
 * mapping colours to terminal numbers. Both tests run a table of cases through a single function,
 * so a new case is one more row. Nothing here starts ncurses; its header supplies just the key
 * codes and status values.
 */
#include "tui_ui/ncurses_terminal.hpp"

#define NCURSES_WIDECHAR 1
#include <gtest/gtest.h>
#include <ncursesw/curses.h>

namespace vantor {
namespace {

// Covers both status kinds. Control letters count from 1, so 21 is 'a' + 20 = 'u', while 8, 9, 10
// and 13 must come out as named keys.
TEST(DecodeInput, KeysAsTheStateKnowsThem) {
  struct Case {
    int status;
    std::uint32_t value;
    TerminalEvent event;
  };
  KeyEvent f5 = key_press(KeyCode::F);
  // key_press() takes no function key number, so the expected event gets it here, as
  // decode_input() does with KEY_F(5) - KEY_F(0).
  f5.f_number = 5;
  const Case cases[] = {
      {OK, 'j', key_char(U'j')},
      {OK, 'G', key_char(U'G')},
      {OK, U'编', key_char(U'编')},
      {OK, 27, key_press(KeyCode::Esc)},
      {OK, '\r', key_press(KeyCode::Enter)},
      {OK, '\n', key_press(KeyCode::Enter)},
      {OK, '\t', key_press(KeyCode::Tab)},
      {OK, 127, key_press(KeyCode::Backspace)},
      {OK, 8, key_press(KeyCode::Backspace)},
      {OK, 21, key_ctrl(U'u')},
      {OK, 4, key_ctrl(U'd')},
      {OK, 3, key_ctrl(U'c')},  // raw mode: Control+C is a key, not a signal
      {OK, 0, OtherEvent{}},
      {OK, 0xD800, OtherEvent{}},
      {KEY_CODE_YES, KEY_UP, key_press(KeyCode::Up)},
      {KEY_CODE_YES, KEY_DOWN, key_press(KeyCode::Down)},
      {KEY_CODE_YES, KEY_LEFT, key_press(KeyCode::Left)},
      {KEY_CODE_YES, KEY_RIGHT, key_press(KeyCode::Right)},
      {KEY_CODE_YES, KEY_HOME, key_press(KeyCode::Home)},
      {KEY_CODE_YES, KEY_END, key_press(KeyCode::End)},
      {KEY_CODE_YES, KEY_PPAGE, key_press(KeyCode::PageUp)},
      {KEY_CODE_YES, KEY_NPAGE, key_press(KeyCode::PageDown)},
      {KEY_CODE_YES, KEY_BTAB, key_press(KeyCode::BackTab)},
      {KEY_CODE_YES, KEY_DC, key_press(KeyCode::Delete)},
      {KEY_CODE_YES, KEY_BACKSPACE, key_press(KeyCode::Backspace)},
      {KEY_CODE_YES, KEY_ENTER, key_press(KeyCode::Enter)},
      {KEY_CODE_YES, KEY_F(5), f5},
      {KEY_CODE_YES, KEY_RESIZE, ResizeEvent{}},
      {KEY_CODE_YES, KEY_MOUSE, OtherEvent{}},
  };
  for (const auto& c : cases) {
    TerminalEvent got = decode_input(c.status, c.value);
    // Must be an ASSERT: with a different alternative in the variant, std::get below would throw.
    ASSERT_EQ(got.index(), c.event.index()) << c.status << " " << c.value;
    // Key events are compared in full; for resize and other events the matching alternative is the
    // whole check.
    if (auto* key = std::get_if<KeyEvent>(&c.event)) {
      EXPECT_EQ(std::get<KeyEvent>(got), *key) << c.status << " " << c.value;
    }
  }
}

// Expected cube entries follow 16 + 36r + 6g + b: 5f87af has levels 1, 2 and 3, giving 16 + 36 +
// 12 + 3 = 67. White on a direct-colour terminal becomes RGB since its index, 15, is above 7,
// while Cyan keeps slot 6.
TEST(TerminalColors, NamedColoursArePaletteSlotsAndRgbTheNearestEntry) {
  struct Case {
    UiColor color;
    ColorDepth depth;
    int number;
  };
  const Case cases[] = {
      {NamedColor::Reset, ColorDepth::Palette256, -1},
      {NamedColor::Reset, ColorDepth::Direct, -1},
      {NamedColor::Black, ColorDepth::Palette256, 0},
      {NamedColor::Gray, ColorDepth::Sixteen, 7},
      {NamedColor::DarkGray, ColorDepth::Palette256, 8},
      {NamedColor::LightBlue, ColorDepth::Sixteen, 12},
      {NamedColor::White, ColorDepth::Palette256, 15},
      {NamedColor::LightRed, ColorDepth::Eight, 1},  // the bright half folds onto the base colours
      {NamedColor::Cyan, ColorDepth::Direct, 6},
      {NamedColor::White, ColorDepth::Direct, 0xffffff},
      {UiColor::hex(0x282a36), ColorDepth::Direct, 0x282a36},
      {UiColor::hex(0x000000), ColorDepth::Palette256, 16},
      {UiColor::hex(0xffffff), ColorDepth::Palette256, 231},
      {UiColor::hex(0xff0000), ColorDepth::Palette256, 196},
      {UiColor::hex(0x5f87af), ColorDepth::Palette256, 67},   // exactly a cube entry
      {UiColor::hex(0x808080), ColorDepth::Palette256, 244},  // a grey: the ramp is closer
      {UiColor::hex(0x282a36), ColorDepth::Palette256, 236},  // Dracula's background
      {UiColor::hex(0xff5555), ColorDepth::Sixteen, 9},
      {UiColor::hex(0x002b36), ColorDepth::Sixteen, 0},
  };
  // The message prints depth and channels because a failing row has no name of its own.
  for (const auto& c : cases)
    EXPECT_EQ(terminal_color_number(c.color, c.depth), c.number)
        << static_cast<int>(c.depth) << " rgb=" << c.color.is_rgb << " " << int(c.color.r) << ","
        << int(c.color.g) << "," << int(c.color.b);
}

}  // namespace
}  // namespace vantor
