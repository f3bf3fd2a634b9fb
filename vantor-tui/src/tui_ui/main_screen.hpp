#pragma once
// The parts of the interface's main screen: the system bar, the search and
// filter bar, the model table, the status bar, and the overlays of the popup
// modes (the six checkbox popups and the download picker). frame.hpp puts
// them together; each reads the state and the theme and changes nothing.
//
// Each part keeps its full layout wherever the terminal is wide enough for it
// whole. Narrower, nothing is cut unseen: the system bar takes shorter forms
// and more lines, the table leaves out whole columns (see table_columns.hpp)
// and shortens names where they do not tell rows apart, the filter boxes
// shrink to their contents and then go before the search box does, and the
// key hints keep whole items, the keys to leave and to get help first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/system_profile.hpp"
#include "themes/theme.hpp"
#include "tui_app/tui_app.hpp"
#include "tui_ui/cell_buffer.hpp"
#include "tui_ui/widgets.hpp"

namespace vantor {

// The GPU span of the system bar: "GPU: {text}", "+{n} more" when the
// machine has more than one group, "GPU: none ({backend})" without one.
// `compact` gives cards of one kind their total only ("x2 (48 GB, CUDA)").
std::string gpu_summary(const SystemProfile& system, bool compact = false);

// A model name ("owner/name") in `width` cells, keeping what tells names
// apart: whole when it fits; else the owner shortened ("meta-…/CodeLlama-13b-hf"),
// then left out; and a name still too long keeps its start and, longer, its
// end ("Nous-He…ixtral-8x7B-DPO"), where the variants differ.
std::string model_name_in_width(std::string_view name, int width);

// The system bar as one line, every value in full.
Line system_bar_line(const TuiApp& app, const ThemeColors& c);

// The most lines the system bar grows to on a narrow screen.
inline constexpr std::size_t kMaxSystemBarLines = 3;

// The system bar's lines for `width` cells: the full line where it fits; else its values whole,
// shortened and on as few lines as they need.
std::vector<Line> system_bar_lines(const TuiApp& app, const ThemeColors& c, int width);

// The install cell of the model whose transfer runs: a spinner frame that
// advances every third poll, and a three-character bar once the percentage is known.
std::string transfer_cell_text(std::uint64_t tick, std::optional<double> progress);

// Estimated speed as the table shows it: one decimal below 100, none from 100 up.
std::string table_tps_text(double tps);
// The speed cell of a model measured here: the estimate, "◆" and the
// measured speed, each in at most three characters ("38 ◆42", "9.5 ◆12");
// "◇" where the measurement was of another quantization than the estimate.
std::string table_measured_text(double estimated, double measured, bool same_quant = true);

// Year and month of a release date ("2024-06"), "—" when absent or too short.
std::string table_date_text(const std::optional<std::string>& release_date);

// Table rows shown in a table area `area_height` rows high (borders and header included).
std::size_t table_visible_rows(int area_height);

// Width the columns of a table `area_width` cells wide share (inside the
// borders, after the highlight symbol).
int table_columns_width(int area_width);

// Header label of a table column: 0 is the marker column (no label), 1 "安装"
// up to 13 "用途".
std::string_view table_column_label(std::size_t column);

// The table's title: " 模型 ({shown}/{total}) ", followed by the filters that
// have no box of their own while they are in force.
// `boxes_shown`: how many of the filter bar's seven indicator boxes a narrow
// bar kept; the filters of those it left out say here what they hide.
std::string table_title(const TuiApp& app, std::size_t boxes_shown = 7);

// How many of the seven indicator boxes a filter bar `width` cells wide shows
// beside a search box with room for its text.
std::size_t filter_boxes_shown(const TuiApp& app, int width);

// The mode badge of the status bar ("常规", "搜索" ...; "帮助" while the help is open).
std::string_view mode_badge(const TuiApp& app);
// The badge of the input mode itself, whether or not the help is open.
std::string_view mode_name(const TuiApp& app);

// The help text beside the badge as specified, placeholders filled in.
std::string mode_help(const TuiApp& app);

// The help text for a status bar `width` cells wide, in whole items: all of
// it with the help key after it when badge and text fit, else the keys
// to leave and to get help first and as many others as fit.
std::string mode_help_for_width(const TuiApp& app, int width);

void draw_system_bar(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c);

// Draws the search box and the seven indicator boxes; returns where the
// terminal cursor goes while the search box is being typed into.
std::optional<Position> draw_filter_bar(CellBuffer& buf, const Rect& area, const TuiApp& app,
                                        const ThemeColors& c);

// What an empty table says instead of rows: that the search found nothing
// (and whether other filters narrow it too), or that the filters leave nothing.
std::string empty_table_text(const TuiApp& app);

void draw_model_table(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c);

void draw_status_bar(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c);

// The checkbox popup of `popup`, centred on `screen`.
void draw_checkbox_popup(CellBuffer& buf, const Rect& screen, const TuiApp& app,
                         const ThemeColors& c, Popup popup);

// The download picker, centred on `screen`.
void draw_download_picker(CellBuffer& buf, const Rect& screen, const TuiApp& app,
                          const ThemeColors& c);

}  // namespace vantor
