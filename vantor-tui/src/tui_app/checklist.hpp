#pragma once
// The state of a filter popup, one type for all six: a label and a checkbox
// per value, a cursor, and the popup's own keys. The key handler of the
// interface hands a popup's keys to its checklist and acts on the outcome; the
// renderer draws any checklist the same way.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui_app/key_event.hpp"

namespace vantor {

// What a key did to a checklist.
enum class ChecklistOutcome {
  None,     // nothing, or only the cursor moved
  Changed,  // a box changed: the rows must be filtered again
  Close,    // leave the popup
};

struct Checklist {
  std::string name;  // the title word: "提供商", "量化等级" ...
  std::vector<std::string> labels;
  std::vector<bool> checked;  // one per label
  std::size_t cursor = 0;

  bool all_checked() const;
  std::size_t checked_count() const;
  // " {name} ({checked}/{total}) ".
  std::string title() const;

  // The keys of the key map's checklist context: MoveDown and MoveUp move
  // the cursor, PageDown and PageUp by a page of ten; Choose toggles the box
  // under it; ChooseAll checks every box, or unchecks every box when all are
  // checked; Leave closes.
  ChecklistOutcome handle_key(const KeyEvent& key);
};

// A checklist over typed values; the filter asks it about a value.
template <class T>
struct ValueChecklist : Checklist {
  std::vector<T> values;  // one per label

  // The box of `value`; nothing when the value is not listed.
  std::optional<bool> box_of(const T& value) const {
    for (std::size_t i = 0; i < values.size() && i < checked.size(); ++i)
      if (values[i] == value) return checked[i];
    return std::nullopt;
  }
};

// A checklist of `values`, labelled by `label(value)`, every box checked.
template <class T, class Label>
ValueChecklist<T> make_checklist(std::string name, std::vector<T> values, Label label) {
  ValueChecklist<T> list;
  list.name = std::move(name);
  for (const T& v : values) list.labels.emplace_back(label(v));
  list.checked.assign(values.size(), true);
  list.values = std::move(values);
  return list;
}

}  // namespace vantor
