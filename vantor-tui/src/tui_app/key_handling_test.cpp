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
  std::shared_ptr<ScriptedProviders> fake = std::make_shared<ScriptedProviders>();
  TuiApp app = make_app(fake);  // 11 rows, no runtime
};

// One table for the keys whose effect is a mode, a cursor row, the filters
// and the sort: key sequence -> expected state.
struct KeyCase {
  const char* name;
  std::vector<KeyEvent> keys;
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
  std::vector<KeyEvent> col5 = {c('V'), c('l'), c('l'), c('l')};  // "评分"
  auto then = [](std::vector<KeyEvent> a, std::vector<KeyEvent> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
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
    EXPECT_EQ(a.mode, kc.mode) << kc.name;
    EXPECT_EQ(a.selected, kc.selected) << kc.name;
    EXPECT_EQ(a.fit_filter, kc.fit) << kc.name;
    EXPECT_EQ(a.availability_filter, kc.avail) << kc.name;
    EXPECT_EQ(a.sort_column, kc.sort) << kc.name;
    EXPECT_EQ(a.sort_reverse, kc.reverse) << kc.name;
    EXPECT_EQ(a.search_text, kc.search) << kc.name;
  }
}

TEST_F(KeyTest, ActivatingTheScoreColumnReversesTheOrder) {
  Names before = shown_names(app);
  press(app, {c('V'), c('l'), c('l'), c('l'), k(K::Enter)});
  Names reversed = shown_names(app);
  EXPECT_EQ(reversed.front(), "alpha/Giant-1000B");
  EXPECT_EQ(Names(reversed.rbegin(), reversed.rend()), before);
  press(app, {k(K::Enter)});
  EXPECT_EQ(shown_names(app), before);
}

TEST_F(KeyTest, MovementOnAnEmptyListStaysAtZero) {
  app.search_text = "no such model";
  apply_filters(app);
  for (KeyEvent key : {c('G'), k(K::End), k(K::PageDown), key_ctrl(U'd'), c('j'), c('k'),
                       k(K::PageUp), key_ctrl(U'u')}) {
    handle_key(app, key);
    EXPECT_EQ(app.selected, 0u);
  }
  for (KeyEvent key : {c('p'), c('m'), c('v'), c('c')}) handle_key(app, key);
  EXPECT_FALSE(app.show_plan);
  EXPECT_FALSE(app.show_multi_compare);
}

TEST_F(KeyTest, BackClosesOneViewAtATimeThenQuits) {
  press(app, {k(K::Enter)});
  EXPECT_TRUE(app.show_detail);
  press(app, {c('q')});
  EXPECT_FALSE(app.show_detail);
  EXPECT_FALSE(app.should_quit);
  press(app, {k(K::Esc)});
  EXPECT_TRUE(app.should_quit);
}

TEST_F(KeyTest, MultiCompareScrollsAndClosesButTheMarkSurvives) {
  press(app, {c('m'), c('v'), c('j'), c('j'), c('c')});
  ASSERT_TRUE(app.show_multi_compare);
  ASSERT_EQ(app.compare_rows.size(), 3u);
  press(app, {k(K::Right), c('l'), c('l')});
  EXPECT_EQ(app.compare_scroll, 2u);
  press(app, {c('h')});
  EXPECT_EQ(app.compare_scroll, 1u);
  press(app, {c('q')});
  EXPECT_FALSE(app.show_multi_compare);
  EXPECT_TRUE(app.compare_rows.empty());
  EXPECT_EQ(app.marked_name, "gamma/Seer-11B");
  EXPECT_FALSE(app.should_quit);
  press(app, {c('l')});  // no compare shown: nothing scrolls
  EXPECT_EQ(app.compare_scroll, 1u);
}

TEST_F(KeyTest, EnterTogglesDetailAndClosesTheTwoModelCompare) {
  press(app, {c('m'), c('j'), c('c')});
  ASSERT_TRUE(app.show_compare);
  press(app, {k(K::Enter)});
  EXPECT_TRUE(app.show_detail);
  EXPECT_FALSE(app.show_compare);
  press(app, {k(K::Enter)});
  EXPECT_FALSE(app.show_detail);
}

