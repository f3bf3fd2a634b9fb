/*
 * Drives the interface state with key events and checks the mode, cursor, filters, views, inputs
 * and messages that result. Tests build a TuiApp on scripted providers, feed it through press() or
 * handle_key(), and read its fields directly; no terminal is involved. Table-driven tests start a
 * fresh app per case, while others press keys on one app in sequence, so later expectations there
 * rest on the state left by earlier keys. Limits that depend on the screen, such as scroll maxima
 * and the table width, are written into app.viewport by hand.
 */
#include <gtest/gtest.h>

#include "themes/theme_file.hpp"
#include "transfer_support.hpp"
#include "tui_app/tui_app.hpp"
#include "tui_fixtures.hpp"
#include "util/system.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;
using K = KeyCode;

KeyEvent k(K code) { return key_press(code); }
KeyEvent c(char32_t ch) { return key_char(ch); }

KeyEvent released(KeyEvent e, KeyEventKind kind) {
  e.kind = kind;
  return e;
}

class KeyTest : public ::testing::Test {
 protected:
  // Declared before app, whose initializer uses it: members are initialized in declaration order.
  // Tests also read its recorded calls.
  std::shared_ptr<ScriptedProviders> fake = std::make_shared<ScriptedProviders>();
  TuiApp app = make_app(fake);  // 11 rows, no runtime
};

// One table for the keys whose effect is a mode, a cursor row, the filters
// and the sort: key sequence -> expected state.
struct KeyCase {
  const char* name;
  std::vector<KeyEvent> keys;
  // The defaults are the state of a newly made app, so a case that spells out nothing but keys
  // claims that they cancel out or do nothing.
  InputMode mode = InputMode::Normal;
  std::size_t selected = 0;
  FitFilter fit = FitFilter::All;
  AvailabilityFilter avail = AvailabilityFilter::All;
  SortColumn sort = SortColumn::Score;
  bool reverse = false;
  std::string search;
};

