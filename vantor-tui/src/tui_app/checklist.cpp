/*
 * Keeps a popup's cursor and boxes in step with its keys, and tells the caller through
 * ChecklistOutcome whether to refilter or close. Nothing here filters rows itself. The methods
 * also work on an empty list, where the cursor stays at 0.
 */
#include "tui_app/checklist.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantor {
namespace {

constexpr std::size_t kPageItems = 10;

}  // namespace

// True for an empty list, since no box is unchecked.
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
  // Without the empty case, size() - 1 would wrap to a huge index.
  const std::size_t last = checked.empty() ? 0 : checked.size() - 1;
  if (is_key(key, KeyCode::Down) || is_char(key, U'j')) {
    if (cursor < last) ++cursor;
    return ChecklistOutcome::None;
  }
  if (is_key(key, KeyCode::Up) || is_char(key, U'k')) {
    if (cursor > 0) --cursor;
    return ChecklistOutcome::None;
  }
  if (is_key(key, KeyCode::PageDown)) {
    cursor = std::min(cursor + kPageItems, last);
    return ChecklistOutcome::None;
  }
  if (is_key(key, KeyCode::PageUp)) {
    // Compared before subtracting because the cursor is unsigned: 14 goes to 4, while 10 or less
    // goes to 0.
    cursor = cursor > kPageItems ? cursor - kPageItems : 0;
    return ChecklistOutcome::None;
  }
  if (is_key(key, KeyCode::Enter) || is_char(key, U' ')) {
    if (cursor >= checked.size()) return ChecklistOutcome::None;
    checked[cursor] = !checked[cursor];
    return ChecklistOutcome::Changed;
  }
  if (is_char(key, U'a')) {
    // all_checked() is evaluated before assign() overwrites the boxes, so one unchecked box among
    // many means all become checked.
    checked.assign(checked.size(), !all_checked());
    return ChecklistOutcome::Changed;
  }
  if (is_char(key, U'q') || is_key(key, KeyCode::Esc)) return ChecklistOutcome::Close;
  return ChecklistOutcome::None;
}

}  // namespace vantor
