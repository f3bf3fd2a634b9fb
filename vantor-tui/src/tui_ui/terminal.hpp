#pragma once
// The terminal as the interface's run loop sees it: a size, a way to show a
// frame, and a stream of input events with a time-out. The tty backend
// implements it for real terminals; tests implement it with scripted events
// and captured frames, so the loop runs headless.

#include <chrono>
#include <optional>
#include <variant>

#include "tui_app/key_event.hpp"
#include "tui_ui/cell_buffer.hpp"
#include "util/result.hpp"

namespace vantor {

struct TerminalSize {
  int width = 0;
  int height = 0;
  bool operator==(const TerminalSize&) const = default;
};

// The terminal changed size; the next frame is drawn at the new size.
struct ResizeEvent {};
// Input the interface does not use (mouse, paste, focus); read and dropped.
struct OtherEvent {};

using TerminalEvent = std::variant<KeyEvent, ResizeEvent, OtherEvent>;

class Terminal {
 public:
  virtual ~Terminal() = default;

  // The current size in cells.
  virtual TerminalSize size() = 0;

  // Shows `frame` (drawn at size()) and the cursor at `cursor`, or hides the
  // cursor. Only cells that differ from what is on screen are written.
  virtual Result<void> draw(const CellBuffer& frame, std::optional<Position> cursor) = 0;

  // Waits up to `timeout` for one input event; nothing when none arrived. An
  // error means the input cannot be read any more.
  virtual Result<std::optional<TerminalEvent>> wait_event(std::chrono::milliseconds timeout) = 0;
};

}  // namespace vantor
