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

// ---- What the key handlers ask of an event. Of the modifiers only Control
// is looked at, and only with "u" and "d": Control with any other character,
// and Alt with any key, is the plain key.

// Control+"u" and Control+"d" are keys of their own.
constexpr bool control_sensitive(char32_t c) { return c == U'u' || c == U'd'; }

// The plain character `c`.
constexpr bool is_char(const KeyEvent& key, char32_t c) {
  return key.code == KeyCode::Char && key.ch == c &&
         !(key.modifiers.control && control_sensitive(c));
}

// Control+`c` ("u" or "d").
constexpr bool is_ctrl_char(const KeyEvent& key, char32_t c) {
  return key.code == KeyCode::Char && key.ch == c && key.modifiers.control;
}

constexpr bool is_key(const KeyEvent& key, KeyCode code) { return key.code == code; }

// A character to type: anything but Control+"u" and Control+"d".
constexpr bool is_typed_char(const KeyEvent& key) {
  return key.code == KeyCode::Char && !(key.modifiers.control && control_sensitive(key.ch));
}

}  // namespace vantor
