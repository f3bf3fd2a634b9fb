#pragma once
// Turns the bytes a terminal sends into key events. Terminals disagree on the
// sequences of the same key (Home is ESC [ 1 ~ in tmux, screen, PuTTY and the
// Linux console, ESC [ 7 ~ in rxvt, ESC [ H or ESC O H in xterm), and the
// terminal description often names only one of them, so the decoder knows
// the sequences of all of them, whatever TERM says, plus the terminal
// description's own key strings. Whatever it does not know is read whole (to
// the end of the control sequence) and becomes one unknown key: never an Esc
// followed by loose characters. Esc then a key within the escape delay is
// that key with Alt held; a run of three or more Escs is no key at all.
// However the bytes are cut into reads, the decoder never holds more than one
// unfinished sequence's worth of them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui_ui/terminal.hpp"

namespace vantor {

class KeyDecoder {
 public:
  // `extra`: sequences of the terminal description, tried before the built-in ones.
  explicit KeyDecoder(std::vector<std::pair<std::string, KeyEvent>> extra = {});

  // Bytes as they arrived from the terminal.
  void feed(std::string_view bytes);

  // The next complete event, if the bytes held one. `idle` says that no more
  // bytes came within the escape delay: a lone Esc, and a sequence cut short,
  // are then complete. Without it they wait for more bytes.
  std::optional<TerminalEvent> next(bool idle);

  // Bytes of an event not yet complete.
  bool has_pending() const { return !buffer_.empty(); }
  // How many (for tests and fuzzing: the bound on what the decoder holds).
  std::size_t pending_bytes() const { return buffer_.size(); }

 private:
  std::string buffer_;
  // The bytes continue a run of Escs already reported, until a byte that is
  // no Esc or a pause with nothing held.
  bool in_esc_run_ = false;
  std::vector<std::pair<std::string, KeyEvent>> extra_;
};

// One complete event decoded from the start of `bytes`, and how many bytes it
// took; 0 bytes when `bytes` is the beginning of a longer sequence (and
// `idle` is false). Pure; KeyDecoder keeps the bytes between calls.
// `within_esc_run`: the bytes continue a run of Escs reported already.
struct Decoded {
  std::optional<TerminalEvent> event;
  std::size_t length = 0;
};
Decoded decode_key(std::string_view bytes, bool idle,
                   const std::vector<std::pair<std::string, KeyEvent>>& extra = {},
                   bool within_esc_run = false);

}  // namespace vantor
