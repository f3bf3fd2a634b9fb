#include "tui_ui/main_screen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "display/diff_report.hpp"
#include "tui_ui/layout.hpp"
#include "tui_ui/view_styles.hpp"
#include "util/text.hpp"

namespace vantor {

namespace {

constexpr std::string_view kSeparator = "  │  ";

// The fixed row backgrounds: the model being fetched, and a range selection.
constexpr UiColor kTransferRowBg = UiColor::hex(0x323200);
constexpr UiColor kVisualRowBg = UiColor::hex(0x282850);

constexpr std::array<std::string_view, 14> kColumnLabels = {
    "",     "安装", "模型",   "提供商", "参数", "评分", "tok/s*",
    "量化", "模式", "显存 %", "上下文", "日期", "匹配", "用途",
};

Style bold_style(UiColor fg) { return Style{fg, std::nullopt, true}; }

// " 全部" when every box is checked, else " {checked}/{total}".
Span checked_summary(const std::vector<bool>& boxes, const ThemeColors& c) {
  auto checked = static_cast<std::size_t>(std::count(boxes.begin(), boxes.end(), true));
  if (checked == boxes.size()) return Span{" 全部", fg_style(c.good)};
  return Span{fmt::format(" {}/{}", checked, boxes.size()),
              fg_style(checked == 0 ? c.error : c.warning)};
}

Span fit_filter_span(FitFilter f, const ThemeColors& c) {
  switch (f) {
    case FitFilter::All:
      return Span{"全部", fg_style(c.fg)};
    case FitFilter::Perfect:
      return Span{"完美", fg_style(c.good)};
    case FitFilter::Good:
      return Span{"良好", fg_style(c.warning)};
    case FitFilter::Marginal:
      return Span{"勉强", fg_style(c.fit_marginal)};
    case FitFilter::TooTight:
      return Span{"内存不足", fg_style(c.error)};
    case FitFilter::Runnable:
      return Span{"可运行", fg_style(c.good)};
  }
  return Span{};
}

Span availability_filter_span(AvailabilityFilter f, const ThemeColors& c) {
  switch (f) {
    case AvailabilityFilter::All:
      return Span{"全部", fg_style(c.fg)};
    case AvailabilityFilter::HasGguf:
      return Span{"有GGUF", fg_style(c.info)};
    case AvailabilityFilter::Installed:
      return Span{"已安装", fg_style(c.good)};
  }
  return Span{};
}

// The header column that carries a sort key.
std::size_t sort_key_column(SortColumn s) {
  switch (s) {
    case SortColumn::Score:
      return 5;
    case SortColumn::Tps:
      return 6;
    case SortColumn::Params:
      return 4;
    case SortColumn::Mem:
      return 9;
    case SortColumn::Ctx:
      return 10;
    case SortColumn::Date:
      return 11;
    case SortColumn::Use:
      return 13;
  }
  return 5;
}

std::vector<Span> table_header(const TuiApp& app, const ThemeColors& c) {
  std::vector<Span> header;
  const std::size_t sorted = sort_key_column(app.sort_column);
  for (std::size_t col = 0; col < kColumnLabels.size(); ++col) {
    std::string_view label = kColumnLabels[col];
    if (app.mode == InputMode::ColumnSelect && col == app.column_cursor) {
      header.push_back(Span{fmt::format("▸{}◂", label), Style{c.fg, c.active, true}});
    } else if (col == sorted) {
      header.push_back(
          Span{fmt::format("{} {}", label, app.sort_reverse ? "▲" : "▼"), bold_style(c.active)});
    } else {
      header.push_back(Span{std::string(label), bold_style(c.accent)});
    }
  }
  return header;
}

bool transfer_running_for(const TuiApp& app, const std::string& name) {
  return app.task.has_value() && app.downloading_name == name;
}

Span install_cell(const TuiApp& app, const FitResult& f, const ThemeColors& c) {
  if (f.installed) return Span{" ✓", fg_style(c.good)};
  if (transfer_running_for(app, f.model.name)) {
    return Span{transfer_cell_text(app.tick, app.progress), fg_style(c.warning)};
  }
  auto it = app.availability.find(f.model.name);
  if (it == app.availability.end()) return Span{" …", fg_style(c.muted)};
  switch (it->second) {
    case DownloadAvailability::Unavailable:
      return Span{" —", fg_style(c.muted)};
    case DownloadAvailability::OllamaOnly:
      return Span{" O", fg_style(c.info)};
    case DownloadAvailability::GgufOnly:
      return Span{" L", fg_style(c.info)};
    case DownloadAvailability::Both:
      return Span{"OL", fg_style(c.info)};
  }
  return Span{" …", fg_style(c.muted)};
}

StyledRow table_row(const TuiApp& app, std::size_t row, const ThemeColors& c) {
  const FitResult& f = app.fits[app.filtered[row]];
  const CatalogModel& m = f.model;
  const UiColor fit = fit_color(c, f.fit_level);
  StyledRow r;
  r.cells = {
      Span{app.marked_name == m.name ? "●*" : "●", fg_style(fit)},
      install_cell(app, f, c),
      Span{m.name, fg_style(c.fg)},
      Span{m.provider, fg_style(c.muted)},
      Span{m.parameter_count, fg_style(c.fg)},
      Span{fmt::format("{:.0f}", f.score), fg_style(score_color(c, f.score))},
      Span{table_tps_text(f.estimated_tps), fg_style(c.fg)},
      Span{f.best_quant, fg_style(c.fg)},
      Span{std::string(run_mode_label(f.run_mode)), fg_style(run_mode_color(c, f.run_mode))},
      Span{fmt::format("{:.0f}%", f.utilization_pct), fg_style(fit)},
      Span{fmt::format("{}k", m.context_length / 1000), fg_style(c.muted)},
      Span{table_date_text(m.release_date), fg_style(c.muted)},
      Span{std::string(fit_level_label(f.fit_level)), fg_style(fit)},
      Span{std::string(use_case_label(f.use_case)), fg_style(c.muted)},
  };
  if (transfer_running_for(app, m.name)) {
    r.style.bg = kTransferRowBg;
  } else if (app.visual_anchor) {
    std::size_t lo = std::min(*app.visual_anchor, app.selected);
    std::size_t hi = std::max(*app.visual_anchor, app.selected);
    if (row >= lo && row <= hi) r.style.bg = kVisualRowBg;
  }
  return r;
}

struct PopupList {
  std::string title;
  std::vector<std::string> labels;
  const std::vector<bool>* checked = nullptr;  // one box per label
};

PopupList popup_list(const TuiApp& app, Popup popup) {
  PopupList p;
  auto labels_of = [](const auto& values, auto label) {
    std::vector<std::string> out;
    for (const auto& v : values) out.emplace_back(label(v));
    return out;
  };
  std::string_view name;
  switch (popup) {
    case Popup::Provider:
      name = "提供商";
      p.labels = app.providers;
      p.checked = &app.provider_selected;
      break;
    case Popup::UseCase:
      name = "用途";
      p.labels = labels_of(app.use_cases, [](UseCase u) { return use_case_label(u); });
      p.checked = &app.use_case_selected;
      break;
    case Popup::Capability:
      name = "能力";
      p.labels = labels_of(app.capabilities, [](Capability k) { return capability_label(k); });
      p.checked = &app.capability_selected;
      break;
    case Popup::Quant:
      name = "量化等级";
      p.labels = app.quants;
      p.checked = &app.quant_selected;
      break;
    case Popup::RunMode:
      name = "运行模式";
      p.labels = app.run_modes;
      p.checked = &app.run_mode_selected;
      break;
    case Popup::Params:
      name = "参数规模";
      p.labels = app.param_buckets;
      p.checked = &app.param_bucket_selected;
      break;
  }
  auto checked = std::count(p.checked->begin(), p.checked->end(), true);
  p.title = fmt::format(" {} ({}/{}) ", name, checked, p.checked->size());
  return p;
}

// A popup's `width` x `height` capped at the screen less 4 cells, centred.
Rect popup_area(const Rect& screen, int width, int height) {
  width = std::min(width, std::max(0, screen.width - 4));
  height = std::min(height, std::max(0, screen.height - 4));
  return centered(screen, width, height);
}

// Lays the cursor background over row `index` of `inner`, across its whole width.
void highlight_row(CellBuffer& buf, const Rect& inner, int index, const ThemeColors& c) {
  if (index >= inner.height) return;
  set_area_style(buf, Rect{inner.x, inner.y + index, inner.width, 1},
                 Style{std::nullopt, c.highlight_bg, false});
}

}  // namespace

std::string gpu_summary(const SystemProfile& system) {
  if (system.gpus.empty()) return fmt::format("GPU: none ({})", backend_label(system.backend));
  const GpuInfo& g = system.gpus.front();
  const std::string_view backend = backend_label(g.backend);
  std::string text;
  if (g.unified_memory) {
    text = fmt::format("{} ({:.1f} GB shared, {})", g.name, g.vram_gb.value_or(0.0), backend);
  } else if (g.vram_gb && *g.vram_gb > 0.0 && g.count < 2) {
    text = fmt::format("{} ({:.1f} GB, {})", g.name, *g.vram_gb, backend);
  } else if (g.vram_gb && *g.vram_gb > 0.0) {
    text = fmt::format("{} x{} ({:.1f} GB each = {:.0f} GB total, {})", g.name, g.count, *g.vram_gb,
                       *g.vram_gb * g.count, backend);
  } else if (g.vram_gb) {
    text = fmt::format("{} (shared, {})", g.name, backend);
  } else {
    text = fmt::format("{} ({})", g.name, backend);
  }
  if (system.gpus.size() == 1) return "GPU: " + text;
  return fmt::format("GPU: {} +{} more", text, system.gpus.size() - 1);
}

Line system_bar_line(const TuiApp& app, const ThemeColors& c) {
  const SystemProfile& s = app.system;
  const Style muted = fg_style(c.muted);
  Line line;
  auto add = [&](std::string text, Style style) {
    line.spans.push_back(Span{std::move(text), style});
  };
  add(" CPU: ", muted);
  add(fmt::format("{} ({} cores)", s.cpu_name, s.total_cpu_cores), fg_style(c.fg));
  add(std::string(kSeparator), muted);
  add("RAM: ", muted);
  add(fmt::format("{:.1f} GB 可用 / {:.1f} GB 总共", s.available_ram_gb, s.total_ram_gb),
      fg_style(c.accent));
  add(std::string(kSeparator), muted);
  add(gpu_summary(s), fg_style(c.active));

  add(std::string(kSeparator), muted);
  if (app.ollama_available) {
    add(fmt::format("Ollama: ✓ (已安装 {})", app.ollama_model_count), fg_style(c.good));
  } else {
    add("Ollama: ✗", muted);
  }
  add(std::string(kSeparator), muted);
  if (app.mlx_available) {
    add(fmt::format("MLX: ✓ (已安装 {})", app.mlx_installed.size()), fg_style(c.good));
  } else if (!app.mlx_installed.empty()) {
    add(fmt::format("MLX: (已缓存 {})", app.mlx_installed.size()), fg_style(c.warning));
  } else {
    add("MLX: ✗", muted);
  }
  add(std::string(kSeparator), muted);
  if (app.llamacpp_available) {
    add(fmt::format("llama.cpp: ✓ (模型数 {})", app.gguf_count), fg_style(c.good));
  } else if (!app.gguf_installed.empty()) {
    add(fmt::format("llama.cpp: (已缓存 {})", app.gguf_count), fg_style(c.warning));
  } else {
    add("llama.cpp: ✗", muted);
  }
  if (app.hidden_count > 0) {
    add(std::string(kSeparator), muted);
    add(fmt::format("已隐藏 {} 个模型 (不兼容的后端)", app.hidden_count), muted);
  }
  return line;
}

std::string transfer_cell_text(std::uint64_t tick, std::optional<double> progress) {
  static constexpr std::array<std::string_view, 10> kSpinner = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                                "⠴", "⠦", "⠧", "⠇", "⠏"};
  static constexpr std::array<std::string_view, 5> kShades = {" ", "░", "▒", "▓", "█"};
  std::string_view spinner = kSpinner[(tick / 3) % kSpinner.size()];
  if (!progress) return fmt::format(" {} ", spinner);
  std::string out(spinner);
  for (int i = 0; i < 3; ++i) {
    double d = std::clamp(*progress / 100.0 * 3.0 - i, 0.0, 1.0);
    out += kShades[static_cast<std::size_t>(std::round(4.0 * d))];
  }
  return out;
}

