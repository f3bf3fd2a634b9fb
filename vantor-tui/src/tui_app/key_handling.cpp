// Every key of every input mode: the key map (key_map.hpp) says what a key
// does in the current context, and one handler per context carries it out.
// Keys the map does not name in a context do nothing there.

#include <algorithm>
#include <array>

#include "themes/theme_file.hpp"
#include "tui_app/key_help.hpp"
#include "tui_app/text_edit.hpp"
#include "tui_app/tui_app.hpp"

namespace vantor {
namespace {

constexpr std::size_t kPageRows = 10;
constexpr std::size_t kHalfPageRows = 5;
constexpr std::size_t kHelpPageLines = 10;

// ---- Cycles through an order: the value after or before `v`, round the ends.

template <typename E, std::size_t N>
E next_in(const std::array<E, N>& order, E v, bool back = false) {
  std::size_t i = 0;
  while (i < N && order[i] != v) ++i;
  // A value missing from the order restarts the cycle at its first entry, so i never indexes past
  // the end.
  if (i == N) return order[0];
  // Adding N - 1 before the modulo steps back without the unsigned i dropping below zero: with six
  // entries, index 0 goes back to 5, and index 5 goes forward to 0.
  return order[back ? (i + N - 1) % N : (i + 1) % N];
}

// An enumeration whose declaration order is its cycle, `Last` its last value.
template <auto Last>
decltype(Last) next_declared(decltype(Last) v, bool back = false) {
  using E = decltype(Last);
  // This holds for enumerations numbered from 0 to Last without gaps, since the casts below turn
  // any number in that range into a value. A value declared after Last would be left out of the
  // cycle.
  const int count = static_cast<int>(Last) + 1;
  const int i = static_cast<int>(v);
  return static_cast<E>(back ? (i + count - 1) % count : (i + 1) % count);
}

// The "f" key's order: everything, what runs, then level by level.
constexpr std::array kFitFilterCycle = {FitFilter::All,  FitFilter::Runnable, FitFilter::Perfect,
                                        FitFilter::Good, FitFilter::Marginal, FitFilter::TooTight};

// ---- Common movement; each ends by checking availability around the cursor.

void move_to(TuiApp& app, std::size_t row) {
  if (row != app.selected) app.detail_scroll = 0;  // another model's details start at the top
  app.selected = row;
  check_availability(app);
}

void move_down(TuiApp& app, std::size_t n) {
  std::size_t count = app.filtered.size();
  // The empty case comes first because count - 1 would wrap round to a huge number. With 11 rows,
  // PageDown from row 5 gives min(15, 10), the last row.
  move_to(app, count == 0 ? 0 : std::min(app.selected + n, count - 1));
}

void move_up(TuiApp& app, std::size_t n) { move_to(app, app.selected > n ? app.selected - n : 0); }

void move_bottom(TuiApp& app) { move_to(app, app.filtered.empty() ? 0 : app.filtered.size() - 1); }

// The table's cursor; true when `action` moves it.
bool move_cursor(TuiApp& app, Action action) {
  // True means that the action was a movement, not that the row changed: MoveDown on the last row
  // still counts, so callers stop there. The comma operator runs the void call and then yields
  // true.
  switch (action) {
    case Action::MoveDown:
      return move_down(app, 1), true;
    case Action::MoveUp:
      return move_up(app, 1), true;
    case Action::Top:
      return move_to(app, 0), true;
    case Action::Bottom:
      return move_bottom(app), true;
    case Action::PageUp:
      return move_up(app, kPageRows), true;
    case Action::PageDown:
      return move_down(app, kPageRows), true;
    case Action::HalfPageUp:
      return move_up(app, kHalfPageRows), true;
    case Action::HalfPageDown:
      return move_down(app, kHalfPageRows), true;
    default:
      return false;
  }
}

// ---- Filters and sorting shared by Normal and ColumnSelect.

void step_fit_filter(TuiApp& app) {
  app.filters.fit = next_in(kFitFilterCycle, app.filters.fit);
  apply_filters(app);
}

void step_availability_filter(TuiApp& app) {
  app.filters.availability = next_declared<AvailabilityFilter::Installed>(app.filters.availability);
  apply_filters(app);
}

// Choosing the column already sorted by reverses it.
void sort_by(TuiApp& app, SortColumn column) {
  // The comparison is with the current sort, whichever key set it: after "s" has chosen Tps,
  // choosing the tps column reverses Tps. A newly chosen column starts unreversed.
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
  // Leaves one view per press and ends the program only from the table itself. The compare rows
  // are dropped, while the mark and compare_scroll are left as they are.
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

void handle_table(TuiApp& app, Action action) {
  // Movement is tried first in whatever view is showing, so the table's cursor also moves beneath
  // a detail or compare view.
  if (move_cursor(app, action)) return;
  const bool multi = app.view == View::MultiCompare;
  switch (action) {
    case Action::ToggleDetail:
      // The multi-model compare covers the table: nothing to toggle beneath it.
      if (!multi) toggle_detail(app);
      return;
    case Action::ScrollLeft:
      if (multi && app.compare_scroll > 0) --app.compare_scroll;
      return;
    case Action::ScrollRight:
      // Written as an addition because size() - 1 would wrap for an empty list. With three rows
      // the scroll runs from 0 to 2.
      if (multi && app.compare_scroll + 1 < app.compare_rows.size()) ++app.compare_scroll;
      return;
    case Action::Leave:
      return go_back(app);
    case Action::Search:
      app.mode = InputMode::Search;
      return;
    case Action::ProviderPopup:
      app.mode = InputMode::ProviderPopup;
      return;
    case Action::UseCasePopup:
      app.mode = InputMode::UseCasePopup;
      return;
    case Action::CapabilityPopup:
      app.mode = InputMode::CapabilityPopup;
      return;
    case Action::ColumnSelect:
      app.mode = InputMode::ColumnSelect;
      return;
    case Action::Visual:
      // The anchor is the fixed end of the range; the cursor, moved by handle_visual(), is the
      // other end.
      app.visual_anchor = app.selected;
      app.mode = InputMode::Visual;
      return;
    case Action::StepFit:
      return step_fit_filter(app);
    case Action::StepAvailability:
      return step_availability_filter(app);
    case Action::StepSort:
      app.sort_column = next_declared<SortColumn::Use>(app.sort_column);
      app.sort_reverse = false;
      return resort(app);
    case Action::InstalledFirst:
      if (!app.runtimes.any()) return;
      app.installed_first = !app.installed_first;
      return resort(app);
    case Action::Refresh:
      return refresh_key(app);
    case Action::Download:
      if (app.runtimes.any() && !app.transfer.task) start_download(app);
      return;
    case Action::Theme:
      app.theme = theme_next(app.theme);
      save_theme(app.theme, app.theme_path);
      return;
    case Action::Calibrate:
      return toggle_calibration(app);
    case Action::Exact:
      return toggle_exact(app);
    case Action::Mark:
      return mark_selected(app);
    case Action::ClearMark:
      return clear_mark(app);
    case Action::Compare:
      if (!multi) toggle_compare(app);
      return;
    case Action::Plan:
      return open_plan(app);
    case Action::DetailDown:
      if (app.view == View::Detail && app.detail_scroll < app.viewport.detail_scroll_max)
        ++app.detail_scroll;
      return;
    case Action::DetailUp:
      if (app.view == View::Detail && app.detail_scroll > 0) --app.detail_scroll;
      return;
    default:
      return;
  }
}

// ---- Visual.

void handle_visual(TuiApp& app, Action action) {
  // Moving leaves visual_anchor alone, so the movement keys stretch or shrink the range between
  // anchor and cursor.
  if (move_cursor(app, action)) return;
  if (action == Action::Compare) return compare_visual_range(app);
  if (action == Action::Mark) return mark_selected(app);
  if (action == Action::Leave) {
    app.visual_anchor.reset();
    app.mode = InputMode::Normal;
  }
}

// ---- ColumnSelect.

void activate_column(TuiApp& app) {
  // The cursor counts columns from 1 and indexes kTableColumns directly, so 0 and anything beyond
  // kColumnCount are turned away before the lookup.
  if (app.column_cursor == 0 || app.column_cursor > kColumnCount) return;
  const TableColumn& column = kTableColumns[app.column_cursor];
  // Stepping a filter or sorting keeps ColumnSelect on, so Enter can be repeated on the same
  // column. The search and popup columns replace the mode, and leaving those goes to Normal, not
  // back here.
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
  // The walk uses a copy of the cursor and stores it only on reaching a shown column. With columns
  // 1, 2, 5, 6, 8, 9 and 12 shown, a step right from 2 passes 3 and 4 and lands on 5; from 12 it
  // finds 13 hidden, hits the end and leaves the cursor at 12.
  std::size_t c = app.column_cursor;
  for (;;) {
    if (step > 0 ? c >= kColumnCount : c <= 1) return;
    c = step > 0 ? c + 1 : c - 1;
    if (layout.shows(c)) break;
  }
  app.column_cursor = c;
}

void handle_column_select(TuiApp& app, Action action) {
  if (action == Action::ColumnRight) return move_column_cursor(app, 1);
  if (action == Action::ColumnLeft) return move_column_cursor(app, -1);
  if (move_cursor(app, action)) return;
  if (action == Action::Choose) return activate_column(app);
  if (action == Action::Leave) app.mode = InputMode::Normal;
}

// ---- Search.

void handle_search(TuiApp& app, Action action, const KeyEvent& key) {
  if (move_cursor(app, action)) return;
  if (action == Action::Leave) {
    app.mode = InputMode::Normal;
    return;
  }
  // edit() takes the event's character as well, since the action does not say which one was typed.
  // The filters run again only if it returns true.
  if (app.filters.search.edit(action, key.ch)) apply_filters(app);
}

// ---- PlanEdit.

void select_plan_field(TuiApp& app, PlanField field) {
  // The field has to be set before active_plan_input() is called, because that call finds the
  // input from app. The cursor is a byte offset, so size() puts it just after the last character.
  app.plan.field = field;
  TextInput& input = active_plan_input(app);
  input.cursor = input.text.size();
}

void handle_plan_edit(TuiApp& app, Action action, const KeyEvent& key) {
  switch (action) {
    case Action::NextField:
      return select_plan_field(app, next_declared<PlanField::TargetTps>(app.plan.field));
    case Action::PrevField:
      return select_plan_field(app, next_declared<PlanField::TargetTps>(app.plan.field, true));
    case Action::Leave:
      return close_plan(app);
    default:
      if (active_plan_input(app).edit(action, key.ch)) compute_plan(app);
  }
}

// ---- Checkbox popups.

// The key that opened a popup from the table closes that popup too.
bool is_own_toggle_key(Popup popup, const KeyEvent& key) {
  // The key is looked up in the table's context although a popup is open, so the closing key
  // follows the key map. The size, quantization and run-mode popups match nothing here and close
  // through their checklist. An unbound key gives an empty optional, which equals no action.
  const std::optional<Action> opens = key_action(KeyContext::Table, key);
  return (popup == Popup::Provider && opens == Action::ProviderPopup) ||
         (popup == Popup::UseCase && opens == Action::UseCasePopup) ||
         (popup == Popup::Capability && opens == Action::CapabilityPopup);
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

void handle_download_picker(TuiApp& app, Action action) {
  DownloadPicker& p = app.picker;
  switch (action) {
    case Action::MoveDown:
      if (p.choice + 1 < p.choices.size()) ++p.choice;
      return;
    case Action::MoveUp:
      if (p.choice > 0) --p.choice;
      return;
    case Action::Choose:
      return confirm_download(app);
    case Action::Leave:
      return cancel_download(app);
    default:
      return;
  }
}

}  // namespace

// `max` is the largest offset allowed, itself included: with a max of 12, paging down from 2 gives
// 12, and again 12. Leave keeps the scroll, as opening the help sets it back to 0.
void HelpScreen::handle(Action action, std::size_t max) {
  switch (action) {
    case Action::MoveDown:
      if (scroll < max) ++scroll;
      return;
    case Action::MoveUp:
      if (scroll > 0) --scroll;
      return;
    case Action::PageDown:
      scroll = std::min(scroll + kHelpPageLines, max);
      return;
    case Action::PageUp:
      scroll = scroll > kHelpPageLines ? scroll - kHelpPageLines : 0;
      return;
    case Action::Leave:
      open = false;
      return;
    default:
      return;
  }
}

// An empty result means the mode has no checkbox popup. dispatch_key() dereferences the result
// unchecked, so key_context() may answer Checklist only in one of these six modes.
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

// std::as_const picks the reading overload; passing app directly would call this function again
// without end.
Checklist& checklist_of(TuiApp& app, Popup popup) {
  // The same list as the reading overload picks; only the access differs.
  return const_cast<Checklist&>(checklist_of(std::as_const(app), popup));
}

namespace {

void dispatch_key(TuiApp& app, const KeyEvent& key) {
  // An unbound key in a popup also goes to handle_popup(), ahead of the empty-action return below:
  // the key that closes the popup is bound in the table's context and may have no action in the
  // checklist's.
  const KeyContext context = key_context(app);
  // A checklist owns its keys; its popup's opening key is the table's.
  if (context == KeyContext::Checklist && key_action(context, key) != Action::Help)
    return handle_popup(app, *popup_of(app.mode), key);
  // From a popup only the Help action gets this far, so the Checklist case below is there to
  // complete the switch.
  const std::optional<Action> action = key_action(context, key);
  if (!action) return;
  if (*action == Action::Help) {
    // The help is laid over the mode without changing it, so closing it returns to the same popup,
    // box or table. It opens at the top.
    app.help = {true, 0};
    return;
  }
  switch (context) {
    case KeyContext::Table:
      return handle_table(app, *action);
    case KeyContext::Visual:
      return handle_visual(app, *action);
    case KeyContext::ColumnSelect:
      return handle_column_select(app, *action);
    case KeyContext::Search:
      return handle_search(app, *action, key);
    case KeyContext::PlanEdit:
      return handle_plan_edit(app, *action, key);
    case KeyContext::Download:
      return handle_download_picker(app, *action);
    case KeyContext::Help:
      // Its keys come first while it is open.
      return app.help.handle(*action, app.viewport.help_scroll_max);
    case KeyContext::Checklist:
      return;
  }
}

}  // namespace

void handle_key(TuiApp& app, const KeyEvent& key) {
  // Terminals that report releases would otherwise run each key twice.
  if (key.kind != KeyEventKind::Press) return;
  const View view = app.view;
  // A full copy is taken because dispatch_key() may replace the text; comparing afterwards tells
  // an old message from a new one.
  const std::optional<std::string> message = app.status_message;
  dispatch_key(app, key);
  // A message belongs to the view it was said in: it goes with it, unless
  // the key said something new or a transfer is reporting its progress.
  if (app.view != view && app.status_message == message && !app.transfer.busy())
    app.status_message.reset();
}

}  // namespace vantor
