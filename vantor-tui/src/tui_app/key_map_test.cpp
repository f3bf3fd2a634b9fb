// The key map's own rules: a key names one action per context, every help
// line is there in both languages, and a typed character is the context's
// Type action only where no row names it. What the actions do is the key
// handler's tests' business.
#include "tui_app/key_map.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantor {
namespace {

// Every key a row can name, once: each chord of every row, pressed.
std::vector<KeyEvent> named_keys() {
  std::vector<KeyEvent> keys;
  for (const KeyRow& row : key_map()) {
    for (const Chord& chord : row.chords) {
      if (chord.code == KeyCode::Other) continue;
      if (chord.code != KeyCode::Char) {
        keys.push_back(key_press(chord.code));
      } else {
        keys.push_back(chord.control ? key_ctrl(chord.ch) : key_char(chord.ch));
      }
    }
  }
  return keys;
}

// A second row naming a key in the same context would never be reached.
TEST(KeyMap, NoKeyIsNamedTwiceInAContext) {
  const std::vector<KeyEvent> keys = named_keys();
  for (std::size_t a = 0; a < key_map().size(); ++a) {
    for (std::size_t b = a + 1; b < key_map().size(); ++b) {
      const KeyRow& first = key_map()[a];
      const KeyRow& second = key_map()[b];
      if (first.context != second.context) continue;
      for (const KeyEvent& key : keys)
        EXPECT_FALSE(row_names(first, key) && row_names(second, key))
            << "rows " << a << " and " << b << " both name a key";
    }
  }
}

TEST(KeyMap, HelpLinesAreWrittenInBothLanguages) {
  for (const KeyRow& row : key_map()) {
    if (row.keys.empty()) continue;
    EXPECT_FALSE(row.help.empty()) << row.keys;
    EXPECT_FALSE(row.keys_en.empty()) << row.keys;
    EXPECT_FALSE(row.help_en.empty()) << row.keys;
    EXPECT_EQ(row.alt_hint.empty(), row.alt == HintAlt::None) << row.keys;
  }
}

TEST(KeyMap, EveryContextHasAWayOut) {
  for (KeyContext context :
       {KeyContext::Table, KeyContext::Visual, KeyContext::ColumnSelect, KeyContext::Search,
        KeyContext::PlanEdit, KeyContext::Checklist, KeyContext::Download, KeyContext::Help})
    EXPECT_EQ(key_action(context, key_press(KeyCode::Esc)), Action::Leave)
        << static_cast<int>(context);
}

TEST(KeyMap, TypedCharactersAreTypedOnlyWhereNoRowNamesThem) {
  struct Case {
    KeyContext context;
    KeyEvent key;
    std::optional<Action> action;
  };
  const Case cases[] = {
      {KeyContext::Search, key_char('j'), Action::Type},
      {KeyContext::Search, key_char('?'), Action::Type},  // no help from the search box
      {KeyContext::Search, key_ctrl('u'), Action::Clear},
      {KeyContext::Search, key_ctrl('x'), Action::Type},  // Control matters only with u and d
      {KeyContext::PlanEdit, key_char('j'), Action::NextField},
      {KeyContext::PlanEdit, key_char('q'), Action::Leave},
      {KeyContext::PlanEdit, key_char('?'), Action::Help},
      {KeyContext::PlanEdit, key_char('7'), Action::Type},
      {KeyContext::Table, key_char('d'), Action::Download},
      {KeyContext::Table, key_ctrl('d'), Action::HalfPageDown},
      {KeyContext::Table, key_char('z'), std::nullopt},
      {KeyContext::Checklist, key_char('x'), std::nullopt},
      {KeyContext::Help, key_char('?'), Action::Leave},
  };
  for (const Case& c : cases)
    EXPECT_EQ(key_action(c.context, c.key), c.action)
        << static_cast<int>(c.context) << " " << static_cast<std::uint32_t>(c.key.ch);
}

}  // namespace
}  // namespace vantor