std::string table_tps_text(double tps) {
  return tps < 100.0 ? fmt::format("{:.1f}", tps) : fmt::format("{:.0f}", tps);
}

std::string table_date_text(const std::optional<std::string>& release_date) {
  if (!release_date || char_count(*release_date) < 7) return "—";
  return first_chars(*release_date, 7);
}

TableWindow table_window(std::size_t rows, std::size_t selected, int area_height) {
  TableWindow w;
  w.visible = area_height >= 4 ? static_cast<std::size_t>(area_height - 3) : 1;
  if (rows > w.visible && selected >= w.visible) w.offset = selected - w.visible + 1;
  return w;
}

std::string_view table_column_label(std::size_t column) {
  return column < kColumnLabels.size() ? kColumnLabels[column] : std::string_view{};
}

std::string_view mode_badge(const TuiApp& app) {
  switch (app.mode) {
    case InputMode::Normal:
      return app.show_multi_compare ? "对比" : "常规";
    case InputMode::Visual:
      return "多选";
    case InputMode::ColumnSelect:
      return "单列过滤";
    case InputMode::Search:
      return "搜索";
    case InputMode::PlanEdit:
      return "规划";
    case InputMode::ProviderPopup:
      return "提供商过滤";
    case InputMode::UseCasePopup:
      return "用途过滤";
    case InputMode::CapabilityPopup:
      return "能力过滤";
    case InputMode::QuantPopup:
      return "量化过滤";
    case InputMode::RunModePopup:
      return "模式过滤";
    case InputMode::ParamsPopup:
      return "参数过滤";
    case InputMode::DownloadPicker:
      return "选择下载";
  }
  return "";
}

