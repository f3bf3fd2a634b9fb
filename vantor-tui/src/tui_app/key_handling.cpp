// Every key of every input mode. One handler per mode; keys a handler does not
// list do nothing. Of the modifiers only Control is looked at, and only with
// "u" and "d": Control with any other character, and Alt with any key, is the
// plain key.

#include <algorithm>

#include "themes/theme_file.hpp"
#include "tui_app/text_edit.hpp"
#include "tui_app/tui_app.hpp"

namespace vantor {
namespace {

constexpr std::size_t kPageRows = 10;
constexpr std::size_t kHalfPageRows = 5;
constexpr std::size_t kHelpPageLines = 10;

bool is(const KeyEvent& key, char32_t c) { return is_char(key, c); }
bool is(const KeyEvent& key, KeyCode code) { return is_key(key, code); }

// ---- Common movement; each ends by checking availability around the cursor.

void move_to(TuiApp& app, std::size_t row) {
  if (row != app.selected) app.detail_scroll = 0;  // another model's details start at the top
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
  } else if (is_ctrl_char(key, U'u')) {
    move_up(app, kHalfPageRows);
  } else if (is_ctrl_char(key, U'd')) {
    move_down(app, kHalfPageRows);
  } else {
    return false;
  }
  return true;
}

// ---- Filters and sorting shared by Normal and ColumnSelect.

void step_fit_filter(TuiApp& app) {
  FitFilter& f = app.filters.fit;
  switch (f) {
    case FitFilter::All:
      f = FitFilter::Runnable;
      break;
    case FitFilter::Runnable:
      f = FitFilter::Perfect;
      break;
    case FitFilter::Perfect:
      f = FitFilter::Good;
      break;
    case FitFilter::Good:
      f = FitFilter::Marginal;
      break;
    case FitFilter::Marginal:
      f = FitFilter::TooTight;
      break;
    case FitFilter::TooTight:
      f = FitFilter::All;
      break;
  }
  apply_filters(app);
}

void step_availability_filter(TuiApp& app) {
  AvailabilityFilter& f = app.filters.availability;
  switch (f) {
    case AvailabilityFilter::All:
      f = AvailabilityFilter::HasGguf;
      break;
    case AvailabilityFilter::HasGguf:
      f = AvailabilityFilter::Installed;
      break;
    case AvailabilityFilter::Installed:
      f = AvailabilityFilter::All;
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

// ---- Normal.

void go_back(TuiApp& app) {
  switch (app.view) {
    case View::MultiCompare:
      app.compare_rows.clear();
      app.view = View::Table;
      return;
    case View::Detail:
    case View::Compare:
    case View::Plan:
      app.view = View::Table;
      return;
    case View::Table:
      app.should_quit = true;
      return;
  }
}

void toggle_detail(TuiApp& app) {
  app.view = app.view == View::Detail ? View::Table : View::Detail;
  app.detail_scroll = 0;
}

void refresh_key(TuiApp& app) {
  if (app.background.refreshing) {
    app.status_message = "Still refreshing installed models...";
    return;
  }
  app.status_message = "Refreshing installed models...";
  app.background.refresh_announced = true;
  refresh_installed(app);
}

void handle_normal(TuiApp& app, const KeyEvent& key) {
  if (handle_list_movement(app, key)) return;
  const bool multi = app.view == View::MultiCompare;
  if (is(key, KeyCode::Enter)) {
    // The multi-model compare covers the table: nothing to toggle beneath it.
    if (!multi) toggle_detail(app);
    return;
  }
  if (is(key, KeyCode::Left) || is(key, U'h')) {
    if (multi && app.compare_scroll > 0) --app.compare_scroll;
    return;
  }
  if (is(key, KeyCode::Right) || is(key, U'l')) {
    if (multi && app.compare_scroll + 1 < app.compare_rows.size()) ++app.compare_scroll;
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
      if (!app.runtimes.any()) return;
      app.installed_first = !app.installed_first;
      return resort(app);
    case U'r':
      if (app.runtimes.any()) refresh_key(app);
      return;
    case U'd':
      if (app.runtimes.any() && !app.transfer.task) start_download(app);
      return;
    case U't':
      app.theme = theme_next(app.theme);
      save_theme(app.theme, app.theme_path);
      return;
    case U'b':
      return toggle_calibration(app);
    case U'm':
      return mark_selected(app);
    case U'x':
      return clear_mark(app);
    case U'c':
      if (!multi) toggle_compare(app);
      return;
    case U'p':
      return open_plan(app);
    case U'J':
      if (app.view == View::Detail && app.detail_scroll < app.viewport.detail_scroll_max)
        ++app.detail_scroll;
      return;
    case U'K':
      if (app.view == View::Detail && app.detail_scroll > 0) --app.detail_scroll;
      return;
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
  if (app.column_cursor == 0 || app.column_cursor > kColumnCount) return;
  const TableColumn& column = kTableColumns[app.column_cursor];
  switch (column.action) {
    case ColumnAction::None:
      return;
    case ColumnAction::StepAvailability:
      return step_availability_filter(app);
    case ColumnAction::StepFit:
      return step_fit_filter(app);
    case ColumnAction::Sort:
      if (column.sort) sort_by(app, *column.sort);
      return;
    case ColumnAction::Search:
      app.mode = InputMode::Search;
      return;
    case ColumnAction::ProviderPopup:
      app.mode = InputMode::ProviderPopup;
      return;
    case ColumnAction::ParamsPopup:
      app.mode = InputMode::ParamsPopup;
      return;
    case ColumnAction::QuantPopup:
      app.mode = InputMode::QuantPopup;
      return;
    case ColumnAction::RunModePopup:
      app.mode = InputMode::RunModePopup;
      return;
    case ColumnAction::UseCasePopup:
      app.mode = InputMode::UseCasePopup;
      return;
  }
}

// The column cursor moves over the columns the table shows; a narrow table
// has left some out.
void move_column_cursor(TuiApp& app, int step) {
  const ColumnLayout layout = layout_table_columns(app.viewport.table_width);
  std::size_t c = app.column_cursor;
  for (;;) {
    if (step > 0 ? c >= kColumnCount : c <= 1) return;
    c = step > 0 ? c + 1 : c - 1;
    if (layout.shows(c)) break;
  }
  app.column_cursor = c;
}

void handle_column_select(TuiApp& app, const KeyEvent& key) {
  if (is(key, KeyCode::Right) || is(key, U'l')) return move_column_cursor(app, 1);
  if (is(key, KeyCode::Left) || is(key, U'h')) return move_column_cursor(app, -1);
  if (handle_line_movement(app, key)) return;
  if (is(key, KeyCode::Enter) || is(key, U' ')) return activate_column(app);
  if (is(key, U'q') || is(key, KeyCode::Esc)) app.mode = InputMode::Normal;
}

// ---- Search.

void handle_search(TuiApp& app, const KeyEvent& key) {
  Filters& f = app.filters;
  if (is_ctrl_char(key, U'u')) {
    f.search_text.clear();
    f.search_cursor = 0;
    return apply_filters(app);
  }
  if (is_typed_char(key)) {
    if (insert_char(f.search_text, f.search_cursor, key.ch)) apply_filters(app);
    return;
  }
  if (is(key, KeyCode::Backspace)) {
    if (erase_before(f.search_text, f.search_cursor)) apply_filters(app);
    return;
  }
  if (is(key, KeyCode::Delete)) {
    if (erase_at(f.search_text, f.search_cursor)) apply_filters(app);
    return;
  }
  if (is(key, KeyCode::Down)) return move_down(app, 1);
  if (is(key, KeyCode::Up)) return move_up(app, 1);
  if (is(key, KeyCode::Enter) || is(key, KeyCode::Esc)) app.mode = InputMode::Normal;
}

// ---- PlanEdit.

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool plan_input_accepts(const TuiApp& app, char32_t c) {
  switch (app.plan.field) {
    case PlanField::Context:
      return is_ascii_digit(c);
    case PlanField::Quant:
      return is_ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
             c == U'-' || c == U'_';
    case PlanField::TargetTps:
      return is_ascii_digit(c) || (c == U'.' && app.plan.target_tps.find('.') == std::string::npos);
  }
  return false;
}

void select_plan_field(TuiApp& app, PlanField field) {
  app.plan.field = field;
  app.plan.cursor = active_plan_input(app).size();
}

void handle_plan_edit(TuiApp& app, const KeyEvent& key) {
  PlanState& plan = app.plan;
  // These move or close, so they are never typed.
  if (is(key, KeyCode::Down) || is(key, KeyCode::Tab) || is(key, U'j')) {
    PlanField next = plan.field == PlanField::Context ? PlanField::Quant
                     : plan.field == PlanField::Quant ? PlanField::TargetTps
                                                      : PlanField::Context;
    return select_plan_field(app, next);
  }
  if (is(key, KeyCode::Up) || is(key, KeyCode::BackTab) || is(key, U'k')) {
    PlanField prev = plan.field == PlanField::Context     ? PlanField::TargetTps
                     : plan.field == PlanField::TargetTps ? PlanField::Quant
                                                          : PlanField::Context;
    return select_plan_field(app, prev);
  }
  if (is(key, U'q') || is(key, KeyCode::Esc)) return close_plan(app);

  std::string& input = active_plan_input(app);
  if (is_ctrl_char(key, U'u')) {
    input.clear();
    plan.cursor = 0;
    return compute_plan(app);
  }
  if (is_typed_char(key)) {
    if (!plan_input_accepts(app, key.ch) || plan.cursor > input.size()) return;
    input.insert(plan.cursor, 1, static_cast<char>(key.ch));
    ++plan.cursor;
    return compute_plan(app);
  }
  if (is(key, KeyCode::Backspace)) {
    if (plan.cursor == 0 || plan.cursor > input.size()) return;
    input.erase(--plan.cursor, 1);
    return compute_plan(app);
  }
  if (is(key, KeyCode::Delete)) {
    if (plan.cursor >= input.size()) return;
    input.erase(plan.cursor, 1);
    return compute_plan(app);
  }
  if (is(key, KeyCode::Left)) {
    if (plan.cursor > 0) --plan.cursor;
    return;
  }
  if (is(key, KeyCode::Right)) {
    if (plan.cursor < input.size()) ++plan.cursor;
  }
}

// ---- Checkbox popups.

// The key that opened a popup from Normal closes that popup too.
bool is_own_toggle_key(Popup popup, const KeyEvent& key) {
  return (popup == Popup::Provider && is(key, U'P')) ||
         (popup == Popup::UseCase && is(key, U'U')) ||
         (popup == Popup::Capability && is(key, U'C'));
}

void handle_popup(TuiApp& app, Popup popup, const KeyEvent& key) {
  if (is_own_toggle_key(popup, key)) {
    app.mode = InputMode::Normal;
    return;
  }
  switch (checklist_of(app, popup).handle_key(key)) {
    case ChecklistOutcome::None:
      return;
    case ChecklistOutcome::Changed:
      return apply_filters(app);
    case ChecklistOutcome::Close:
      app.mode = InputMode::Normal;
      return;
  }
}

// ---- DownloadPicker.

void handle_download_picker(TuiApp& app, const KeyEvent& key) {
  DownloadPicker& p = app.picker;
  if (is(key, KeyCode::Down) || is(key, U'j')) {
    if (p.choice + 1 < p.choices.size()) ++p.choice;
    return;
  }
  if (is(key, KeyCode::Up) || is(key, U'k')) {
    if (p.choice > 0) --p.choice;
    return;
  }
  if (is(key, KeyCode::Enter) || is(key, U' ')) return confirm_download(app);
  if (is(key, U'q') || is(key, KeyCode::Esc)) cancel_download(app);
}

// ---- The help screen, over any mode; its keys come first while it is open.

void handle_help(TuiApp& app, const KeyEvent& key) {
  std::size_t& scroll = app.help_scroll;
  const std::size_t max = app.viewport.help_scroll_max;
  if (is(key, KeyCode::Down) || is(key, U'j')) {
    if (scroll < max) ++scroll;
  } else if (is(key, KeyCode::Up) || is(key, U'k')) {
    if (scroll > 0) --scroll;
  } else if (is(key, KeyCode::PageDown)) {
    scroll = std::min(scroll + kHelpPageLines, max);
  } else if (is(key, KeyCode::PageUp)) {
    scroll = scroll > kHelpPageLines ? scroll - kHelpPageLines : 0;
  } else if (is(key, U'?') || is(key, U'q') || is(key, KeyCode::Esc)) {
    app.help_open = false;
  }
}

// "?" is a character to type in the search box; everywhere else it opens the help.
bool opens_help(const TuiApp& app, const KeyEvent& key) {
  return app.mode != InputMode::Search && is(key, U'?');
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

const Checklist& checklist_of(const TuiApp& app, Popup popup) {
  const Filters& f = app.filters;
  switch (popup) {
    case Popup::Provider:
      return f.providers;
    case Popup::UseCase:
      return f.use_cases;
    case Popup::Capability:
      return f.capabilities;
    case Popup::Quant:
      return f.quants;
    case Popup::RunMode:
      return f.run_modes;
    case Popup::Params:
      return f.param_buckets;
  }
  return f.providers;
}

Checklist& checklist_of(TuiApp& app, Popup popup) {
  // The same list as the reading overload picks; only the access differs.
  return const_cast<Checklist&>(checklist_of(std::as_const(app), popup));
}

void handle_key(TuiApp& app, const KeyEvent& key) {
  if (key.kind != KeyEventKind::Press) return;
  if (app.help_open) return handle_help(app, key);
  if (opens_help(app, key)) {
    app.help_open = true;
    app.help_scroll = 0;
    return;
  }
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