TEST_F(KeyTest, RuntimeKeysDoNothingWithoutARuntime) {
  press(app, {c('i'), c('r'), c('d')});
  EXPECT_FALSE(app.installed_first);
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_FALSE(app.status_message);

  app.llamacpp_available = true;
  press(app, {c('i')});
  EXPECT_TRUE(app.installed_first);
  press(app, {c('r')});
  EXPECT_EQ(fake->calls(), (Names{"refresh ollama", "scan mlx", "scan gguf /fake/models"}));
}

TEST_F(KeyTest, ThemeKeyCyclesAndSaves) {
  TempDir dir;
  app.theme_path = dir.path + "/.config/vantor/theme";
  press(app, {c('t')});
  EXPECT_EQ(app.theme, Theme::Dracula);
  EXPECT_EQ(read_file(*app.theme_path), "Dracula");
  for (int i = 0; i < 5; ++i) press(app, {c('t')});
  EXPECT_EQ(app.theme, Theme::Default);
  EXPECT_EQ(read_file(*app.theme_path), "默认");
  EXPECT_FALSE(app.status_message);

  app.theme_path.reset();  // neither HOME nor USERPROFILE: the change lives in memory only
  press(app, {c('t')});
  EXPECT_EQ(app.theme, Theme::Dracula);
  EXPECT_EQ(load_theme(dir.path + "/.config/vantor/theme"), Theme::Default);
}

TEST_F(KeyTest, SearchBoxEditsWholeCharacters) {
  press(app, {c('/')});
  press(app, typed(U"编程"));
  EXPECT_EQ(shown_names(app), (Names{"beta/Coder-7B", "beta/Small-Coder-3B"}));
  press(app, {k(K::Backspace)});
  EXPECT_EQ(app.search_text, "编");
  EXPECT_EQ(app.search_cursor, 3u);
  press(app, {k(K::Delete)});  // at the end: nothing
  EXPECT_EQ(app.search_text, "编");

  press(app, {key_ctrl(U'u')});
  EXPECT_EQ(app.search_text, "");
  EXPECT_EQ(app.search_cursor, 0u);
  EXPECT_EQ(app.filtered.size(), 11u);
  press(app, {k(K::Backspace)});  // at 0: nothing
  EXPECT_EQ(app.search_cursor, 0u);

  // A combining mark is a character of its own.
  press(app, typed(U"e\u0301"));
  press(app, {k(K::Backspace)});
  EXPECT_EQ(app.search_text, "e");
  // Control with another letter types it; Control+d is not a character here.
  press(app, {key_ctrl(U'x'), key_ctrl(U'd'), key_char(U'y', {false, false, true})});
  EXPECT_EQ(app.search_text, "exy");
  // Values that are no characters cannot be encoded and are ignored.
  press(app, {c(0xD800), c(0x110000)});
  EXPECT_EQ(app.search_text, "exy");
  EXPECT_EQ(app.search_cursor, 3u);

  press(app, {k(K::Enter)});
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_EQ(app.search_text, "exy");  // keeps filtering
  EXPECT_TRUE(app.filtered.empty());
}

TEST_F(KeyTest, DeleteRemovesTheCharacterAtTheCursor) {
  app.search_text = "a编b";
  app.search_cursor = 1;
  app.mode = InputMode::Search;
  press(app, {k(K::Delete)});
  EXPECT_EQ(app.search_text, "ab");
  EXPECT_EQ(app.search_cursor, 1u);
}

