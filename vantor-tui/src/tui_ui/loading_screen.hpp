#pragma once
// The screen shown while the machine is probed and the interface state is
// built, before the first frame of the interface. It uses no theme: the state
// that holds the theme does not exist yet.

#include <string_view>

#include "tui_ui/cell_buffer.hpp"

namespace vantor {

// Draws the loading screen with `message` over the whole buffer.
void draw_loading(CellBuffer& buf, std::string_view message);

}  // namespace vantor
