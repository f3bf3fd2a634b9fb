#pragma once
// The interface's event loop, where the state and the drawing meet: draw a
// frame, then one pass of background work and input, until the state says
// quit. It takes the terminal as an interface, so tests run it headless on
// scripted events and read the frames it drew.

#include <chrono>
#include <functional>

#include "tui_app/tui_app.hpp"
#include "tui_ui/terminal.hpp"

namespace vantor {

// How long one pass waits for input: the screen is redrawn at least this often,
// so background results and the spinner show up without a key press.
inline constexpr std::chrono::milliseconds kInputTimeout{50};

// One pass after a frame: poll the background channels, wait up to the input
// time-out for an event, hand a key press to the key handler. Other events
// (releases, repeats, mouse, resize) are dropped. Fails when input cannot be read.
Result<void> handle_events(TuiApp& app, Terminal& terminal);

// Draws the state at the terminal's size and records the frame's viewport in it.
Result<void> draw_state(TuiApp& app, Terminal& terminal);

// Draws the loading screen with `message`.
Result<void> draw_loading_screen(Terminal& terminal, std::string_view message);

// Draw, handle events, repeat, until `app.should_quit` is set or `stop`
// (checked once a pass) returns true.
Result<void> run_interface_loop(TuiApp& app, Terminal& terminal,
                                const std::function<bool()>& stop = {});

}  // namespace vantor
