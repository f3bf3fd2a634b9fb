/*
 * Drives Checklist through handle_key() alone, then looks at the cursor, the number of checked
 * boxes and the last outcome. The first test is a table of key sequences, each run on a fresh list
 * of 25 boxes, so the cases do not affect one another. The second covers the title text and a list
 * with no boxes.
 */
#include "tui_app/checklist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor {
namespace {

// Goes through make_checklist, so every box starts checked; returning Checklist drops the typed
// values and keeps the labels, boxes and cursor.
Checklist numbers(int n) {
  std::vector<int> values;
  for (int i = 0; i < n; ++i) values.push_back(i);
  return make_checklist("数", values, [](int v) { return std::to_string(v); });
}

TEST(Checklist, KeysMoveToggleAndPage) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    std::size_t cursor;
    std::size_t checked;
    ChecklistOutcome last;
  };
  const KeyEvent down = key_press(KeyCode::Down), page_down = key_press(KeyCode::PageDown),
                 page_up = key_press(KeyCode::PageUp);
  // With 25 items the last index is 24: three pages down go 0, 10, 20, 24, and one page up from
  // there gives 14, not 20.
  const Case cases[] = {
      {"j k", {key_char('j'), key_char('j'), key_char('k')}, 1, 25, ChecklistOutcome::None},
      {"up at the top", {key_press(KeyCode::Up)}, 0, 25, ChecklistOutcome::None},
      {"a page", {page_down}, 10, 25, ChecklistOutcome::None},
      {"pages stop at the last", {page_down, page_down, page_down}, 24, 25, ChecklistOutcome::None},
      {"and back", {page_down, page_down, page_down, page_up}, 14, 25, ChecklistOutcome::None},
      {"page up stops at 0", {down, down, page_up}, 0, 25, ChecklistOutcome::None},
      {"space toggles", {down, key_char(' ')}, 1, 24, ChecklistOutcome::Changed},
      {"a with all checked unchecks all", {key_char('a')}, 0, 0, ChecklistOutcome::Changed},
      {"a again checks all", {key_char('a'), key_char('a')}, 0, 25, ChecklistOutcome::Changed},
      {"q closes", {key_char('q')}, 0, 25, ChecklistOutcome::Close},
      {"Esc closes", {key_press(KeyCode::Esc)}, 0, 25, ChecklistOutcome::Close},
      {"other keys do nothing",
       {key_char('x'), key_press(KeyCode::Home)},
       0,
       25,
       ChecklistOutcome::None},
  };
  for (const Case& c : cases) {
    Checklist list = numbers(25);
    ChecklistOutcome last = ChecklistOutcome::None;
    // Only the outcome of the final key is kept; the cursor and boxes show the effect of the whole
    // sequence.
    for (const KeyEvent& k : c.keys) last = list.handle_key(k);
    EXPECT_EQ(list.cursor, c.cursor) << c.name;
    EXPECT_EQ(list.checked_count(), c.checked) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
  }
}

TEST(Checklist, TitleAndAnEmptyList) {
  Checklist list = numbers(3);
  EXPECT_EQ(list.title(), " 数 (3/3) ");
  list.handle_key(key_char(' '));
  EXPECT_EQ(list.title(), " 数 (2/3) ");
  // With no boxes, paging must not move the cursor off 0 and Space has nothing to toggle, so both
  // report None.
  Checklist empty = numbers(0);
  EXPECT_EQ(empty.handle_key(key_press(KeyCode::PageDown)), ChecklistOutcome::None);
  EXPECT_EQ(empty.handle_key(key_char(' ')), ChecklistOutcome::None);
  EXPECT_EQ(empty.cursor, 0u);
  EXPECT_TRUE(empty.all_checked());
}

}  // namespace
}  // namespace vantor
