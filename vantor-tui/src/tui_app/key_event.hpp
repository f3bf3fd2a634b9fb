#pragma once
// One keyboard event as the interface state understands it. A terminal
// backend decodes its input into these and hands them to handle_key(); tests
// build them directly. Nothing here knows about any terminal library.

#include <cstdint>

namespace vantor {

enum class KeyCode : std::uint8_t {
  Char,  // a character; the code point is in KeyEvent::ch (Space is ' ')
  Enter,
  Esc,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Tab,
  BackTab,
  F,     // a function key; its number is in KeyEvent::f_number
  Other  // anything else the backend can tell apart; never handled
};

struct KeyModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool operator==(const KeyModifiers&) const = default;
};

// Only presses are handled; terminals that report releases and repeats send those too.
enum class KeyEventKind : std::uint8_t { Press, Release, Repeat };

struct KeyEvent {
  KeyCode code = KeyCode::Other;
  char32_t ch = 0;            // KeyCode::Char only; a shifted letter arrives upper-case
  std::uint8_t f_number = 0;  // KeyCode::F only
  KeyModifiers modifiers;
  KeyEventKind kind = KeyEventKind::Press;
  bool operator==(const KeyEvent&) const = default;
};

// A press of a character key.
constexpr KeyEvent key_char(char32_t c, KeyModifiers modifiers = {}) {
  KeyEvent e;
  e.code = KeyCode::Char;
  e.ch = c;
  e.modifiers = modifiers;
  return e;
}

// A press of a character key with Control held.
constexpr KeyEvent key_ctrl(char32_t c) {
  KeyModifiers m;
  m.control = true;
  return key_char(c, m);
}

// A press of a non-character key.
constexpr KeyEvent key_press(KeyCode code, KeyModifiers modifiers = {}) {
  KeyEvent e;
  e.code = code;
  e.modifiers = modifiers;
  return e;
}

}  // namespace vantor
