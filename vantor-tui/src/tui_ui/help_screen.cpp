#include "tui_ui/help_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "tui_ui/main_screen.hpp"

namespace vantor {
namespace {

constexpr int kKeyColumn = 18;  // cells of the key column
constexpr int kHelpWidth = 76;

struct KeyHelp {
  std::string_view keys;
  std::string_view meaning;
};

// The keys of a checkbox popup.
constexpr KeyHelp kPopupKeys[] = {
    {"↑↓ / j k", "移动光标"},
    {"PgUp / PgDn", "翻页 (每次十项)"},
    {"Enter / Space", "勾选或取消当前项"},
    {"a", "全选；已全选时全部取消"},
    {"q / Esc", "关闭弹窗"},
};

std::vector<KeyHelp> keys_of(const TuiApp& app) {
  switch (app.mode) {
    case InputMode::Normal: {
      std::vector<KeyHelp> keys = {
          {"↑↓ / j k", "上下移动一行"},
          {"g / Home", "第一行"},
          {"G / End", "最后一行"},
          {"PgUp / PgDn", "上下移动十行"},
          {"Ctrl-U / Ctrl-D", "上下移动五行"},
          {"Enter", "打开或关闭详情"},
          {"J / K", "详情比屏幕高时上下滚动"},
          {"/", "搜索 (名称、提供商、参数、用途、能力)"},
          {"f", "按匹配程度过滤"},
          {"a", "按可用性过滤 (全部 / 有GGUF / 已安装)"},
          {"s", "切换排序列"},
          {"P / U / C", "提供商 / 用途 / 能力 过滤"},
          {"V", "单列模式：在表头选择一列过滤或排序"},
          {"v", "多选模式：选择一段模型对比"},
          {"m / x", "标记对比基准 / 清除标记"},
          {"c", "与标记的模型对比"},
          {"p", "为选中模型规划硬件"},
          {"t", "切换主题"},
      };
      if (app.runtimes.any()) {
        keys.insert(keys.end(), {{"i", "已安装的模型排在前面"},
                                 {"d", "下载选中的模型"},
                                 {"r", "重新读取已安装的模型"}});
      }
      if (app.measurements.any()) keys.push_back({"b", "按本机实测校准 tok/s 预估 / 恢复"});
      keys.insert(keys.end(), {{"← → / h l", "多模型对比中左右滚动"},
                               {"q / Esc", "关闭当前视图；在表格中退出"},
                               {"?", "本帮助"}});
      return keys;
    }
    case InputMode::Visual:
      return {{"↑↓ / j k", "扩展选区"},        {"g G / Home End", "选到第一行 / 最后一行"},
              {"PgUp / PgDn", "上下移动十行"}, {"Ctrl-U / Ctrl-D", "上下移动五行"},
              {"c", "对比选区中的模型"},       {"m", "标记对比基准"},
              {"q / v / Esc", "退出多选"}};
    case InputMode::ColumnSelect:
      return {{"← → / h l", "选择列"},
              {"↑↓ / j k", "上下移动一行"},
              {"Enter / Space", "在该列过滤或排序 (排序列再按一次反向)"},
              {"q / Esc", "退出单列模式"}};
    case InputMode::Search:
      return {{"字符", "输入搜索词"},
              {"Backspace / Delete", "删除"},
              {"Ctrl-U", "清空"},
              {"↑↓", "上下移动一行"},
              {"Enter / Esc", "完成 (搜索词保留)"}};
    case InputMode::PlanEdit:
      return {{"Tab / ↓ / j", "下一个输入项"},
              {"BackTab / ↑ / k", "上一个输入项"},
              {"← →", "移动光标"},
              {"字符", "编辑 (上下文：数字；量化：字母、数字、- _；目标 TPS：数字和 .)"},
              {"Backspace / Delete", "删除"},
              {"Ctrl-U", "清空当前输入项"},
              {"q / Esc", "关闭规划"}};
    case InputMode::ProviderPopup:
    case InputMode::UseCasePopup:
    case InputMode::CapabilityPopup:
    case InputMode::QuantPopup:
    case InputMode::RunModePopup:
    case InputMode::ParamsPopup:
      return {std::begin(kPopupKeys), std::end(kPopupKeys)};
    case InputMode::DownloadPicker:
      return {{"↑↓ / j k", "选择下载方式"}, {"Enter / Space", "开始下载"}, {"q / Esc", "取消"}};
  }
  return {};
}

std::string pad(std::string_view text, int cells) {
  std::string out(text);
  for (int w = text_width(text); w < cells; ++w) out += ' ';
  return out;
}

}  // namespace

std::vector<Line> help_lines(const TuiApp& app, const ThemeColors& c) {
  const Style accent = fg_style(c.accent);
  const Style keys = Style{c.active, std::nullopt, true};
  const Style text = fg_style(c.fg);
  const Style muted = fg_style(c.muted);
  std::vector<Line> lines;
  lines.emplace_back();
  lines.emplace_back(fmt::format("  按键 ({})", mode_name(app)), accent);
  for (const KeyHelp& k : keys_of(app))
    lines.push_back(
        Line{{Span{"    " + pad(k.keys, kKeyColumn), keys}, Span{std::string(k.meaning), text}}});
  lines.emplace_back();
  lines.emplace_back("  \"安装\" 列", accent);
  const std::pair<std::string_view, std::string_view> marks[] = {
      {"✓", "已安装 (Ollama、MLX 或 llama.cpp)"},
      {"O", "可通过 Ollama 拉取"},
      {"L", "可下载 GGUF 文件，用 llama.cpp 运行"},
      {"OL", "两种方式都可以"},
      {"—", "这两种方式都无法获取"},
      {"…", "正在检查"},
      {"⠋▒", "正在下载，后面是进度"},
  };
  for (const auto& [mark, meaning] : marks)
    lines.push_back(
        Line{{Span{"    " + pad(mark, kKeyColumn), keys}, Span{std::string(meaning), text}}});
  lines.emplace_back();
  lines.push_back(Line{{Span{"  " + pad("tok/s*", kKeyColumn + 2), accent},
                        Span{"按本机硬件估算的生成速度，并非实测", text}}});
  if (app.measurements.measured_models > 0)
    lines.push_back(Line{{Span{"  " + pad("◆", kKeyColumn + 2), accent},
                          Span{"其后是本机实测的生成速度 (vantor bench)", text}}});
  if (app.measurements.calibrated)
    lines.push_back(Line{{Span{"  " + pad("b", kKeyColumn + 2), accent},
                          Span{"tok/s 已按本机实测校准，再按一次恢复", text}}});
  lines.emplace_back();
  lines.emplace_back("  q / Esc / ? 关闭帮助", muted);
  return lines;
}

Rect help_area(const Rect& screen) {
  const int width = std::min(kHelpWidth, std::max(0, screen.width - 4));
  const int height = std::max(0, screen.height - 4);
  return centered(screen, width, height);
}

std::size_t help_scroll_limit(const TuiApp& app, const Rect& screen) {
  const Rect area = help_area(screen);
  const auto shown = static_cast<std::size_t>(std::max(0, area.height - 2));
  const std::size_t total = help_lines(app, theme_colors(app.theme)).size();
  return total > shown ? total - shown : 0;
}

void draw_help(CellBuffer& buf, const Rect& screen, const TuiApp& app, const ThemeColors& c) {
  const Rect area = help_area(screen);
  draw_clear(buf, area);
  Rect inner = draw_block(buf, area,
                          Block{" 帮助 ", Style{c.active, std::nullopt, true}, fg_style(c.active)});
  std::vector<Line> lines = help_lines(app, c);
  const std::size_t skip = std::min(app.help_scroll, help_scroll_limit(app, screen));
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skip));
  draw_paragraph(buf, inner, lines);
  if (help_scroll_limit(app, screen) > 0) {
    const std::size_t hidden = help_scroll_limit(app, screen);
    const auto shown = static_cast<std::size_t>(inner.height);
    draw_scrollbar(buf, area,
                   Scrollbar{hidden + 1, skip,
                             std::max<std::size_t>(1, (hidden + 1) * shown / (hidden + shown)),
                             fg_style(c.active)});
  }
}

}  // namespace vantor
