/*
 * Alternates drawing and input on the calling thread, with TuiApp as the state both sides share. A
 * pass draws first and stores the viewport, so the key handled next acts on what was on screen; a
 * failed draw or read ends the loop and goes back to the caller.
 */
#include "main/interface_loop.hpp"

#include "tui_ui/frame.hpp"
#include "tui_ui/loading_screen.hpp"

namespace vantor {

Result<void> handle_events(TuiApp& app, Terminal& terminal) {
  poll_background(app);
  auto event = terminal.wait_event(kInputTimeout);
  if (!event) return event.error();
  if (!*event) return {};
  if (const auto* key = std::get_if<KeyEvent>(&**event); key && key->kind == KeyEventKind::Press)
    handle_key(app, *key);
  return {};
}

Result<void> draw_state(TuiApp& app, Terminal& terminal) {
  const TerminalSize size = terminal.size();
  CellBuffer buffer(size.width, size.height);
  const std::optional<Position> cursor = draw_frame(buffer, app);
  // The keys that depend on the screen read what this frame showed.
  app.viewport = frame_viewport(app, size.width, size.height);
  return terminal.draw(buffer, cursor);
}

Result<void> draw_loading_screen(Terminal& terminal, std::string_view message) {
  const TerminalSize size = terminal.size();
  CellBuffer buffer(size.width, size.height);
  draw_loading(buffer, message);
  return terminal.draw(buffer, std::nullopt);
}

Result<void> run_interface_loop(TuiApp& app, Terminal& terminal,
                                const std::function<bool()>& stop) {
  // An empty `stop` is tested first, because calling an empty std::function throws.
  while (!(stop && stop())) {
    if (auto drawn = draw_state(app, terminal); !drawn) return drawn;
    if (auto handled = handle_events(app, terminal); !handled) return handled;
    // Checked right after the input, so quitting draws no further frame.
    if (app.should_quit) break;
  }
  return {};
}

}  // namespace vantor
