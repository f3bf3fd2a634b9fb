// Every key of every input mode. One handler per mode; keys a handler does not
// list do nothing. Of the modifiers only Control is looked at, and only with
// "u" and "d": Control with any other character is the plain character.

#include "themes/theme_file.hpp"
#include "tui_app/text_edit.hpp"
#include "tui_app/tui_app.hpp"

namespace vantor {
namespace {

constexpr std::size_t kPageRows = 10;
constexpr std::size_t kHalfPageRows = 5;

bool control_sensitive(char32_t c) { return c == U'u' || c == U'd'; }

// The plain character `c` (Control counts only with "u" and "d").
bool is(const KeyEvent& key, char32_t c) {
  return key.code == KeyCode::Char && key.ch == c &&
         !(key.modifiers.control && control_sensitive(c));
}

// Control+"u" or Control+"d".
bool is_ctrl(const KeyEvent& key, char32_t c) {
  return key.code == KeyCode::Char && key.ch == c && key.modifiers.control;
}

bool is(const KeyEvent& key, KeyCode code) { return key.code == code; }

// A character to type: anything but Control+"u" and Control+"d".
bool is_typed_char(const KeyEvent& key) {
  return key.code == KeyCode::Char && !(key.modifiers.control && control_sensitive(key.ch));
}

// ---- Common movement; each ends by checking availability around the cursor.

void move_to(TuiApp& app, std::size_t row) {
  app.selected = row;
  check_availability(app);
}

void move_down(TuiApp& app, std::size_t n) {
  std::size_t count = app.filtered.size();
  move_to(app, count == 0 ? 0 : std::min(app.selected + n, count - 1));
}

void move_up(TuiApp& app, std::size_t n) { move_to(app, app.selected > n ? app.selected - n : 0); }

void move_bottom(TuiApp& app) { move_to(app, app.filtered.empty() ? 0 : app.filtered.size() - 1); }

bool handle_line_movement(TuiApp& app, const KeyEvent& key) {
  if (is(key, KeyCode::Down) || is(key, U'j')) {
    move_down(app, 1);
  } else if (is(key, KeyCode::Up) || is(key, U'k')) {
    move_up(app, 1);
  } else {
    return false;
  }
  return true;
}

// Down/Up, j/k, Home/g, End/G, PageUp/PageDown, Ctrl+u/Ctrl+d.
bool handle_list_movement(TuiApp& app, const KeyEvent& key) {
  if (handle_line_movement(app, key)) return true;
  if (is(key, KeyCode::Home) || is(key, U'g')) {
    move_to(app, 0);
  } else if (is(key, KeyCode::End) || is(key, U'G')) {
    move_bottom(app);
  } else if (is(key, KeyCode::PageUp)) {
    move_up(app, kPageRows);
  } else if (is(key, KeyCode::PageDown)) {
    move_down(app, kPageRows);
  } else if (is_ctrl(key, U'u')) {
    move_up(app, kHalfPageRows);
  } else if (is_ctrl(key, U'd')) {
    move_down(app, kHalfPageRows);
  } else {
    return false;
  }
  return true;
}

// ---- Filters and sorting shared by Normal and ColumnSelect.

void step_fit_filter(TuiApp& app) {
  switch (app.fit_filter) {
    case FitFilter::All:
      app.fit_filter = FitFilter::Runnable;
      break;
    case FitFilter::Runnable:
      app.fit_filter = FitFilter::Perfect;
      break;
    case FitFilter::Perfect:
      app.fit_filter = FitFilter::Good;
      break;
    case FitFilter::Good:
      app.fit_filter = FitFilter::Marginal;
      break;
    case FitFilter::Marginal:
      app.fit_filter = FitFilter::TooTight;
      break;
    case FitFilter::TooTight:
      app.fit_filter = FitFilter::All;
      break;
  }
  apply_filters(app);
}

void step_availability_filter(TuiApp& app) {
  switch (app.availability_filter) {
    case AvailabilityFilter::All:
      app.availability_filter = AvailabilityFilter::HasGguf;
      break;
    case AvailabilityFilter::HasGguf:
      app.availability_filter = AvailabilityFilter::Installed;
      break;
    case AvailabilityFilter::Installed:
      app.availability_filter = AvailabilityFilter::All;
      break;
  }
  apply_filters(app);
}

SortColumn next_sort_column(SortColumn c) {
  switch (c) {
    case SortColumn::Score:
      return SortColumn::Tps;
    case SortColumn::Tps:
      return SortColumn::Params;
    case SortColumn::Params:
      return SortColumn::Mem;
    case SortColumn::Mem:
      return SortColumn::Ctx;
    case SortColumn::Ctx:
      return SortColumn::Date;
    case SortColumn::Date:
      return SortColumn::Use;
    case SortColumn::Use:
      return SortColumn::Score;
  }
  return SortColumn::Score;
}

// Choosing the column already sorted by reverses it.
void sort_by(TuiApp& app, SortColumn column) {
  if (app.sort_column == column) {
    app.sort_reverse = !app.sort_reverse;
  } else {
    app.sort_column = column;
    app.sort_reverse = false;
  }
  resort(app);
}

bool any_runtime(const TuiApp& app) {
  return app.ollama_available || app.mlx_available || app.llamacpp_available;
}

// ---- Normal.

void go_back(TuiApp& app) {
  if (app.show_multi_compare) {
    app.show_multi_compare = false;
    app.compare_rows.clear();
  } else if (app.show_detail) {
    app.show_detail = false;
  } else if (app.show_compare) {
    app.show_compare = false;
  } else {
    app.should_quit = true;
  }
}

void handle_normal(TuiApp& app, const KeyEvent& key) {
  if (handle_list_movement(app, key)) return;
  if (is(key, KeyCode::Enter)) {
    app.show_detail = !app.show_detail;
    app.show_plan = false;
    app.show_compare = false;
    return;
  }
  if (is(key, KeyCode::Left) || is(key, U'h')) {
    if (app.show_multi_compare && app.compare_scroll > 0) --app.compare_scroll;
    return;
  }
  if (is(key, KeyCode::Right) || is(key, U'l')) {
    if (app.show_multi_compare && app.compare_scroll + 1 < app.compare_rows.size())
      ++app.compare_scroll;
    return;
  }
  if (is(key, KeyCode::Esc) || is(key, U'q')) return go_back(app);
  if (key.code != KeyCode::Char) return;
  switch (is_typed_char(key) ? key.ch : 0) {
    case U'/':
      app.mode = InputMode::Search;
      return;
    case U'P':
      app.mode = InputMode::ProviderPopup;
      return;
    case U'U':
      app.mode = InputMode::UseCasePopup;
      return;
    case U'C':
      app.mode = InputMode::CapabilityPopup;
      return;
    case U'V':
      app.mode = InputMode::ColumnSelect;
      return;
    case U'v':
      app.visual_anchor = app.selected;
      app.mode = InputMode::Visual;
      return;
    case U'f':
      return step_fit_filter(app);
    case U'a':
      return step_availability_filter(app);
    case U's':
      app.sort_column = next_sort_column(app.sort_column);
      app.sort_reverse = false;
      return resort(app);
    case U'i':
      if (!any_runtime(app)) return;
      app.installed_first = !app.installed_first;
      return resort(app);
    case U'r':
      if (any_runtime(app)) refresh_installed(app);
      return;
    case U'd':
      if (any_runtime(app) && !app.task) start_download(app);
      return;
    case U't':
      app.theme = theme_next(app.theme);
      save_theme(app.theme, app.theme_path);
      return;
    case U'm':
      return mark_selected(app);
    case U'x':
      return clear_mark(app);
    case U'c':
      return toggle_compare(app);
    case U'p':
      return open_plan(app);
    default:
      return;
  }
}

// ---- Visual.

void handle_visual(TuiApp& app, const KeyEvent& key) {
  if (handle_list_movement(app, key)) return;
  if (is(key, U'c')) return compare_visual_range(app);
  if (is(key, U'm')) return mark_selected(app);
  if (is(key, U'q') || is(key, U'v') || is(key, KeyCode::Esc)) {
    app.visual_anchor.reset();
    app.mode = InputMode::Normal;
  }
}

// ---- ColumnSelect.

void activate_column(TuiApp& app) {
  switch (app.column_cursor) {
    case 1:
      return step_availability_filter(app);
    case 2:
      app.mode = InputMode::Search;
      return;
    case 3:
      app.mode = InputMode::ProviderPopup;
      return;
    case 4:
      app.mode = InputMode::ParamsPopup;
      return;
    case 5:
      return sort_by(app, SortColumn::Score);
    case 6:
      return sort_by(app, SortColumn::Tps);
    case 7:
      app.mode = InputMode::QuantPopup;
      return;
    case 8:
      app.mode = InputMode::RunModePopup;
      return;
    case 9:
      return sort_by(app, SortColumn::Mem);
    case 10:
      return sort_by(app, SortColumn::Ctx);
    case 11:
      return sort_by(app, SortColumn::Date);
    case 12:
      return step_fit_filter(app);
    case 13:
      app.mode = InputMode::UseCasePopup;
      return;
    default:
      return;
  }
}

void handle_column_select(TuiApp& app, const KeyEvent& key) {
  if (is(key, KeyCode::Right) || is(key, U'l')) {
    if (app.column_cursor < kColumnCount) ++app.column_cursor;
    return;
  }
  if (is(key, KeyCode::Left) || is(key, U'h')) {
    if (app.column_cursor > 1) --app.column_cursor;
    return;
  }
  if (handle_line_movement(app, key)) return;
  if (is(key, KeyCode::Enter) || is(key, U' ')) return activate_column(app);
  if (is(key, U'q') || is(key, KeyCode::Esc)) app.mode = InputMode::Normal;
}

// ---- Search.

void handle_search(TuiApp& app, const KeyEvent& key) {
  if (is_ctrl(key, U'u')) {
    app.search_text.clear();
    app.search_cursor = 0;
    return apply_filters(app);
  }
  if (is_typed_char(key)) {
    if (insert_char(app.search_text, app.search_cursor, key.ch)) apply_filters(app);
    return;
  }
  if (is(key, KeyCode::Backspace)) {
    if (erase_before(app.search_text, app.search_cursor)) apply_filters(app);
    return;
  }
  if (is(key, KeyCode::Delete)) {
    if (erase_at(app.search_text, app.search_cursor)) apply_filters(app);
    return;
  }
  if (is(key, KeyCode::Down)) return move_down(app, 1);
  if (is(key, KeyCode::Up)) return move_up(app, 1);
  if (is(key, KeyCode::Enter) || is(key, KeyCode::Esc)) app.mode = InputMode::Normal;
}

// ---- PlanEdit.

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool plan_input_accepts(const TuiApp& app, char32_t c) {
  switch (app.plan_field) {
    case PlanField::Context:
      return is_ascii_digit(c);
    case PlanField::Quant:
      return is_ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
             c == U'-' || c == U'_';
    case PlanField::TargetTps:
      return is_ascii_digit(c) || (c == U'.' && app.plan_target_tps.find('.') == std::string::npos);
  }
  return false;
}

void select_plan_field(TuiApp& app, PlanField field) {
  app.plan_field = field;
  app.plan_cursor = active_plan_input(app).size();
}

void close_plan(TuiApp& app) {
  app.show_plan = false;
  app.plan_fit.reset();
  app.plan_result.reset();
  app.plan_error.reset();
  app.mode = InputMode::Normal;
}

void handle_plan_edit(TuiApp& app, const KeyEvent& key) {
  // These move or close, so they are never typed.
  if (is(key, KeyCode::Down) || is(key, KeyCode::Tab) || is(key, U'j')) {
    PlanField next = app.plan_field == PlanField::Context ? PlanField::Quant
                     : app.plan_field == PlanField::Quant ? PlanField::TargetTps
                                                          : PlanField::Context;
    return select_plan_field(app, next);
  }
  if (is(key, KeyCode::Up) || is(key, KeyCode::BackTab) || is(key, U'k')) {
    PlanField prev = app.plan_field == PlanField::Context     ? PlanField::TargetTps
                     : app.plan_field == PlanField::TargetTps ? PlanField::Quant
                                                              : PlanField::Context;
    return select_plan_field(app, prev);
  }
  if (is(key, U'q') || is(key, KeyCode::Esc)) return close_plan(app);

  std::string& input = active_plan_input(app);
  if (is_ctrl(key, U'u')) {
    input.clear();
    app.plan_cursor = 0;
    return compute_plan(app);
  }
  if (is_typed_char(key)) {
    if (!plan_input_accepts(app, key.ch) || app.plan_cursor > input.size()) return;
    input.insert(app.plan_cursor, 1, static_cast<char>(key.ch));
    ++app.plan_cursor;
    return compute_plan(app);
  }
  if (is(key, KeyCode::Backspace)) {
    if (app.plan_cursor == 0 || app.plan_cursor > input.size()) return;
    input.erase(--app.plan_cursor, 1);
    return compute_plan(app);
  }
  if (is(key, KeyCode::Delete)) {
    if (app.plan_cursor >= input.size()) return;
    input.erase(app.plan_cursor, 1);
    return compute_plan(app);
  }
  if (is(key, KeyCode::Left)) {
    if (app.plan_cursor > 0) --app.plan_cursor;
    return;
  }
  if (is(key, KeyCode::Right)) {
    if (app.plan_cursor < input.size()) ++app.plan_cursor;
  }
}

// ---- Checkbox popups.

std::vector<bool>& popup_boxes(TuiApp& app, Popup popup) {
  switch (popup) {
    case Popup::Provider:
      return app.provider_selected;
    case Popup::UseCase:
      return app.use_case_selected;
    case Popup::Capability:
      return app.capability_selected;
    case Popup::Quant:
      return app.quant_selected;
    case Popup::RunMode:
      return app.run_mode_selected;
    case Popup::Params:
      return app.param_bucket_selected;
  }
  return app.provider_selected;
}

// The key that opened a popup from Normal closes that popup too.
bool is_own_toggle_key(Popup popup, const KeyEvent& key) {
  return (popup == Popup::Provider && is(key, U'P')) ||
         (popup == Popup::UseCase && is(key, U'U')) ||
         (popup == Popup::Capability && is(key, U'C'));
}

void handle_popup(TuiApp& app, Popup popup, const KeyEvent& key) {
  std::vector<bool>& boxes = popup_boxes(app, popup);
  std::size_t& cursor = app.popup_cursor[static_cast<std::size_t>(popup)];
  if (is(key, KeyCode::Down) || is(key, U'j')) {
    if (cursor + 1 < boxes.size()) ++cursor;
    return;
  }
  if (is(key, KeyCode::Up) || is(key, U'k')) {
    if (cursor > 0) --cursor;
    return;
  }
  if (is(key, KeyCode::Enter) || is(key, U' ')) {
    if (cursor >= boxes.size()) return;
    boxes[cursor] = !boxes[cursor];
    return apply_filters(app);
  }
  if (is(key, U'a')) {
    bool all = std::all_of(boxes.begin(), boxes.end(), [](bool b) { return b; });
    boxes.assign(boxes.size(), !all);
    return apply_filters(app);
  }
  if (is(key, U'q') || is(key, KeyCode::Esc) || is_own_toggle_key(popup, key))
    app.mode = InputMode::Normal;
}

// ---- DownloadPicker.

void handle_download_picker(TuiApp& app, const KeyEvent& key) {
  if (is(key, KeyCode::Down) || is(key, U'j')) {
    if (app.download_choice + 1 < app.download_choices.size()) ++app.download_choice;
    return;
  }
  if (is(key, KeyCode::Up) || is(key, U'k')) {
    if (app.download_choice > 0) --app.download_choice;
    return;
  }
  if (is(key, KeyCode::Enter) || is(key, U' ')) return confirm_download(app);
  if (is(key, U'q') || is(key, KeyCode::Esc)) cancel_download(app);
}

}  // namespace

std::optional<Popup> popup_of(InputMode mode) {
  switch (mode) {
    case InputMode::ProviderPopup:
      return Popup::Provider;
    case InputMode::UseCasePopup:
      return Popup::UseCase;
    case InputMode::CapabilityPopup:
      return Popup::Capability;
    case InputMode::QuantPopup:
      return Popup::Quant;
    case InputMode::RunModePopup:
      return Popup::RunMode;
    case InputMode::ParamsPopup:
      return Popup::Params;
    default:
      return std::nullopt;
  }
}

void handle_key(TuiApp& app, const KeyEvent& key) {
  if (key.kind != KeyEventKind::Press) return;
  if (auto popup = popup_of(app.mode)) return handle_popup(app, *popup, key);
  switch (app.mode) {
    case InputMode::Normal:
      return handle_normal(app, key);
    case InputMode::Visual:
      return handle_visual(app, key);
    case InputMode::ColumnSelect:
      return handle_column_select(app, key);
    case InputMode::Search:
      return handle_search(app, key);
    case InputMode::PlanEdit:
      return handle_plan_edit(app, key);
    case InputMode::DownloadPicker:
      return handle_download_picker(app, key);
    default:
      return;
  }
}

}  // namespace vantor