TEST_F(KeyTest, KeySequences) {
  KeyEvent ctrl_d = key_ctrl(U'd'), ctrl_u = key_ctrl(U'u');
  // V puts the column cursor on 2 and three steps right bring it to 5, the score column. Later
  // cases count on from there, so seven more steps reach 12.
  std::vector<KeyEvent> col5 = {c('V'), c('l'), c('l'), c('l')};  // "评分"
  auto then = [](std::vector<KeyEvent> a, std::vector<KeyEvent> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Rows run from 0 to 10. A page is 10 rows and a half page 5, so three Ctrl+d give 5, 10 and
  // then 10 again. A filter change can pull the cursor in: after G it is on 10, and the four rows
  // left by HasGguf put it on 3. The sort cycle has seven columns, so six presses of s end on Use
  // and a seventh returns to Score. Columns end at 13, where twenty steps right also stop.
  const KeyCase cases[] = {
      {"j j k", {c('j'), c('j'), c('k')}, InputMode::Normal, 1},
      {"Down Down Up Up Up", {k(K::Down), k(K::Down), k(K::Up), k(K::Up), k(K::Up)}},
      {"G", {c('G')}, InputMode::Normal, 10},
      {"End Home", {k(K::End), k(K::Home)}},
      {"G g", {c('G'), c('g')}},
      {"PageDown", {k(K::PageDown)}, InputMode::Normal, 10},
      {"PageDown PageDown", {k(K::PageDown), k(K::PageDown)}, InputMode::Normal, 10},
      {"G PageUp", {c('G'), k(K::PageUp)}, InputMode::Normal, 0},
      {"Ctrl+d", {ctrl_d}, InputMode::Normal, 5},
      {"Ctrl+d x3", {ctrl_d, ctrl_d, ctrl_d}, InputMode::Normal, 10},
      {"Ctrl+d Ctrl+u j", {ctrl_d, ctrl_u, c('j')}, InputMode::Normal, 1},
      {"Ctrl+j is j", {key_ctrl(U'j')}, InputMode::Normal, 1},
      {"releases and repeats are ignored",
       {released(c('j'), KeyEventKind::Release), released(c('j'), KeyEventKind::Repeat),
        released(c('/'), KeyEventKind::Release)}},
      {"/", {c('/')}, InputMode::Search},
      {"/ j types",
       {c('/'), c('j')},
       InputMode::Search,
       0,
       FitFilter::All,
       AvailabilityFilter::All,
       SortColumn::Score,
       false,
       "j"},
      {"/ Down moves", {c('/'), k(K::Down)}, InputMode::Search, 1},
      {"/ Esc", {c('/'), k(K::Esc)}},
      {"P", {c('P')}, InputMode::ProviderPopup},
      {"P P", {c('P'), c('P')}},
      {"U U", {c('U'), c('U')}},
      {"C C", {c('C'), c('C')}},
      {"P U stays", {c('P'), c('U')}, InputMode::ProviderPopup},
      {"U C stays", {c('U'), c('C')}, InputMode::UseCasePopup},
      {"C q", {c('C'), c('q')}},
      {"V", {c('V')}, InputMode::ColumnSelect},
      {"V j j", {c('V'), c('j'), c('j')}, InputMode::ColumnSelect, 2},
      {"V Esc", {c('V'), k(K::Esc)}},
      {"v j j", {c('v'), c('j'), c('j')}, InputMode::Visual, 2},
      {"v G", {c('v'), c('G')}, InputMode::Visual, 10},
      {"v v", {c('v'), c('v')}},
      {"v j q", {c('v'), c('j'), c('q')}, InputMode::Normal, 1},
      {"f", {c('f')}, InputMode::Normal, 0, FitFilter::Runnable},
      {"f f", {c('f'), c('f')}, InputMode::Normal, 0, FitFilter::Perfect},
      {"f x6", {c('f'), c('f'), c('f'), c('f'), c('f'), c('f')}},
      {"f x5", {c('f'), c('f'), c('f'), c('f'), c('f')}, InputMode::Normal, 0, FitFilter::TooTight},
      {"G a: 4 rows keep the cursor inside",
       {c('G'), c('a')},
       InputMode::Normal,
       3,
       FitFilter::All,
       AvailabilityFilter::HasGguf},
      {"a a a", {c('a'), c('a'), c('a')}},
      {"s",
       {c('s')},
       InputMode::Normal,
       0,
       FitFilter::All,
       AvailabilityFilter::All,
       SortColumn::Tps},
      {"s x7", {c('s'), c('s'), c('s'), c('s'), c('s'), c('s'), c('s')}},
      {"s x6",
       {c('s'), c('s'), c('s'), c('s'), c('s'), c('s')},
       InputMode::Normal,
       0,
       FitFilter::All,
       AvailabilityFilter::All,
       SortColumn::Use},
      // Column select: the cursor starts on column 2 ("模型").
      {"V Enter: model column searches", {c('V'), k(K::Enter)}, InputMode::Search},
      {"V Enter Esc: back to Normal", {c('V'), k(K::Enter), k(K::Esc)}},
      {"V h Space: install column",
       {c('V'), c('h'), c(' ')},
       InputMode::ColumnSelect,
       0,
       FitFilter::All,
       AvailabilityFilter::HasGguf},
      {"V h h h Enter: stops at 1",
       {c('V'), c('h'), c('h'), c('h'), k(K::Enter)},
       InputMode::ColumnSelect,
       0,
       FitFilter::All,
       AvailabilityFilter::HasGguf},
      {"V l Enter: providers", {c('V'), c('l'), k(K::Enter)}, InputMode::ProviderPopup},
      {"V l Enter Esc", {c('V'), c('l'), k(K::Enter), k(K::Esc)}},
      {"V l l Enter: sizes", {c('V'), c('l'), c('l'), k(K::Enter)}, InputMode::ParamsPopup},
      {"score column while sorted by score reverses", then(col5, {k(K::Enter)}),
       InputMode::ColumnSelect, 0, FitFilter::All, AvailabilityFilter::All, SortColumn::Score,
       true},
      {"and again restores", then(col5, {k(K::Enter), k(K::Enter)}), InputMode::ColumnSelect},
      {"tps column", then(col5, {k(K::Right), k(K::Enter)}), InputMode::ColumnSelect, 0,
       FitFilter::All, AvailabilityFilter::All, SortColumn::Tps},
      {"s then tps column reverses tps", then({c('s')}, then(col5, {c('l'), k(K::Enter)})),
       InputMode::ColumnSelect, 0, FitFilter::All, AvailabilityFilter::All, SortColumn::Tps, true},
      {"quant column", then(col5, {c('l'), c('l'), k(K::Enter)}), InputMode::QuantPopup},
      {"run-mode column", then(col5, {c('l'), c('l'), c('l'), k(K::Enter)}),
       InputMode::RunModePopup},
      {"mem column", then(col5, {c('l'), c('l'), c('l'), c('l'), k(K::Enter)}),
       InputMode::ColumnSelect, 0, FitFilter::All, AvailabilityFilter::All, SortColumn::Mem},
      {"date column", then(col5, {c('l'), c('l'), c('l'), c('l'), c('l'), c('l'), k(K::Enter)}),
       InputMode::ColumnSelect, 0, FitFilter::All, AvailabilityFilter::All, SortColumn::Date},
      {"fit column", then(col5, std::vector<KeyEvent>(7, c('l'))), InputMode::ColumnSelect},
      {"fit column activated", then(then(col5, std::vector<KeyEvent>(7, c('l'))), {k(K::Enter)}),
       InputMode::ColumnSelect, 0, FitFilter::Runnable},
      {"use column, cursor stops at 13",
       then(then(col5, std::vector<KeyEvent>(20, c('l'))), {k(K::Enter)}), InputMode::UseCasePopup},
  };
  for (const KeyCase& kc : cases) {
    TuiApp a = make_app(fake);
    press(a, kc.keys);
    // All seven fields are compared for each case, so a key that moves the right thing but also
    // disturbs a filter or the sort still fails.
    EXPECT_EQ(a.mode, kc.mode) << kc.name;
    EXPECT_EQ(a.selected, kc.selected) << kc.name;
    EXPECT_EQ(a.filters.fit, kc.fit) << kc.name;
    EXPECT_EQ(a.filters.availability, kc.avail) << kc.name;
    EXPECT_EQ(a.sort_column, kc.sort) << kc.name;
    EXPECT_EQ(a.sort_reverse, kc.reverse) << kc.name;
    EXPECT_EQ(a.filters.search.text, kc.search) << kc.name;
  }
}

TEST_F(KeyTest, ActivatingTheScoreColumnReversesTheOrder) {
  Names before = shown_names(app);
  press(app, {c('V'), c('l'), c('l'), c('l'), k(K::Enter)});
  Names reversed = shown_names(app);
  EXPECT_EQ(reversed.front(), "alpha/Giant-1000B");
  // The whole list is compared backwards, so a reversal that left some group of rows in place
  // would fail.
  EXPECT_EQ(Names(reversed.rbegin(), reversed.rend()), before);
  press(app, {k(K::Enter)});
  EXPECT_EQ(shown_names(app), before);
}

TEST_F(KeyTest, MovementOnAnEmptyListStaysAtZero) {
  // The search text is set directly, so apply_filters() must be called by hand to empty the rows.
  app.filters.search.text = "no such model";
  apply_filters(app);
  // With no rows, size() - 1 would wrap to a huge index; each movement key has to end at row 0
  // instead.
  for (KeyEvent key : {c('G'), k(K::End), k(K::PageDown), key_ctrl(U'd'), c('j'), c('k'),
                       k(K::PageUp), key_ctrl(U'u')}) {
    handle_key(app, key);
    EXPECT_EQ(app.selected, 0u);
  }
  for (KeyEvent key : {c('p'), c('m'), c('v'), c('c')}) handle_key(app, key);
  EXPECT_NE(app.view, View::Plan);
  EXPECT_NE(app.view, View::MultiCompare);
}

TEST_F(KeyTest, BackClosesOneViewAtATimeThenQuits) {
  press(app, {k(K::Enter)});
  EXPECT_EQ(app.view, View::Detail);
  // This press goes back from the details to the table; should_quit is set by the next one, made
  // from the table.
  press(app, {c('q')});
  EXPECT_NE(app.view, View::Detail);
  EXPECT_FALSE(app.should_quit);
  press(app, {k(K::Esc)});
  EXPECT_TRUE(app.should_quit);
}

TEST_F(KeyTest, MultiCompareScrollsAndClosesButTheMarkSurvives) {
  // m marks row 0, v anchors there and two j stretch the range to row 2, which makes three rows.
  press(app, {c('m'), c('v'), c('j'), c('j'), c('c')});
  ASSERT_EQ(app.view, View::MultiCompare);
  ASSERT_EQ(app.compare_rows.size(), 3u);
  // Three steps are pressed but the offset stops at 2, the last of three rows.
  press(app, {k(K::Right), c('l'), c('l')});
  EXPECT_EQ(app.compare_scroll, 2u);
  press(app, {c('h')});
  EXPECT_EQ(app.compare_scroll, 1u);
  // Leaving empties the rows but keeps the mark and the scroll offset, which is why the offset is
  // still 1 further down.
  press(app, {c('q')});
  EXPECT_NE(app.view, View::MultiCompare);
  EXPECT_TRUE(app.compare_rows.empty());
  ASSERT_TRUE(app.marked);
  EXPECT_EQ(app.marked->name, "gamma/Seer-11B");
  EXPECT_FALSE(app.should_quit);
  press(app, {c('l')});  // no compare shown: nothing scrolls
  EXPECT_EQ(app.compare_scroll, 1u);
}

TEST_F(KeyTest, EnterTogglesDetailAndClosesTheTwoModelCompare) {
  press(app, {c('m'), c('j'), c('c')});
  ASSERT_EQ(app.view, View::Compare);
  press(app, {k(K::Enter)});
  EXPECT_EQ(app.view, View::Detail);
  EXPECT_NE(app.view, View::Compare);
  press(app, {k(K::Enter)});
  EXPECT_NE(app.view, View::Detail);
}

// "i" and "d" need a runtime; "r" asks again whatever was found at start,
// since a runtime may have come up, or answered, since.
TEST_F(KeyTest, RuntimeKeysNeedARuntimeButRefreshAsksAnyway) {
  press(app, {c('i'), c('d')});
  EXPECT_FALSE(app.installed_first);
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_FALSE(app.status_message);
  press(app, {c('r')});
  EXPECT_EQ(app.status_message, "Refreshing installed models...");
  settle(app);
  EXPECT_EQ(fake->calls(), (Names{"refresh ollama", "scan mlx", "scan gguf /fake/models"}));
  EXPECT_EQ(app.status_message, "Installed models refreshed");

  // One available runtime makes runtimes.any() true, which is the condition "i" tests.
  app.runtimes.llamacpp_available = true;
  press(app, {c('i')});
  EXPECT_TRUE(app.installed_first);
}

TEST_F(KeyTest, ThemeKeyCyclesAndSaves) {
  TempDir dir;
  // The test does not create the directories in this path, so saving the theme has to.
  app.theme_path = dir.path + "/.config/vantor/theme";
  press(app, {c('t')});
  EXPECT_EQ(app.theme, Theme::Dracula);
  EXPECT_EQ(read_file(*app.theme_path), "Dracula");
  // Five more presses make six in all, a full cycle back to Default. What the file holds is the
  // theme's stored name, here "默认".
  for (int i = 0; i < 5; ++i) press(app, {c('t')});
  EXPECT_EQ(app.theme, Theme::Default);
  EXPECT_EQ(read_file(*app.theme_path), "默认");
  EXPECT_FALSE(app.status_message);

  app.theme_path.reset();  // neither HOME nor USERPROFILE: the change lives in memory only
  press(app, {c('t')});
  EXPECT_EQ(app.theme, Theme::Dracula);
  // The file still names the default theme, which shows that the change made without a path was
  // not written to the old one.
  EXPECT_EQ(load_theme(dir.path + "/.config/vantor/theme"), Theme::Default);
}

TEST_F(KeyTest, SearchBoxEditsWholeCharacters) {
  press(app, {c('/')});
  press(app, typed(U"编程"));
  // The Chinese query finds the two coder models, although their names do not contain it.
  EXPECT_EQ(shown_names(app), (Names{"beta/Coder-7B", "beta/Small-Coder-3B"}));
  // Backspace takes off the whole three-byte character, not one byte: the cursor goes from 6 to 3.
  press(app, {k(K::Backspace)});
  EXPECT_EQ(app.filters.search.text, "编");
  EXPECT_EQ(app.filters.search.cursor, 3u);
  press(app, {k(K::Delete)});  // at the end: nothing
  EXPECT_EQ(app.filters.search.text, "编");

  press(app, {key_ctrl(U'u')});
  EXPECT_EQ(app.filters.search.text, "");
  EXPECT_EQ(app.filters.search.cursor, 0u);
  EXPECT_EQ(app.filtered.size(), 11u);
  press(app, {k(K::Backspace)});  // at 0: nothing
  EXPECT_EQ(app.filters.search.cursor, 0u);

  // A combining mark is a character of its own.
  press(app, typed(U"e\u0301"));
  // Removes U+0301 and leaves "e", which stays in the box for the checks that follow.
  press(app, {k(K::Backspace)});
  EXPECT_EQ(app.filters.search.text, "e");
  // Control with another letter types it; Control+d is not a character here.
  press(app, {key_ctrl(U'x'), key_ctrl(U'd'), key_char(U'y', {false, false, true})});
  EXPECT_EQ(app.filters.search.text, "exy");
  // Values that are no characters cannot be encoded and are ignored.
  press(app, {c(0xD800), c(0x110000)});
  // 0xD800 is a surrogate and 0x110000 lies just past the last code point, so neither has a UTF-8
  // form.
  EXPECT_EQ(app.filters.search.text, "exy");
  EXPECT_EQ(app.filters.search.cursor, 3u);

  press(app, {k(K::Enter)});
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_EQ(app.filters.search.text, "exy");  // keeps filtering
  EXPECT_TRUE(app.filtered.empty());
}

// Left, Right, Home and End move the search cursor by whole characters, and
// what is typed goes in where it is.
TEST_F(KeyTest, SearchCursorMovesAndTypingInsertsThere) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    const char* text;
    // A byte offset into the text, so a wide character counts as three: "编-" ends at 4.
    std::size_t cursor;
  };
  // In the first case the cursor goes from 3 to 1, X lands there and the cursor moves on to 2. In
  // the last one it stands at 2 in "abc": Backspace takes b and leaves it at 1, then Delete takes
  // c, which leaves "a".
  const Case cases[] = {
      {"abc Left Left X", {c('a'), c('b'), c('c'), k(K::Left), k(K::Left), c('X')}, "aXbc", 2},
      {"Left at the start stays", {c('a'), k(K::Home), k(K::Left), c('X')}, "Xa", 1},
      {"Right at the end stays", {c('a'), k(K::Right), c('X')}, "aX", 2},
      {"Home End", {c('a'), c('b'), k(K::Home), c('X'), k(K::End), c('Y')}, "XabY", 4},
      {"over a wide character", {c(U'编'), c(U'程'), k(K::Left), c('-')}, "编-程", 4},
      {"Backspace and Delete at the cursor",
       {c('a'), c('b'), c('c'), k(K::Left), k(K::Backspace), k(K::Delete)},
       "a",
       1},
  };
  for (const Case& cs : cases) {
    TuiApp a = make_app(fake);
    press(a, {c('/')});
    press(a, cs.keys);
    EXPECT_EQ(a.filters.search.text, cs.text) << cs.name;
    EXPECT_EQ(a.filters.search.cursor, cs.cursor) << cs.name;
    EXPECT_EQ(a.mode, InputMode::Search) << cs.name;
  }
}

