#include "tui_app/key_help.hpp"

namespace vantor {
namespace {

// The keys of a checkbox popup.
constexpr KeyHelp kPopupKeys[] = {
    {"↑↓ / j k", "移动光标", "Up Down / j k", "move the cursor"},
    {"PgUp / PgDn", "翻页 (每次十项)", "PageUp / PageDown", "page by ten entries"},
    {"Enter / Space", "勾选或取消当前项", "Enter / Space", "check or uncheck the entry"},
    {"a", "全选；已全选时全部取消", "a", "check all; uncheck all when all are checked"},
    {"q / Esc", "关闭弹窗", "q / Esc", "close the popup"},
};

}  // namespace

std::vector<KeyHelp> key_help(InputMode mode, bool runtimes) {
  switch (mode) {
    case InputMode::Normal: {
      std::vector<KeyHelp> keys = {
          {"↑↓ / j k", "上下移动一行", "Up Down / j k", "move one row"},
          {"g / Home", "第一行", "g / Home", "first row"},
          {"G / End", "最后一行", "G / End", "last row"},
          {"PgUp / PgDn", "上下移动十行", "PageUp / PageDown", "move ten rows"},
          {"Ctrl-U / Ctrl-D", "上下移动五行", "Ctrl-U / Ctrl-D", "move five rows"},
          {"Enter", "打开或关闭详情", "Enter", "open or close the model's details"},
          {"J / K", "详情比屏幕高时上下滚动", "J / K",
           "scroll the details when they are taller than the screen"},
          {"/", "搜索 (名称、提供商、参数、用途、能力)", "/",
           "search (name, maker, size, use case, capability)"},
          {"f", "按匹配程度过滤", "f", "step the fit filter"},
          {"a", "按可用性过滤 (全部 / 有GGUF / 已安装)", "a",
           "step the availability filter (all / has GGUF / installed)"},
          {"s", "切换排序列", "s", "step the sort column"},
          {"P / U / C", "提供商 / 用途 / 能力 过滤", "P / U / C",
           "maker, use-case and capability checklists"},
          {"V", "单列模式：在表头选择一列过滤或排序", "V",
           "pick a column from the header to filter or sort by"},
          {"v", "多选模式：选择一段模型对比", "v", "select a range of models to compare"},
          {"m / x", "标记对比基准 / 清除标记", "m / x", "mark a model / clear the mark"},
          {"c", "与标记的模型对比", "c", "compare the highlighted model with the marked one"},
          {"p", "为选中模型规划硬件", "p", "plan the hardware for the model"},
          {"t", "切换主题", "t", "next colour theme"},
      };
      if (runtimes) {
        keys.insert(
            keys.end(),
            {{"i", "已安装的模型排在前面", "i", "installed models first"},
             {"d", "下载选中的模型", "d", "download the model (through Ollama or as a GGUF file)"},
             {"r", "重新读取已安装的模型", "r", "read the installed models again"}});
      }
      keys.insert(keys.end(), {{"← → / h l", "多模型对比中左右滚动", "Left Right / h l",
                                "scroll a comparison of several models"},
                               {"q / Esc", "关闭当前视图；在表格中退出", "q / Esc",
                                "close the view; in the table, quit"},
                               {"?", "本帮助", "?", "the keys of the current mode"}});
      return keys;
    }
    case InputMode::Visual:
      return {{"↑↓ / j k", "扩展选区", "Up Down / j k", "extend the range"},
              {"g G / Home End", "选到第一行 / 最后一行", "g G / Home End",
               "extend to the first / last row"},
              {"PgUp / PgDn", "上下移动十行", "PageUp / PageDown", "move ten rows"},
              {"Ctrl-U / Ctrl-D", "上下移动五行", "Ctrl-U / Ctrl-D", "move five rows"},
              {"c", "对比选区中的模型", "c", "compare the models of the range"},
              {"m", "标记对比基准", "m", "mark a model"},
              {"q / v / Esc", "退出多选", "q / v / Esc", "leave the range selection"}};
    case InputMode::ColumnSelect:
      return {{"← → / h l", "选择列", "Left Right / h l", "choose a column"},
              {"↑↓ / j k", "上下移动一行", "Up Down / j k", "move one row"},
              {"Enter / Space", "在该列过滤或排序 (排序列再按一次反向)", "Enter / Space",
               "filter or sort by the column (again on the sort column: reverse)"},
              {"q / Esc", "退出单列模式", "q / Esc", "leave the column selection"}};
    case InputMode::Search:
      return {{"字符", "输入搜索词", "characters", "type the search"},
              {"Backspace / Delete", "删除", "Backspace / Delete", "delete"},
              {"Ctrl-U", "清空", "Ctrl-U", "clear"},
              {"↑↓", "上下移动一行", "Up Down", "move one row"},
              {"Enter / Esc", "完成 (搜索词保留)", "Enter / Esc", "done (the search stays)"}};
    case InputMode::PlanEdit:
      return {
          {"Tab / ↓ / j", "下一个输入项", "Tab / Down / j", "next input"},
          {"BackTab / ↑ / k", "上一个输入项", "Shift-Tab / Up / k", "previous input"},
          {"← →", "移动光标", "Left Right", "move the cursor"},
          {"字符", "编辑 (上下文：数字；量化：字母、数字、- _；目标 TPS：数字和 .)", "characters",
           "edit (context: digits; quantization: letters, digits, - and _; target speed: "
           "digits and .)"},
          {"Backspace / Delete", "删除", "Backspace / Delete", "delete"},
          {"Ctrl-U", "清空当前输入项", "Ctrl-U", "clear the input"},
          {"q / Esc", "关闭规划", "q / Esc", "close the plan"}};
    case InputMode::ProviderPopup:
    case InputMode::UseCasePopup:
    case InputMode::CapabilityPopup:
    case InputMode::QuantPopup:
    case InputMode::RunModePopup:
    case InputMode::ParamsPopup:
      return {std::begin(kPopupKeys), std::end(kPopupKeys)};
    case InputMode::DownloadPicker:
      return {{"↑↓ / j k", "选择下载方式", "Up Down / j k", "choose how to download"},
              {"Enter / Space", "开始下载", "Enter / Space", "start the download"},
              {"q / Esc", "取消", "q / Esc", "cancel"}};
  }
  return {};
}

std::vector<ModeHelp> documented_modes() {
  return {{InputMode::Normal, "The table"},
          {InputMode::Search, "The search box (/)"},
          {InputMode::Visual, "Range selection (v)"},
          {InputMode::ColumnSelect, "Column selection (V)"},
          {InputMode::ProviderPopup, "Checklists (P, U, C and the columns picked with V)"},
          {InputMode::PlanEdit, "The plan (p)"},
          {InputMode::DownloadPicker, "The download choice (d)"}};
}

std::vector<MarkHelp> install_mark_help() {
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