std::string mode_help(const TuiApp& app) {
  switch (app.mode) {
    case InputMode::Normal: {
      if (app.show_multi_compare) return " ←/→/hl:滚动  q/Esc:关闭";
      std::string runtime;
      if (app.ollama_available || app.mlx_available || app.llamacpp_available) {
        runtime = fmt::format("  {}  d:下载  r:刷新", app.installed_first ? "i:全部" : "i:已安装↑");
      }
      return fmt::format(
          " ↑↓/jk:导航  {}  /:搜索  f:匹配屏  s:排序  v:选中模式  V:单列过滤  t:主题  p:规划  "
          "m:标记  c:对比  x:清除标记{}  P:提供商  U:用途  C:能力  q:退出  tok/s*:预估",
          app.show_detail ? "Enter:表格" : "Enter:详情", runtime);
    }
    case InputMode::Visual: {
      std::size_t n = 0;
      if (app.visual_anchor) {
        n = (*app.visual_anchor > app.selected ? *app.visual_anchor - app.selected
                                               : app.selected - *app.visual_anchor) +
            1;
      }
      return fmt::format(" ↑↓/jk:扩展选区  c:对比选区  m:标记  Esc:退出  (已选 {})", n);
    }
    case InputMode::ColumnSelect: {
      std::string_view column = app.column_cursor == 9 ? std::string_view("内存 %")
                                                       : table_column_label(app.column_cursor);
      return fmt::format(" ←/→:选择列  ↑↓:导航  Enter:过滤列 [{}]  Esc:退出", column);
    }
    case InputMode::Search:
      return "  输入搜索词  Esc:完成  Ctrl-U:清空";
    case InputMode::PlanEdit:
      return "  Tab/jk:切换字段  ←/→:光标  字符:编辑  Backspace/Delete:删除  Ctrl-U:清空  "
             "Esc:退出";
    case InputMode::ProviderPopup:
    case InputMode::UseCasePopup:
    case InputMode::CapabilityPopup:
    case InputMode::QuantPopup:
    case InputMode::RunModePopup:
    case InputMode::ParamsPopup:
      return "  ↑↓/jk:导航  Space:勾选  a:全选/反选  Esc:离开";
    case InputMode::DownloadPicker:
      return "  ↑↓/jk:选择  Enter:开始下载  Esc:取消";
  }
  return "";
}

