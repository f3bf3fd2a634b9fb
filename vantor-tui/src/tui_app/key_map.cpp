/*
 * Holds the table that ties keys to actions in each context, and looks key events up in it. Rows
 * are built at compile time by chained setters and kept in one constant array; key_map hands it
 * out, so help lines and status hints come from the same rows that decide what a key does.
 * key_action walks the array in order and returns the action of the first row of the context that
 * names the key. Typing is the fallback, taken only when no row names the key and the context has
 * a Type row.
 */
#include "tui_app/key_map.hpp"

namespace vantor {
namespace {

// Sets the code alone, which is enough for named keys: chord_names reads ch and control only for
// function keys and characters.
constexpr Chord key(KeyCode code) { return {code}; }
// Upper and lower case are separate chords, and the table relies on it: 'v' starts the range
// selection and 'V' the column selection.
constexpr Chord ch(char32_t c) { return {KeyCode::Char, c}; }
// The third member marks the control key and sends the lookup to is_ctrl_char instead of is_char,
// so Ctrl-U and 'U' can have different actions in the table.
constexpr Chord ctrl(char32_t c) { return {KeyCode::Char, c, true}; }
// Shift-Tab has a key code of its own here and is not Tab with a modifier; the plan uses the two
// to step back and forth between inputs.
constexpr Chord kBackTab = key(KeyCode::BackTab);
// For a function key the character slot carries the key's number, here 1, which chord_names
// compares with the event's f_number.
constexpr Chord kF1 = {KeyCode::F, 1};
constexpr Chord kBackspace = key(KeyCode::Backspace);
constexpr Chord kDelete = key(KeyCode::Delete);
constexpr Chord kDown = key(KeyCode::Down);
constexpr Chord kEnd = key(KeyCode::End);
constexpr Chord kEnter = key(KeyCode::Enter);
constexpr Chord kEsc = key(KeyCode::Esc);
constexpr Chord kHome = key(KeyCode::Home);
constexpr Chord kLeft = key(KeyCode::Left);
constexpr Chord kPageDown = key(KeyCode::PageDown);
constexpr Chord kPageUp = key(KeyCode::PageUp);
constexpr Chord kRight = key(KeyCode::Right);
constexpr Chord kTab = key(KeyCode::Tab);
constexpr Chord kUp = key(KeyCode::Up);

// Short names for the contexts. A using enum for KeyContext beside the one for Action would clash,
// as both have enumerators such as Search, Visual and Help.
constexpr KeyContext kTable = KeyContext::Table;
constexpr KeyContext kVisual = KeyContext::Visual;
constexpr KeyContext kColumns = KeyContext::ColumnSelect;
constexpr KeyContext kSearch = KeyContext::Search;
constexpr KeyContext kPlan = KeyContext::PlanEdit;
constexpr KeyContext kChecklist = KeyContext::Checklist;
constexpr KeyContext kDownload = KeyContext::Download;
// Used while the help screen is open, whatever the mode. Its rows carry hints but no help texts,
// and F1, which opens the help elsewhere, leaves it here.
constexpr KeyContext kHelp = KeyContext::Help;

using enum Action;

// A row of the map, written as a chain: Row(context, keys, action).hint(...)...
struct Row : KeyRow {
  // Row adds setters but no data to KeyRow, so storing it in the map's KeyRow array copies the
  // base part and loses nothing. Up to three chords may be given; unfilled slots hold default
  // chords, and fields that no setter touches keep KeyRow's defaults.
  constexpr Row(KeyContext context, std::array<Chord, 3> chords, Action action)
      : KeyRow{context, chords, action} {}
  // Like the other setters it changes a copy and returns it, which lets a chain start from a
  // temporary in a constant expression. The KeyRow:: prefix is needed because the method hides the
  // field of the same name. A row without a hint stays out of the status bar.
  constexpr Row hint(std::string_view text) const {
    Row r = *this;
    r.KeyRow::hint = text;
    return r;
  }
  // The order is Chinese keys and text, then English keys and text; all four are string views, so
  // swapped arguments would still compile. One row may speak for a pair: PageUp's says "PgUp /
  // PgDn", and PageDown's has no help call and gets no line of its own.
  constexpr Row help(std::string_view keys_zh, std::string_view zh, std::string_view keys_en,
                     std::string_view en) const {
    Row r = *this;
    r.keys = keys_zh;
    r.KeyRow::help = zh;
    r.keys_en = keys_en;
    r.help_en = en;
    return r;
  }
  // Governs only whether the help line and hint appear. key_action does not read it, so 'd' in the
  // table gives Download even when no runtime is present and its row is hidden.
  constexpr Row shown(Shown when) const {
    Row r = *this;
    r.KeyRow::shown = when;
    return r;
  }
  // Limits the status bar hint alone. key_help does not test it, so the comparison's scroll keys
  // are listed with the table's other keys, and key_action finds them in either view.
  constexpr Row view(HintView where) const {
    Row r = *this;
    r.KeyRow::view = where;
    return r;
  }
  // Sets the second text together with the condition that selects it, so neither is given without
  // the other. While installed_first is on, for example, the 'i' hint reads "i:全部" instead of
  // "i:已安装↑".
  constexpr Row alt(HintAlt when, std::string_view text) const {
    Row r = *this;
    r.KeyRow::alt = when;
    r.alt_hint = text;
    return r;
  }
  // Place in the status bar, lowest first; key lookup and help lines follow the map's order
  // instead. The table's 'v' has rank 5 and 'V' rank 6, so the hint for 'v' comes first although
  // its row stands below.
  constexpr Row rank(int place) const {
    Row r = *this;
    r.KeyRow::rank = place;
    return r;
  }
};

// Within a context a row's keys are looked up in this order; the help lines
// come in it too.
constexpr KeyRow kKeyMap[] = {
    // ---- The table.
    Row(kTable, {kDown, ch('j')}, MoveDown)
        .hint("↑↓/jk:导航")
        .help("↑↓ / j k", "上下移动一行", "Up Down / j k", "move one row")
        .view(HintView::Table)
        .rank(0),
    Row(kTable, {kUp, ch('k')}, MoveUp),
    Row(kTable, {ch('g'), kHome}, Top).help("g / Home", "第一行", "g / Home", "first row"),
    Row(kTable, {ch('G'), kEnd}, Bottom).help("G / End", "最后一行", "G / End", "last row"),
    Row(kTable, {kPageUp}, PageUp)
        .help("PgUp / PgDn", "上下移动十行", "PageUp / PageDown", "move ten rows"),
    Row(kTable, {kPageDown}, PageDown),
    Row(kTable, {ctrl('u')}, HalfPageUp)
        .help("Ctrl-U / Ctrl-D", "上下移动五行", "Ctrl-U / Ctrl-D", "move five rows"),
    Row(kTable, {ctrl('d')}, HalfPageDown),
    Row(kTable, {kEnter}, ToggleDetail)
        .hint("Enter:详情")
        .help("Enter", "打开或关闭详情", "Enter", "open or close the model's details")
        .view(HintView::Table)
        .alt(HintAlt::InDetail, "Enter:表格")
        .rank(1),
    Row(kTable, {ch('J')}, DetailDown)
        .help("J / K", "详情比屏幕高时上下滚动", "J / K",
              "scroll the details when they are taller than the screen"),
    Row(kTable, {ch('K')}, DetailUp),
    Row(kTable, {ch('/')}, Search)
        .hint("/:搜索")
        .help("/", "搜索 (名称、提供商、参数、用途、能力)", "/",
              "search (name, maker, size, use case, capability)")
        .view(HintView::Table)
        .rank(2),
    Row(kTable, {ch('f')}, StepFit)
        .hint("f:匹配屏")
        .help("f", "按匹配程度过滤", "f", "step the fit filter")
        .view(HintView::Table)
        .rank(3),
    Row(kTable, {ch('a')}, StepAvailability)
        .help("a", "按可用性过滤 (全部 / 有GGUF / 已安装)", "a",
              "step the availability filter (all / has GGUF / installed)"),
    Row(kTable, {ch('s')}, StepSort)
        .hint("s:排序")
        .help("s", "切换排序列", "s", "step the sort column")
        .view(HintView::Table)
        .rank(4),
    Row(kTable, {ch('P')}, ProviderPopup)
        .hint("P:提供商")
        .help("P / U / C", "提供商 / 用途 / 能力 过滤", "P / U / C",
              "maker, use-case and capability checklists")
        .view(HintView::Table)
        .rank(16),
    Row(kTable, {ch('U')}, UseCasePopup).hint("U:用途").view(HintView::Table).rank(17),
    Row(kTable, {ch('C')}, CapabilityPopup).hint("C:能力").view(HintView::Table).rank(18),
    Row(kTable, {ch('V')}, ColumnSelect)
        .hint("V:单列过滤")
        .help("V", "单列模式：在表头选择一列过滤或排序", "V",
              "pick a column from the header to filter or sort by")
        .view(HintView::Table)
        .rank(6),
    Row(kTable, {ch('v')}, Visual)
        .hint("v:选中模式")
        .help("v", "多选模式：选择一段模型对比", "v", "select a range of models to compare")
        .view(HintView::Table)
        .rank(5),
    Row(kTable, {ch('m')}, Mark)
        .hint("m:标记")
        .help("m / x", "标记对比基准 / 清除标记", "m / x", "mark a model / clear the mark")
        .view(HintView::Table)
        .rank(9),
    Row(kTable, {ch('x')}, ClearMark).hint("x:清除标记").view(HintView::Table).rank(11),
    Row(kTable, {ch('c')}, Compare)
        .hint("c:对比")
        .help("c", "与标记的模型对比", "c", "compare the highlighted model with the marked one")
        .view(HintView::Table)
        .rank(10),
    Row(kTable, {ch('p')}, Plan)
        .hint("p:规划")
        .help("p", "为选中模型规划硬件", "p", "plan the hardware for the model")
        .view(HintView::Table)
        .rank(8),
    Row(kTable, {ch('t')}, Theme)
        .hint("t:主题")
        .help("t", "切换主题", "t", "next colour theme")
        .view(HintView::Table)
        .rank(7),
    Row(kTable, {ch('i')}, InstalledFirst)
        .hint("i:已安装↑")
        .help("i", "已安装的模型排在前面", "i", "installed models first")
        .shown(Shown::WithRuntimes)
        .view(HintView::Table)
        .alt(HintAlt::InstalledFirst, "i:全部")
        .rank(12),
    Row(kTable, {ch('d')}, Download)
        .hint("d:下载")
        .help("d", "下载选中的模型", "d", "download the model (through Ollama or as a GGUF file)")
        .shown(Shown::WithRuntimes)
        .view(HintView::Table)
        .rank(13),
    // Whatever was found at start: a runtime may have come up or answered late since.
    Row(kTable, {ch('r')}, Refresh)
        .hint("r:刷新")
        .help("r", "重新检测运行时并读取已安装的模型", "r",
              "ask the runtimes again and read the installed models")
        .view(HintView::Table)
        .rank(14),
    Row(kTable, {ch('b')}, Calibrate)
        .hint("b:校准")
        .help("b", "按本机实测校准 tok/s 预估 / 恢复", "b",
              "scale tok/s estimates by this machine's measurements / undo")
        .shown(Shown::WithMeasurements)
        .view(HintView::Table)
        .alt(HintAlt::Calibrated, "b:取消校准")
        .rank(15),
    Row(kTable, {ch('e')}, Exact)
        .hint("e:精确内存")
        .help("e", "按模型架构精确计算内存 (≡) / 恢复估算", "e",
              "exact memory from the model's architecture (marked ≡) / back to the estimate")
        .shown(Shown::WithArchitectures)
        .view(HintView::Table)
        .alt(HintAlt::Exact, "e:估算内存")
        .rank(16),
    Row(kTable, {kLeft, ch('h')}, ScrollLeft)
        .hint("←/→/hl:滚动")
        .help("← → / h l", "多模型对比中左右滚动", "Left Right / h l",
              "scroll a comparison of several models")
        .view(HintView::MultiCompare),
    Row(kTable, {kRight, ch('l')}, ScrollRight),
    Row(kTable, {kEsc, ch('q')}, Leave)
        .hint("q:退出")
        .help("q / Esc", "关闭当前视图；在表格中退出", "q / Esc",
              "close the view; in the table, quit")
        .alt(HintAlt::InMultiCompare, "q/Esc:关闭")
        .rank(19),
    Row(kTable, {ch('?'), kF1}, Help)
        .hint("?:帮助")
        .help("? / F1", "本帮助", "? / F1", "the keys of the current mode"),
    // ---- Range selection.
    Row(kVisual, {kDown, ch('j')}, MoveDown)
        .hint("↑↓/jk:扩展选区")
        .help("↑↓ / j k", "扩展选区", "Up Down / j k", "extend the range"),
    Row(kVisual, {kUp, ch('k')}, MoveUp),
    Row(kVisual, {ch('g'), kHome}, Top)
        .help("g G / Home End", "选到第一行 / 最后一行", "g G / Home End",
              "extend to the first / last row"),
    Row(kVisual, {ch('G'), kEnd}, Bottom),
    Row(kVisual, {kPageUp}, PageUp)
        .help("PgUp / PgDn", "上下移动十行", "PageUp / PageDown", "move ten rows"),
    Row(kVisual, {kPageDown}, PageDown),
    Row(kVisual, {ctrl('u')}, HalfPageUp)
        .help("Ctrl-U / Ctrl-D", "上下移动五行", "Ctrl-U / Ctrl-D", "move five rows"),
    Row(kVisual, {ctrl('d')}, HalfPageDown),
    Row(kVisual, {ch('c')}, Compare)
        .hint("c:对比选区")
        .help("c", "对比选区中的模型", "c", "compare the models of the range"),
    Row(kVisual, {ch('m')}, Mark).hint("m:标记").help("m", "标记对比基准", "m", "mark a model"),
    Row(kVisual, {ch('q'), ch('v'), kEsc}, Leave)
        .hint("Esc:退出")
        .help("q / v / Esc", "退出多选", "q / v / Esc", "leave the range selection"),
    Row(kVisual, {ch('?'), kF1}, Help).hint("?:帮助"),
    // ---- Column selection.
    Row(kColumns, {kRight, ch('l')}, ColumnRight)
        .hint("←/→:选择列")
        .help("← → / h l", "选择列", "Left Right / h l", "choose a column"),
    Row(kColumns, {kLeft, ch('h')}, ColumnLeft),
    Row(kColumns, {kDown, ch('j')}, MoveDown)
        .hint("↑↓:导航")
        .help("↑↓ / j k", "上下移动一行", "Up Down / j k", "move one row"),
    Row(kColumns, {kUp, ch('k')}, MoveUp),
    // The column's name fills the braces.
    Row(kColumns, {kEnter, ch(' ')}, Choose)
        .hint("Enter:过滤列 [{}]")
        .help("Enter / Space", "在该列过滤或排序 (排序列再按一次反向)", "Enter / Space",
              "filter or sort by the column (again on the sort column: reverse)"),
    Row(kColumns, {ch('q'), kEsc}, Leave)
        .hint("Esc:退出")
        .help("q / Esc", "退出单列模式", "q / Esc", "leave the column selection"),
    Row(kColumns, {ch('?'), kF1}, Help).hint("?:帮助"),
    // ---- The search box; "?" is typed into it.
    Row(kSearch, {}, Type)
        .hint("输入搜索词")
        .help("字符", "输入搜索词", "characters", "type the search")
        .rank(0),
    Row(kSearch, {kBackspace}, EraseBefore)
        .help("Backspace / Delete", "删除", "Backspace / Delete", "delete"),
    Row(kSearch, {kDelete}, EraseAt),
    Row(kSearch, {ctrl('u')}, Clear)
        .hint("Ctrl-U:清空")
        .help("Ctrl-U", "清空", "Ctrl-U", "clear")
        .rank(2),
    Row(kSearch, {kLeft}, CursorLeft)
        .hint("←/→:光标")
        .help("← → / Home End", "移动光标", "Left Right / Home End", "move the cursor")
        .rank(3),
    Row(kSearch, {kRight}, CursorRight),
    Row(kSearch, {kHome}, CursorHome),
    Row(kSearch, {kEnd}, CursorEnd),
    Row(kSearch, {kDown}, MoveDown).help("↑↓", "上下移动一行", "Up Down", "move one row"),
    Row(kSearch, {kUp}, MoveUp),
    Row(kSearch, {kEnter, kEsc}, Leave)
        .hint("Esc:完成")
        .help("Enter / Esc", "完成 (搜索词保留)", "Enter / Esc", "done (the search stays)")
        .rank(1),
    // "?" is typed here: the help is F1's alone.
    Row(kSearch, {kF1}, Help)
        .hint("F1:帮助")
        .help("F1", "本帮助", "F1", "the keys of the search box"),
    // ---- The plan's inputs; the keys that move or close are never typed.
    Row(kPlan, {kDown, kTab, ch('j')}, NextField)
        .hint("Tab/jk:切换字段")
        .help("Tab / ↓ / j", "下一个输入项", "Tab / Down / j", "next input"),
    Row(kPlan, {kUp, kBackTab, ch('k')}, PrevField)
        .help("BackTab / ↑ / k", "上一个输入项", "Shift-Tab / Up / k", "previous input"),
    Row(kPlan, {kLeft}, CursorLeft)
        .hint("←/→:光标")
        .help("← →", "移动光标", "Left Right", "move the cursor"),
    Row(kPlan, {kRight}, CursorRight),
    Row(kPlan, {kHome}, CursorHome)
        .help("Home / End", "光标到开头 / 结尾", "Home / End", "cursor to the start / end"),
    Row(kPlan, {kEnd}, CursorEnd),
    Row(kPlan, {}, Type)
        .hint("字符:编辑")
        .help("字符", "编辑 (上下文：数字；量化：字母、数字、- _；目标 TPS：数字和 .)",
              "characters",
              "edit (context: digits; quantization: letters, digits, - and _; target speed: digits "
              "and "
              ".)"),
    Row(kPlan, {kBackspace}, EraseBefore)
        .hint("Backspace/Delete:删除")
        .help("Backspace / Delete", "删除", "Backspace / Delete", "delete"),
    Row(kPlan, {kDelete}, EraseAt),
    Row(kPlan, {ctrl('u')}, Clear)
        .hint("Ctrl-U:清空")
        .help("Ctrl-U", "清空当前输入项", "Ctrl-U", "clear the input"),
    Row(kPlan, {ch('q'), kEsc}, Leave)
        .hint("Esc:退出")
        .help("q / Esc", "关闭规划", "q / Esc", "close the plan"),
    Row(kPlan, {ch('?'), kF1}, Help).hint("?:帮助"),
    // ---- A checklist popup; the key that opened it closes it too.
    Row(kChecklist, {kDown, ch('j')}, MoveDown)
        .hint("↑↓/jk:导航")
        .help("↑↓ / j k", "移动光标", "Up Down / j k", "move the cursor"),
    Row(kChecklist, {kUp, ch('k')}, MoveUp),
    Row(kChecklist, {kPageUp}, PageUp)
        .help("PgUp / PgDn", "翻页 (每次十项)", "PageUp / PageDown", "page by ten entries"),
    Row(kChecklist, {kPageDown}, PageDown),
    Row(kChecklist, {kEnter, ch(' ')}, Choose)
        .hint("Space:勾选")
        .help("Enter / Space", "勾选或取消当前项", "Enter / Space", "check or uncheck the entry"),
    Row(kChecklist, {ch('a')}, ChooseAll)
        .hint("a:全选/反选")
        .help("a", "全选；已全选时全部取消", "a", "check all; uncheck all when all are checked"),
    Row(kChecklist, {ch('q'), kEsc}, Leave)
        .hint("Esc:离开")
        .help("q / Esc", "关闭弹窗", "q / Esc", "close the popup"),
    Row(kChecklist, {ch('?'), kF1}, Help).hint("?:帮助"),
    // ---- The download choice.
    Row(kDownload, {kDown, ch('j')}, MoveDown)
        .hint("↑↓/jk:选择")
        .help("↑↓ / j k", "选择下载方式", "Up Down / j k", "choose how to download"),
    Row(kDownload, {kUp, ch('k')}, MoveUp),
    Row(kDownload, {kEnter, ch(' ')}, Choose)
        .hint("Enter:开始下载")
        .help("Enter / Space", "开始下载", "Enter / Space", "start the download"),
    Row(kDownload, {ch('q'), kEsc}, Leave)
        .hint("Esc:取消")
        .help("q / Esc", "取消", "q / Esc", "cancel"),
    Row(kDownload, {ch('?'), kF1}, Help).hint("?:帮助"),
    // ---- The help screen, over any mode.
    Row(kHelp, {ch('?'), ch('q'), kEsc}, Leave).hint("q/Esc/?:关闭"),
    Row(kHelp, {kF1}, Leave),
    Row(kHelp, {kDown, ch('j')}, MoveDown).hint("↑↓/jk:滚动"),
    Row(kHelp, {kUp, ch('k')}, MoveUp),
    Row(kHelp, {kPageDown}, PageDown).hint("PgUp/PgDn:翻页"),
    Row(kHelp, {kPageUp}, PageUp),
};

// Matches one chord against an event. The chord's code picks the rule: function keys by number,
// named keys by code, characters by value and control.
bool chord_names(const Chord& chord, const KeyEvent& key) {
  // The code F is shared by the function keys, so the number must agree too: against kF1, an F2
  // event passes is_key and then fails on 2 == 1.
  if (chord.code == KeyCode::F) return is_key(key, KeyCode::F) && key.f_number == chord.ch;
  // Other is refused before is_key is asked, so a chord with that code matches nothing, not even
  // an event carrying the same code.
  if (chord.code != KeyCode::Char) return chord.code != KeyCode::Other && is_key(key, chord.code);
  return chord.control ? is_ctrl_char(key, chord.ch) : is_char(key, chord.ch);
}

}  // namespace

// The array lives as long as the program, so the string views that key_help and key_hints take
// from its rows stay valid after they return.
std::span<const KeyRow> key_map() { return kKeyMap; }

// Does not look at the row's context; a caller has to compare that first, as key_action does,
// since keys such as 'q' and Esc appear in several contexts.
bool row_names(const KeyRow& row, const KeyEvent& key) {
  // Unfilled slots are tried as well, so a default chord must match nothing. The Type rows,
  // written with no chords at all, depend on this: otherwise they would claim a key here.
  for (const Chord& chord : row.chords)
    if (chord_names(chord, key)) return true;
  return false;
}

// An empty result means the key does nothing in this context. The same key can differ by context:
// '?' gives Help in the table, but in the search box no row names it and it becomes Type.
std::optional<Action> key_action(KeyContext context, const KeyEvent& key) {
  // Notes that the context takes text without ending the search. In the plan the Type row stands
  // above those for Backspace, Ctrl-U and 'q', and these must still win over typing.
  const KeyRow* typed = nullptr;
  for (const KeyRow& row : kKeyMap) {
    if (row.context != context) continue;
    // The first match decides, so if two rows of a context name the same key, the lower one is
    // never reached by it. Check the context's existing rows before adding a key.
    if (row_names(row, key)) return row.action;
    if (row.action == Action::Type) typed = &row;
  }
  // Both tests are needed: 'z' in the table finds no Type row and gives nothing, and in the search
  // box a key that is_typed_char refuses is not taken as text.
  if (typed && is_typed_char(key)) return Action::Type;
  return std::nullopt;
}

}  // namespace vantor