// F1 opens the help wherever "?" does, and in the search box, where "?" is
// typed; F1 closes it again.
TEST_F(KeyTest, F1OpensTheHelpInEveryMode) {
  KeyEvent f1 = k(K::F);
  // The code F alone does not say which function key it is; the number does, so F2 shares
  // everything else with F1 and must still do nothing.
  f1.f_number = 1;
  KeyEvent f2 = f1;
  f2.f_number = 2;
  for (std::vector<KeyEvent> open :
       {std::vector<KeyEvent>{}, {c('/')}, {c('P')}, {c('V')}, {c('v')}, {c('p')}}) {
    TuiApp a = make_app(fake);
    // These openings lead to the table, search, provider popup, column select, visual and plan
    // modes.
    press(a, open);
    const InputMode mode = a.mode;
    press(a, {f2});
    EXPECT_FALSE(a.help.open) << "another function key";
    press(a, {f1});
    EXPECT_TRUE(a.help.open) << static_cast<int>(mode);
    // With the help open the key is looked up in the help's own context, where F1 closes.
    press(a, {f1});
    EXPECT_FALSE(a.help.open) << static_cast<int>(mode);
    EXPECT_EQ(a.mode, mode);
    EXPECT_EQ(a.filters.search.text, "");
  }
}

// A message is about the view it was given in: it goes when the view changes,
// unless the key that changed it said something, or a transfer reports.
TEST_F(KeyTest, AStatusMessageClearsWhenTheViewChanges) {
  app.status_message = "Marked 'beta/Coder-7B' for compare";
  // Six f presses bring the fit filter round to All, so the rows are complete again when Enter
  // opens the details.
  press(app, {c('j'), c('f'), c('f'), c('f'), c('f'), c('f'), c('f')});
  EXPECT_TRUE(app.status_message) << "the same view";
  press(app, {k(K::Enter)});
  EXPECT_FALSE(app.status_message) << "the detail view";
  // m sets a message in the detail view and Enter then leaves that view, taking the message along.
  press(app, {c('m'), k(K::Enter)});
  EXPECT_FALSE(app.status_message) << "back to the table";
  press(app, {c('m'), c('j'), c('c')});
  EXPECT_EQ(app.view, View::Compare);
  EXPECT_FALSE(app.status_message);
  press(app, {c('x')});  // clears the mark and closes the compare: its own message stays
  EXPECT_EQ(app.view, View::Table);
  EXPECT_EQ(app.status_message, "Cleared compare mark");

  ScriptedTransfer t = scripted_transfer();
  // A running task makes transfer.busy() true, so the change to the detail view does not clear the
  // progress message.
  app.transfer.task = std::move(t.start).value();
  app.status_message = "Pulling phi3:mini...";
  press(app, {k(K::Enter)});
  EXPECT_EQ(app.status_message, "Pulling phi3:mini...") << "while a transfer runs";
}