void draw_system_bar(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c) {
  Rect inner = draw_block(buf, area, Block{" vantor ", bold_style(c.title), fg_style(c.border)});
  draw_line(buf, inner, system_bar_line(app, c));
}

std::optional<Position> draw_filter_bar(CellBuffer& buf, const Rect& area, const TuiApp& app,
                                        const ThemeColors& c) {
  const std::array boxes{min_size(30), length(18), length(18), length(16),
                         length(18),   length(20), length(20), length(16)};
  std::vector<Rect> r = split_horizontal(area, boxes);

  const bool searching = app.mode == InputMode::Search;
  const UiColor search_color = searching ? c.active : c.muted;
  Rect search =
      draw_block(buf, r[0], Block{" 搜索 ", fg_style(search_color), fg_style(search_color)});
  if (app.mode == InputMode::Normal && app.search_text.empty()) {
    draw_line(buf, search, Line{"按 / 搜索...", fg_style(c.muted)});
  } else {
    draw_line(buf, search, Line{app.search_text, fg_style(c.fg)});
  }

  auto indicator = [&](const Rect& box, const char* title, Span content) {
    Rect inner = draw_block(buf, box, Block{title, fg_style(c.muted), fg_style(c.border)});
    draw_line(buf, inner, Line{{std::move(content)}});
  };
  indicator(r[1], " 提供商 (P) ", checked_summary(app.provider_selected, c));
  indicator(r[2], " 用途 (U) ", checked_summary(app.use_case_selected, c));
  indicator(r[3], " 能力 (C) ", checked_summary(app.capability_selected, c));
  indicator(r[4], " 排序 [s] ",
            Span{fmt::format(" {}", sort_label(app.sort_column)), fg_style(c.accent)});
  indicator(r[5], " 匹配 [f] ", fit_filter_span(app.fit_filter, c));
  indicator(r[6], " 可用 [a] ", availability_filter_span(app.availability_filter, c));
  indicator(r[7], " 主题 [t] ", Span{fmt::format(" {}", theme_name(app.theme)), fg_style(c.info)});

  if (!searching || search.empty()) return std::nullopt;
  std::string_view before = std::string_view(app.search_text)
                                .substr(0, std::min(app.search_cursor, app.search_text.size()));
  // Past a text wider than the box the cursor stays on the box's last column.
  int x = std::min(search.x + text_width(before), search.right() - 1);
  return Position{x, search.y};
}

