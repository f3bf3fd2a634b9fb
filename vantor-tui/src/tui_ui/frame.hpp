#pragma once
// The renderer: one complete frame of the interactive interface from the
// state, at the terminal's size. The run loop calls it once per pass and hands
// the buffer to the terminal backend, which writes the cells that changed and
// shows the cursor where the frame asks for one. After drawing, the loop
// reports the frame's viewport to the state (frame_viewport), so the keys
// that depend on the screen (scrolling, the column cursor, the rows whose
// availability is checked) know what was shown.

#include <optional>

#include "tui_app/tui_app.hpp"
#include "tui_ui/cell_buffer.hpp"

namespace vantor {

struct Frame {
  CellBuffer buffer;
  std::optional<Position> cursor;  // inside the buffer; absent: hide the cursor
};

// The four bands of a frame: system bar, filter bar, main area, status bar.
struct FrameBands {
  Rect system_bar;
  Rect filter_bar;
  Rect main;
  Rect status_bar;
};
// `system_bar_lines`: the lines the system bar needs on this screen.
FrameBands frame_bands(const Rect& screen, std::size_t system_bar_lines = 1);

// Draws the whole interface into `buf` (blank, at the terminal's size) and
// returns the cursor position to show, if any. Reads `app` only.
std::optional<Position> draw_frame(CellBuffer& buf, const TuiApp& app);

// draw_frame with `colors` in place of the app's theme. Used by tests, which
// give every role its own colour so a role mix-up shows.
std::optional<Position> draw_frame(CellBuffer& buf, const TuiApp& app, const ThemeColors& colors);

// A fresh frame of `width` x `height` cells.
Frame render_frame(const TuiApp& app, int width, int height);

// What a frame of `width` x `height` shows of the state: the table's rows and
// column width, and how far the detail view and the help can scroll.
Viewport frame_viewport(const TuiApp& app, int width, int height);

}  // namespace vantor