TEST_F(KeyTest, BackspaceOnInvalidUtf8StaysInsideTheText) {
  app.search_text = "a\x80\x80\x80\x80\xe7\xbc";
  app.search_cursor = app.search_text.size();
  app.mode = InputMode::Search;
  std::vector<std::size_t> cursors;
  while (app.search_cursor > 0) {
    press(app, {k(K::Backspace)});
    cursors.push_back(app.search_cursor);
  }
  EXPECT_EQ(cursors, (std::vector<std::size_t>{6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(app.search_text, "");
}

TEST_F(KeyTest, PopupsToggleAndCheckAllOrNone) {
  press(app, {c('P'), c('k'), c('j'), k(K::Enter)});  // uncheck Beta
  EXPECT_EQ(app.provider_selected, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(app.filtered.size(), 7u);
  press(app, {c('j'), c('j'), c('j')});
  EXPECT_EQ(app.popup_cursor[static_cast<std::size_t>(Popup::Provider)], 2u);
  press(app, {c('a')});  // one unchecked: check all
  EXPECT_EQ(app.filtered.size(), 11u);
  press(app, {c('a')});  // all checked: uncheck all, which hides every model
  EXPECT_TRUE(app.filtered.empty());
  EXPECT_EQ(app.selected, 0u);
  press(app, {c('P')});
  EXPECT_EQ(app.mode, InputMode::Normal);

  press(app, {c('C'), c(' ')});  // uncheck Vision: only tool-use models remain
  EXPECT_EQ(app.capability_selected, (std::vector<bool>{false, true}));
  press(app, {c('a'), c('a'), c('C'), c('P')});  // "P" opened the provider popup from Normal
  EXPECT_EQ(app.mode, InputMode::ProviderPopup);
}

struct PlanCase {
  const char* name;
  std::vector<KeyEvent> keys;
  std::string context, quant, target;
  std::size_t cursor;
  std::optional<std::string> error;
};

TEST_F(KeyTest, PlanInputs) {
  KeyEvent tab = k(K::Tab), bs = k(K::Backspace), cu = key_ctrl(U'u');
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
    EXPECT_EQ(a.plan_context, pc.context) << pc.name;
    EXPECT_EQ(a.plan_quant, pc.quant) << pc.name;
    EXPECT_EQ(a.plan_target_tps, pc.target) << pc.name;
    EXPECT_EQ(a.plan_cursor, pc.cursor) << pc.name;
    EXPECT_EQ(a.plan_error, pc.error) << pc.name;
    EXPECT_EQ(a.plan_result.has_value(), !pc.error.has_value()) << pc.name;
  }
}

TEST_F(KeyTest, PlanOpensForTheSelectedModelAndQClosesIt) {
  press(app, {c('j'), k(K::Enter), c('p')});
  EXPECT_TRUE(app.show_plan);
  EXPECT_FALSE(app.show_detail);
  EXPECT_EQ(app.plan_fit, app.filtered[1]);
  ASSERT_TRUE(app.plan_result);
  EXPECT_EQ(app.plan_result->model_name, "beta/Thinker-14B");
  EXPECT_EQ(app.plan_result->context, 4096u);

  press(app, {k(K::Tab), c('q')});  // "q" in the quantization input closes the plan
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_FALSE(app.show_plan);
  EXPECT_FALSE(app.plan_fit);
  EXPECT_FALSE(app.plan_result);
  EXPECT_EQ(app.plan_quant, "Q4_K_M");
}

TEST_F(KeyTest, PlanContextStartsAtTheModelsLengthCappedAt8192) {
  std::vector<CatalogModel> catalog = {dense_model("org/Long-7B", 7.0, "Q4_K_M", 131072)};
  TuiApp a = make_app(fake, no_runtimes(), catalog);
  press(a, {c('p')});
  EXPECT_EQ(a.plan_context, "8192");
  EXPECT_EQ(a.plan_cursor, 4u);
}

TEST_F(KeyTest, PlanWithoutOrWithAVanishedModel) {
  compute_plan(app);
  EXPECT_EQ(app.plan_error, "No model selected for plan");
  app.plan_fit = app.fits.size();
  app.plan_result = HardwarePlan{};
  compute_plan(app);
  EXPECT_EQ(app.plan_error, "Selected model is no longer available");
  EXPECT_FALSE(app.plan_result);
}

}  // namespace
}  // namespace vantor
