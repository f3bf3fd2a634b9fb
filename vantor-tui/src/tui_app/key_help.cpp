/*
 * Turns the key map into readable text: help lines for a mode, and status bar hints for the app's
 * present state. Both walk the map in order, keep the rows of one context and drop those whose
 * condition fails; hints also depend on the view and are sorted by rank. The small predicates at
 * the top answer those conditions and change nothing. Mode titles and install marks are fixed
 * tables beside this.
 */
#include "tui_app/key_help.hpp"

#include <algorithm>

namespace vantor {
namespace {

bool is_shown(Shown shown, bool runtimes, bool measured, bool architectures) {
  switch (shown) {
    case Shown::Always:
      return true;
    case Shown::WithRuntimes:
      return runtimes;
    case Shown::WithMeasurements:
      return measured;
    case Shown::WithArchitectures:
      return architectures;
  }
  // Reached only for a value outside the cases above; without a default label, compilers can warn
  // when a new enumerator is not handled.
  return true;
}

bool hint_in_view(HintView view, const TuiApp& app) {
  const bool multi = app.view == View::MultiCompare;
  switch (view) {
    case HintView::Any:
      return true;
    case HintView::Table:
      // Every view but the multi-model comparison counts as the table, Detail too, so Enter's row
      // is still there to switch to its other text.
      return !multi;
    case HintView::MultiCompare:
      return multi;
  }
  return true;
}

bool alt_applies(HintAlt alt, const TuiApp& app) {
  switch (alt) {
    case HintAlt::None:
      return false;
    case HintAlt::InDetail:
      return app.view == View::Detail;
    case HintAlt::InstalledFirst:
      return app.installed_first;
    case HintAlt::Calibrated:
      return app.measurements.calibrated;
    case HintAlt::Exact:
      return app.exact.on;
    case HintAlt::InMultiCompare:
      return app.view == View::MultiCompare;
  }
  return false;
}

}  // namespace

KeyContext key_context(InputMode mode) {
  switch (mode) {
    case InputMode::Normal:
      return KeyContext::Table;
    case InputMode::Visual:
      return KeyContext::Visual;
    case InputMode::ColumnSelect:
      return KeyContext::ColumnSelect;
    case InputMode::Search:
      return KeyContext::Search;
    case InputMode::PlanEdit:
      return KeyContext::PlanEdit;
    case InputMode::DownloadPicker:
      return KeyContext::Download;
    case InputMode::ProviderPopup:
    case InputMode::UseCasePopup:
    case InputMode::CapabilityPopup:
    case InputMode::QuantPopup:
    case InputMode::RunModePopup:
    case InputMode::ParamsPopup:
      return KeyContext::Checklist;
  }
  return KeyContext::Table;
}

KeyContext key_context(const TuiApp& app) {
  return app.help.open ? KeyContext::Help : key_context(app.mode);
}

std::vector<KeyHelp> key_help(InputMode mode, bool runtimes, bool measured, bool architectures) {
  std::vector<KeyHelp> lines;
  for (const KeyRow& row : key_map()) {
    // An empty keys text marks a row whose keys a neighbour describes: the table's k row is
    // covered by "↑↓ / j k".
    if (row.context != key_context(mode) || row.keys.empty()) continue;
    if (!is_shown(row.shown, runtimes, measured, architectures)) continue;
    lines.push_back({row.keys, row.help, row.keys_en, row.help_en});
  }
  return lines;
}

KeyHints key_hints(const TuiApp& app) {
  struct Ranked {
    int rank;
    std::string_view text;
    bool leave;
  };
  std::vector<Ranked> ranked;
  KeyHints hints;
  for (const KeyRow& row : key_map()) {
    if (row.context != key_context(app) || row.hint.empty()) continue;
    // Taken out before the view test, so the help hint also reaches the comparison; it has its own
    // field and is not among the items.
    if (row.action == Action::Help) {
      hints.help = row.hint;
      continue;
    }
    if (!is_shown(row.shown, app.runtimes.any(), app.measurements.any(), app.exact.available()))
      continue;
    if (!hint_in_view(row.view, app)) continue;
    ranked.push_back({row.rank, alt_applies(row.alt, app) ? row.alt_hint : row.hint,
                      row.action == Action::Leave});
  }
  // Stable, so rows of equal rank keep the map's order, as in range selection, where no row sets
  // one.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
  for (const Ranked& r : ranked) {
    // Noted before the push, so it is this item's index: search ranks Type 0, Leave 1, Clear 2,
    // CursorLeft 3, which gives leave = 1.
    if (r.leave) hints.leave = hints.items.size();
    hints.items.emplace_back(r.text);
  }
  return hints;
}

std::vector<ModeHelp> documented_modes() {
  // One popup stands for all six, as they share the Checklist context and would repeat the same
  // lines.
  return {{InputMode::Normal, "The table"},
          {InputMode::Search, "The search box (/)"},
          {InputMode::Visual, "Range selection (v)"},
          {InputMode::ColumnSelect, "Column selection (V)"},
          {InputMode::ProviderPopup, "Checklists (P, U, C and the columns picked with V)"},
          {InputMode::PlanEdit, "The plan (p)"},
          {InputMode::DownloadPicker, "The download choice (d)"}};
}

std::vector<MarkHelp> install_mark_help() {
  // Only the last row has a different mark_en: words in place of its moving picture.
  return {{"✓", "已安装 (Ollama、MLX 或 llama.cpp)", "✓", "installed (Ollama, MLX or llama.cpp)"},
          {"O", "可通过 Ollama 拉取", "O", "can be pulled through Ollama"},
          {"L", "可下载 GGUF 文件，用 llama.cpp 运行", "L",
           "a GGUF file can be downloaded and run with llama.cpp"},
          {"OL", "两种方式都可以", "OL", "both"},
          {"—", "这两种方式都无法获取", "—", "neither"},
          {"…", "正在检查", "…", "being checked"},
          {"⠋▒", "正在下载，后面是进度", "a spinner and a bar", "downloading, with the progress"}};
}

}  // namespace vantor