TEST_F(KeyTest, DeleteRemovesTheCharacterAtTheCursor) {
  app.filters.search.text = "a编b";
  // Offset 1 is just after "a", in front of the three-byte character; Delete removes all three
  // bytes and the cursor stays.
  app.filters.search.cursor = 1;
  app.mode = InputMode::Search;
  press(app, {k(K::Delete)});
  EXPECT_EQ(app.filters.search.text, "ab");
  EXPECT_EQ(app.filters.search.cursor, 1u);
}

TEST_F(KeyTest, BackspaceOnInvalidUtf8StaysInsideTheText) {
  // Seven bytes: "a", four stray continuation bytes, and the first two bytes of a three-byte
  // character.
  app.filters.search.text = "a\x80\x80\x80\x80\xe7\xbc";
  app.filters.search.cursor = app.filters.search.text.size();
  app.mode = InputMode::Search;
  std::vector<std::size_t> cursors;
  while (app.filters.search.cursor > 0) {
    press(app, {k(K::Backspace)});
    cursors.push_back(app.filters.search.cursor);
  }
  // Each broken byte goes by itself, so seven presses are needed and none steps past the start of
  // the text.
  EXPECT_EQ(cursors, (std::vector<std::size_t>{6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(app.filters.search.text, "");
}

TEST_F(KeyTest, PopupsToggleAndCheckAllOrNone) {
  // k at the top does nothing, j moves to the second provider, and Enter toggles its box.
  press(app, {c('P'), c('k'), c('j'), k(K::Enter)});  // uncheck Beta
  EXPECT_EQ(app.filters.providers.checked, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(app.filtered.size(), 7u);
  press(app, {c('j'), c('j'), c('j')});
  EXPECT_EQ(checklist_of(app, Popup::Provider).cursor, 2u);
  press(app, {c('a')});  // one unchecked: check all
  EXPECT_EQ(app.filtered.size(), 11u);
  press(app, {c('a')});  // all checked: uncheck all, which hides every model
  EXPECT_TRUE(app.filtered.empty());
  EXPECT_EQ(app.selected, 0u);
  press(app, {c('P')});
  EXPECT_EQ(app.mode, InputMode::Normal);

  press(app, {c('C'), c(' ')});  // uncheck Vision: only tool-use models remain
  EXPECT_EQ(app.filters.capabilities.checked, (std::vector<bool>{false, true}));
  // The first a checks both boxes again and the second unchecks both; C then closes its own popup.
  press(app, {c('a'), c('a'), c('C'), c('P')});  // "P" opened the provider popup from Normal
  EXPECT_EQ(app.mode, InputMode::ProviderPopup);
}

struct PlanCase {
  const char* name;
  std::vector<KeyEvent> keys;
  std::string context, quant, target;
  // The cursor expected in the input that is active after the keys, which Tab, j or Up may have
  // changed.
  std::size_t cursor;
  // No error here also claims that a plan was computed, by the last check of the loop.
  std::optional<std::string> error;
};

TEST_F(KeyTest, PlanInputs) {
  KeyEvent tab = k(K::Tab), bs = k(K::Backspace), cu = key_ctrl(U'u');
  // Each case begins with "4096" in the context input and the cursor at 4. Seven zeros make
  // 40960000000, above the 32-bit maximum of 4294967295, and put the cursor at 11. Five Left
  // presses stop at 0, where Delete takes the 4 and Backspace finds nothing. Characters an input
  // does not accept are dropped without an error, while accepted text that makes no valid value
  // stays in the box and is reported. An empty target is valid, since that input is optional.
  const PlanCase cases[] = {
      {"opened", {}, "4096", "Q4_K_M", "", 4, std::nullopt},
      {"letters and dots are no context",
       {c('a'), c('.'), c('-')},
       "4096",
       "Q4_K_M",
       "",
       4,
       std::nullopt},
      {"emptied context", {cu}, "", "Q4_K_M", "", 0, "Context must be a positive integer"},
      {"a digit again", {cu, c('8')}, "8", "Q4_K_M", "", 1, std::nullopt},
      {"zero context", {cu, c('0')}, "0", "Q4_K_M", "", 1, "Context must be a positive integer"},
      {"beyond 32 bits", std::vector<KeyEvent>(7, c('0')), "40960000000", "Q4_K_M", "", 11,
       "Context must be a positive integer"},
      {"insert in the middle",
       {k(K::Left), k(K::Left), c('1')},
       "40196",
       "Q4_K_M",
       "",
       3,
       std::nullopt},
      {"left stops at 0, delete there",
       {k(K::Left), k(K::Left), k(K::Left), k(K::Left), k(K::Left), k(K::Delete), bs},
       "096",
       "Q4_K_M",
       "",
       0,
       std::nullopt},
      {"right stops at the end", {k(K::Right), c('1')}, "40961", "Q4_K_M", "", 5, std::nullopt},
      {"tab to quant", {tab}, "4096", "Q4_K_M", "", 6, std::nullopt},
      {"quant accepts letters, digits, - and _",
       {tab, cu, c('Q'), c('8'), c('_'), c('0'), c('.')},
       "4096",
       "Q8_0",
       "",
       4,
       std::nullopt},
      {"target: one dot only",
       {tab, tab, c('1'), c('.'), c('5'), c('.')},
       "4096",
       "Q4_K_M",
       "1.5",
       3,
       std::nullopt},
      {"target zero",
       {tab, tab, c('0')},
       "4096",
       "Q4_K_M",
       "0",
       1,
       "Target TPS must be a positive number"},
      {"target emptied again is absent",
       {tab, tab, c('0'), bs},
       "4096",
       "Q4_K_M",
       "",
       0,
       std::nullopt},
      {"target of a dot",
       {tab, tab, c('.')},
       "4096",
       "Q4_K_M",
       ".",
       1,
       "Target TPS must be a positive number"},
      {"j and k move between inputs; the planner's own message",
       {c('j'), c('j'), c('k'), c('1')},
       "4096",
       "Q4_K_M1",
       "",
       7,
       "Unsupported quantization 'Q4_K_M1'."},
      {"Up from context wraps to target",
       {k(K::Up), c('7')},
       "4096",
       "Q4_K_M",
       "7",
       1,
       std::nullopt},
      {"BackTab and Down",
       {k(K::BackTab), k(K::Down), c('2')},
       "40962",
       "Q4_K_M",
       "",
       5,
       std::nullopt},
  };
  for (const PlanCase& pc : cases) {
    TuiApp a = make_app(fake);
    press(a, {c('p')});
    press(a, pc.keys);
    EXPECT_EQ(a.mode, InputMode::PlanEdit) << pc.name;
    EXPECT_EQ(a.plan.context.text, pc.context) << pc.name;
    EXPECT_EQ(a.plan.quant.text, pc.quant) << pc.name;
    EXPECT_EQ(a.plan.target_tps.text, pc.target) << pc.name;
    EXPECT_EQ(active_plan_input(a).cursor, pc.cursor) << pc.name;
    EXPECT_EQ(a.plan.error, pc.error) << pc.name;
    // Plan and error exclude each other: a failing input must not leave the plan of the previous
    // text behind.
    EXPECT_EQ(a.plan.result.has_value(), !pc.error.has_value()) << pc.name;
  }
}

TEST_F(KeyTest, PlanOpensForTheSelectedModelAndQClosesIt) {
  press(app, {c('j'), k(K::Enter), c('p')});
  EXPECT_EQ(app.view, View::Plan);
  EXPECT_NE(app.view, View::Detail);
  // filtered holds indexes into fits, and the plan keeps that index, not the row number.
  EXPECT_EQ(app.plan.fit, app.filtered[1]);
  ASSERT_TRUE(app.plan.result);
  EXPECT_EQ(app.plan.result->model_name, "beta/Thinker-14B");
  EXPECT_EQ(app.plan.result->context, 4096u);

  press(app, {k(K::Tab), c('q')});  // "q" in the quantization input closes the plan
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_NE(app.view, View::Plan);
  // Closing drops the model and the result, but the input text stays as it was.
  EXPECT_FALSE(app.plan.fit);
  EXPECT_FALSE(app.plan.result);
  EXPECT_EQ(app.plan.quant.text, "Q4_K_M");
}

TEST_F(KeyTest, PlanContextStartsAtTheModelsLengthCappedAt8192) {
  std::vector<CatalogModel> catalog = {dense_model("org/Long-7B", 7.0, "Q4_K_M", 131072)};
  TuiApp a = make_app(fake, no_runtimes(), catalog);
  press(a, {c('p')});
  EXPECT_EQ(a.plan.context.text, "8192");
  EXPECT_EQ(active_plan_input(a).cursor, 4u);
}

TEST_F(KeyTest, PlanWithoutOrWithAVanishedModel) {
  // Called directly with no plan open, so plan.fit is empty.
  compute_plan(app);
  EXPECT_EQ(app.plan.error, "No model selected for plan");
  // An index equal to size() is one past the last fit, as a model that has gone from the list
  // might leave behind.
  app.plan.fit = app.fits.size();
  // A made-up result is put in place so the test can see the failure clear it.
  app.plan.result = HardwarePlan{};
  compute_plan(app);
  EXPECT_EQ(app.plan.error, "Selected model is no longer available");
  EXPECT_FALSE(app.plan.result);
}

// Alt with a key, as terminals send Alt+letter, is the plain key: it never
// does what Esc does (leave the search box, quit).
TEST_F(KeyTest, AltKeysActAsThePlainKey) {
  const KeyModifiers alt{false, false, true};
  press(app, {key_char(U'j', alt), key_char(U'j', alt)});
  EXPECT_EQ(app.selected, 2u);
  press(app, {key_press(K::End, alt)});
  EXPECT_EQ(app.selected, 10u);
  press(app, {c('/'), key_char(U'b', alt), key_char(U'x', alt)});
  EXPECT_EQ(app.mode, InputMode::Search);
  EXPECT_EQ(app.filters.search.text, "bx");
  // Esc first returns to Normal, where q quits; in the search box Alt+q would be typed.
  press(app, {k(K::Esc), key_char(U'q', alt)});
  EXPECT_TRUE(app.should_quit);
}

TEST_F(KeyTest, HelpOpensOverAnyModeScrollsAndCloses) {
  press(app, {c('?')});
  EXPECT_TRUE(app.help.open);
  EXPECT_EQ(app.mode, InputMode::Normal);
  app.viewport.help_scroll_max = 12;
  // Two steps reach 2, a page reaches 12 and the second page stays there. After that, k gives 11
  // and PageUp 1.
  press(app, {c('j'), c('j'), k(K::PageDown), k(K::PageDown)});
  EXPECT_EQ(app.help.scroll, 12u);
  press(app, {c('k'), k(K::PageUp)});
  EXPECT_EQ(app.help.scroll, 1u);
  press(app, {c('G'), c('/'), c('f')});  // the help's keys only, while it is open
  EXPECT_EQ(app.selected, 0u);
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_EQ(app.filters.fit, FitFilter::All);
  press(app, {c('q')});
  EXPECT_FALSE(app.help.open);
  EXPECT_FALSE(app.should_quit);

  for (KeyEvent open : {c('P'), c('V'), c('v'), c('p')}) {
    TuiApp a = make_app(fake);
    press(a, {open, c('?')});
    EXPECT_TRUE(a.help.open);
    // Read with the help open, which shows that the help does not replace the mode.
    InputMode mode = a.mode;
    press(a, {k(K::Esc)});
    EXPECT_FALSE(a.help.open);
    EXPECT_EQ(a.mode, mode) << "closing the help keeps the mode";
  }
  // In the search box "?" is a character.
  press(app, {c('/'), c('?')});
  EXPECT_FALSE(app.help.open);
  EXPECT_EQ(app.filters.search.text, "?");
}

TEST_F(KeyTest, ShiftJAndShiftKScrollTheDetailViewWithinItsLines) {
  press(app, {c('J')});
  EXPECT_EQ(app.detail_scroll, 0u) << "no detail view";
  press(app, {k(K::Enter)});
  app.viewport.detail_scroll_max = 3;
  press(app, {c('J'), c('J'), c('J'), c('J'), c('J')});
  EXPECT_EQ(app.detail_scroll, 3u);
  press(app, {c('K')});
  EXPECT_EQ(app.detail_scroll, 2u);
  press(app, {c('j')});  // another model's details start at its top
  EXPECT_EQ(app.detail_scroll, 0u);
  press(app, {c('J'), k(K::Enter), k(K::Enter)});
  EXPECT_EQ(app.detail_scroll, 0u);
}

TEST_F(KeyTest, TheColumnCursorSkipsColumnsANarrowTableLeftOut) {
  app.viewport.table_width =
      76;  // an 80-column terminal: 安装, 模型, 评分, tok/s*, 模式, 显存 %, 匹配
  std::vector<std::size_t> visited;
  press(app, {c('V')});
  for (int i = 0; i < 8; ++i) {
    press(app, {c('l')});
    visited.push_back(app.column_cursor);
  }
  // The cursor starts on 2 and passes the hidden 3 and 4 to reach 5, and later skips 7, 10 and 11.
  // Beyond 12 there is no shown column left, so further presses leave it at 12.
  EXPECT_EQ(visited, (std::vector<std::size_t>{5, 6, 8, 9, 12, 12, 12, 12}));
  // Going left it passes 9, 8, 6, 5 and 2 to reach 1; the seventh press stays there.
  press(app, {c('h'), c('h'), c('h'), c('h'), c('h'), c('h'), c('h')});
  EXPECT_EQ(app.column_cursor, 1u);
}

TEST_F(KeyTest, InTheMultiModelCompareEnterAndCChangeNothingBeneathIt) {
  // The mark is on row 0 and the range covers rows 1 and 2.
  press(app, {c('m'), c('j'), c('v'), c('j'), c('c')});
  ASSERT_EQ(app.view, View::MultiCompare);
  // handle_table() ignores both keys in this view, so neither the details nor the two-model
  // compare replaces it.
  press(app, {k(K::Enter), c('c')});
  EXPECT_EQ(app.view, View::MultiCompare);
  press(app, {c('p')});
  EXPECT_EQ(app.view, View::Plan);
  press(app, {k(K::Esc)});
  EXPECT_EQ(app.view, View::MultiCompare) << "a plan opened over the compare goes back to it";
  press(app, {c('q')});
  EXPECT_EQ(app.view, View::Table);
}

}  // namespace
}  // namespace vantor
