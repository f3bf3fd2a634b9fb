#pragma once
// Every key of the interface, once: which context it works in, what it does,
// the hint the status bar shows for it, its line on the help screen and in
// the manual (Chinese and English) and when those are shown. The key handler
// looks keys up here, the help screen and the manual page list the rows'
// help lines, and the status bar lists their hints, so a key cannot do one
// thing and be described as another.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "tui_app/key_event.hpp"

namespace vantor {

// Where a key is looked up: the input modes, the six checklist popups as one,
// and the help screen over any of them.
enum class KeyContext { Table, Visual, ColumnSelect, Search, PlanEdit, Checklist, Download, Help };

// What a key does; the context gives it its object (the table's cursor, a
// checklist's, the help screen's scroll ...).
enum class Action {
  MoveDown,
  MoveUp,
  Top,
  Bottom,
  PageUp,
  PageDown,
  HalfPageUp,
  HalfPageDown,
  ToggleDetail,
  DetailDown,
  DetailUp,
  Search,
  StepFit,
  StepAvailability,
  StepSort,
  ProviderPopup,
  UseCasePopup,
  CapabilityPopup,
  ColumnSelect,
  Visual,
  Mark,
  ClearMark,
  Compare,
  Plan,
  Theme,
  InstalledFirst,
  Download,
  Refresh,
  Calibrate,
  Exact,
  ScrollLeft,
  ScrollRight,
  ColumnLeft,
  ColumnRight,
  NextField,
  PrevField,
  Choose,     // Enter/Space: take the item under the cursor
  ChooseAll,  // a checklist's "a"
  // Editing a text input.
  Type,
  EraseBefore,
  EraseAt,
  CursorLeft,
  CursorRight,
  CursorHome,
  CursorEnd,
  Clear,
  Help,
  Leave,  // close what is open; in the table, quit
};

// A key as a row names it. Of the modifiers only Control is looked at, and
// only with "u" and "d" (see key_event.hpp).
struct Chord {
  KeyCode code = KeyCode::Other;  // Other: an unused place of a row
  char32_t ch = 0;                // the character; with KeyCode::F, the key's number
  bool control = false;
};

// When a row's hint and help line are shown.
enum class Shown { Always, WithRuntimes, WithMeasurements, WithArchitectures };
// In the table's context, which views show a hint.
enum class HintView { Any, Table, MultiCompare };
// A state in which a hint reads its other text.
enum class HintAlt { None, InDetail, InstalledFirst, Calibrated, Exact, InMultiCompare };

struct KeyRow {
  KeyContext context;
  // The keys; none for Type, which takes any typed character no row names.
  std::array<Chord, 3> chords;
  Action action;
  // The status bar's hint; empty: none. Hints come in table order, or by
  // `rank` where the bar's order is not the help's.
  std::string_view hint = {};
  // The help line: the keys as shown and what they do, in Chinese and in
  // English; empty keys: the row is described by a line above it.
  std::string_view keys = {};
  std::string_view help = {};
  std::string_view keys_en = {};
  std::string_view help_en = {};
  Shown shown = Shown::Always;
  HintView view = HintView::Any;
  HintAlt alt = HintAlt::None;
  std::string_view alt_hint = {};
  int rank = 0;
};

// The whole key map, context by context.
std::span<const KeyRow> key_map();

// What `key` does in `context`: the first row naming it, else the context's
// Type row for a typed character.
std::optional<Action> key_action(KeyContext context, const KeyEvent& key);

// True when the row names `key` among its chords.
bool row_names(const KeyRow& row, const KeyEvent& key);

}  // namespace vantor
