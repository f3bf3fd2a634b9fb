#pragma once
// The views that take the place of the model table in the main area: the
// detail view of the model under the cursor, the two-model compare (the marked
// model against the one under the cursor), the multi-model compare of a range
// selection, and the plan view. Each reads the state and the theme only.

#include <optional>
#include <string>

#include "themes/theme.hpp"
#include "tui_app/tui_app.hpp"
#include "tui_ui/cell_buffer.hpp"
#include "tui_ui/widgets.hpp"

namespace vantor {

// Where a model is installed: "✓ Ollama  ✓ llama.cpp" and the like, empty when nowhere.
std::string install_state_text(const TuiApp& app, const CatalogModel& model);

// Draws the detail view from line `detail_scroll` on ("J"/"K").
void draw_detail_view(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c);

// How far the detail view in `area` can scroll: the lines of its taller panel
// that do not fit.
std::size_t detail_scroll_limit(const TuiApp& app, const Rect& area);

// A difference of the two-model compare: its text and whether it is an improvement.
struct Difference {
  std::string text;  // " ({d:+.1}) ↑" and the like
  bool better = true;
};

// Differences, other minus base. Higher is better except for utilization.
Difference score_difference(double base, double other);
Difference tps_difference(double base, double other);
Difference utilization_difference(double base, double other);
Difference params_difference(double base_b, double other_b);
Difference context_difference(std::uint32_t base, std::uint32_t other);

void draw_compare_view(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c);

// Model columns the multi-model compare shows side by side in `width` cells.
std::size_t compare_columns_per_page(int width);

void draw_multi_compare_view(CellBuffer& buf, const Rect& area, const TuiApp& app,
                             const ThemeColors& c);

// Draws the plan view; returns where the terminal cursor goes while an input is edited.
std::optional<Position> draw_plan_view(CellBuffer& buf, const Rect& area, const TuiApp& app,
                                       const ThemeColors& c);

}  // namespace vantor