void draw_model_table(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c) {
  const std::size_t n = app.filtered.size();
  Table t;
  t.block =
      Block{fmt::format(" 模型 ({}/{}) ", n, app.fits.size()), fg_style(c.fg), fg_style(c.border)};
  t.header = table_header(app, c);
  t.widths = {length(2),  length(5), min_size(20), length(12), length(8), length(6),  length(6),
              length(10), length(7), length(6),    length(5),  length(8), length(10), min_size(10)};
  t.highlight_symbol = "▶ ";
  t.highlight_style = Style{std::nullopt, c.highlight_bg, true};

  const TableWindow w = table_window(n, app.selected, area.height);
  const std::size_t end = std::min(n, w.offset + w.visible);
  for (std::size_t row = w.offset; row < end; ++row) t.rows.push_back(table_row(app, row, c));
  if (n > 0) t.selected = app.selected - w.offset;
  draw_table(buf, area, t);

  if (static_cast<long long>(n) > static_cast<long long>(area.height) - 3) {
    draw_scrollbar(buf, area, Scrollbar{n, app.selected, w.visible, Style{}});
  }
}

void draw_status_bar(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c) {
  const Line bar{{Span{fmt::format(" {} ", mode_badge(app)), Style{c.badge_fg, c.badge_bg, true}},
                  Span{mode_help(app), fg_style(c.muted)}}};
  if (!app.status_message) {
    draw_line(buf, area, bar);
    return;
  }
  // The percentage belongs to the status text, so the part is sized to show it.
  std::string status = *app.status_message;
  if (app.progress) status += fmt::format(" [{:.0f}%]", *app.progress);
  const std::array parts{min_size(20), length(static_cast<int>(status.size()) + 2)};
  std::vector<Rect> r = split_horizontal(area, parts);
  draw_line(buf, r[0], bar);
  draw_line(buf, r[1], Line{fmt::format(" {} ", status), fg_style(app.task ? c.warning : c.good)});
}

