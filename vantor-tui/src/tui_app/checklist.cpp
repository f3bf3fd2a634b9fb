/*
 * Turns a key into a cursor move or a change of the boxes through the key map's checklist context,
 * and tells the caller by the outcome whether to filter again or close the popup.
 */
#include "tui_app/checklist.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tui_app/key_map.hpp"

namespace vantor {
namespace {

constexpr std::size_t kPageItems = 10;

}  // namespace

bool Checklist::all_checked() const {
  return std::all_of(checked.begin(), checked.end(), [](bool b) { return b; });
}

std::size_t Checklist::checked_count() const {
  return static_cast<std::size_t>(std::count(checked.begin(), checked.end(), true));
}

std::string Checklist::title() const {
  return fmt::format(" {} ({}/{}) ", name, checked_count(), checked.size());
}

ChecklistOutcome Checklist::handle_key(const KeyEvent& key) {
  const std::size_t last = checked.empty() ? 0 : checked.size() - 1;
  // An unbound key is treated as Help, which has no case here and so ends in None.
  switch (key_action(KeyContext::Checklist, key).value_or(Action::Help)) {
    case Action::MoveDown:
      if (cursor < last) ++cursor;
      return ChecklistOutcome::None;
    case Action::MoveUp:
      if (cursor > 0) --cursor;
      return ChecklistOutcome::None;
    case Action::PageDown:
      cursor = std::min(cursor + kPageItems, last);
      return ChecklistOutcome::None;
    case Action::PageUp:
      // Comparing first keeps the unsigned cursor from wrapping: from 12 a page up gives 2, from
      // 10 or less it gives 0.
      cursor = cursor > kPageItems ? cursor - kPageItems : 0;
      return ChecklistOutcome::None;
    case Action::Choose:
      // An empty list has no box under the cursor, although the cursor is 0.
      if (cursor >= checked.size()) return ChecklistOutcome::None;
      checked[cursor] = !checked[cursor];
      return ChecklistOutcome::Changed;
    case Action::ChooseAll:
      checked.assign(checked.size(), !all_checked());
      return ChecklistOutcome::Changed;
    case Action::Leave:
      return ChecklistOutcome::Close;
    default:
      return ChecklistOutcome::None;
  }
}

}  // namespace vantor