void draw_checkbox_popup(CellBuffer& buf, const Rect& screen, const TuiApp& app,
                         const ThemeColors& c, Popup popup) {
  const PopupList list = popup_list(app, popup);
  std::size_t longest = 0;
  for (const std::string& l : list.labels) longest = std::max(longest, l.size());
  const int width = list.labels.empty() ? 20 : static_cast<int>(longest) + 10;
  const int height = static_cast<int>(list.labels.size()) + 2;
  const Rect area = popup_area(screen, width, height);
  draw_clear(buf, area);
  Rect inner = draw_block(buf, area, Block{list.title, bold_style(c.active), fg_style(c.active)});

  const std::size_t shown = static_cast<std::size_t>(std::max(0, area.height - 2));
  const std::size_t cursor = app.popup_cursor[static_cast<std::size_t>(popup)];
  const std::size_t first = cursor < shown ? 0 : cursor - shown + 1;
  std::vector<Line> lines;
  for (std::size_t i = first; i < list.labels.size() && i < first + shown; ++i) {
    const bool checked = i < list.checked->size() && (*list.checked)[i];
    Style style = fg_style(checked ? c.good : (i == cursor ? c.fg : c.muted));
    style.bold = i == cursor;
    lines.emplace_back(fmt::format(" [{}] {}", checked ? "x" : " ", list.labels[i]), style);
  }
  draw_paragraph(buf, inner, lines);
  if (cursor >= first && cursor < first + lines.size()) {
    highlight_row(buf, inner, static_cast<int>(cursor - first), c);
  }
}

void draw_download_picker(CellBuffer& buf, const Rect& screen, const TuiApp& app,
                          const ThemeColors& c) {
  const Rect area = popup_area(screen, 44, 8);
  draw_clear(buf, area);
  Rect inner = draw_block(buf, area, Block{" 下载方式 ", bold_style(c.active), fg_style(c.active)});
  std::vector<Line> lines;
  if (app.download_pending_name) {
    lines.emplace_back(fmt::format(" 模型: {}", *app.download_pending_name), fg_style(c.muted));
    lines.emplace_back();
  }
  std::optional<int> chosen_line;
  for (std::size_t i = 0; i < app.download_choices.size(); ++i) {
    std::string_view runtime = download_kind_label(app.download_choices[i]);
    if (i == app.download_choice) {
      chosen_line = static_cast<int>(lines.size());
      lines.emplace_back(fmt::format(" > {}", runtime), bold_style(c.active));
    } else {
      lines.emplace_back(fmt::format("   {}", runtime), fg_style(c.fg));
    }
  }
  draw_paragraph(buf, inner, lines);
  if (chosen_line) highlight_row(buf, inner, *chosen_line, c);
}

}  // namespace vantor
