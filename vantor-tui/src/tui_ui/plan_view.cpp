// The plan view: the three editable inputs and the hardware plan they give,
// or the reason there is none.

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "display/plan_report.hpp"
#include "tui_ui/view_styles.hpp"
#include "tui_ui/views.hpp"

namespace vantor {

namespace {

// Columns from the view's left edge to the first character of an input.
constexpr int kInputColumn = 15;
// Rows from the view's top edge to the context input.
constexpr int kFirstInputRow = 6;

// The unit is formatted together with the number, so missing video memory reads 无 with no stray GB
// after it; 24 gives 24.0 GB.
std::string hardware_line(const HardwareSpec& s) {
  return fmt::format("  显存: {}   内存: {:.1f} GB   CPU: {} 核",
                     s.vram_gb ? fmt::format("{:.1f} GB", *s.vram_gb) : std::string("无"), s.ram_gb,
                     s.cpu_cores);
}

// Appends below the lines draw_plan_view has already built, so a plan of any length leaves the
// input rows, and with them the cursor position, where they were.
void add_plan_lines(std::vector<Line>& lines, const HardwarePlan& plan, const ThemeColors& c) {
  const Style accent = fg_style(c.accent);
  const Style fg = fg_style(c.fg);
  lines.emplace_back("  Minimum Hardware", accent);
  lines.emplace_back(hardware_line(plan.minimum), fg);
  lines.emplace_back("  推荐硬件配置", accent);
  lines.emplace_back(hardware_line(plan.recommended), fg);
  lines.emplace_back("  运行路径", accent);
  for (const RunPath& p : plan.run_paths) {
    const Style verdict = fg_style(p.feasible ? c.good : c.error);
    lines.push_back(Line{{
        Span{"  - ", fg},
        Span{std::string(run_path_label(p.path)), Style{c.fg, std::nullopt, true}},
        Span{": ", fg},
        Span{p.feasible ? "是" : "否", verdict},
        Span{"  tps=", fg},
        Span{p.estimated_tps ? fmt::format("{:.1f}", *p.estimated_tps) : std::string("-"), fg},
        Span{"  匹配=", fg},
        Span{p.fit_level ? std::string(fit_level_label(*p.fit_level)) : std::string("-"), verdict},
    }});
  }
  lines.emplace_back("  升级建议", accent);
  if (plan.upgrade_deltas.empty()) lines.emplace_back("  - 无需升级硬件", fg);
  for (const UpgradeDelta& d : plan.upgrade_deltas) lines.emplace_back("  - " + d.description, fg);
}

}  // namespace

std::optional<Position> draw_plan_view(CellBuffer& buf, const Rect& area, const TuiApp& app,
                                       const ThemeColors& c) {
  const Style muted = fg_style(c.muted);
  const bool editing = app.mode == InputMode::PlanEdit;
  auto input_style = [&](PlanField field) {
    return editing && app.plan.field == field ? Style{c.active, std::nullopt, true}
                                              : fg_style(c.fg);
  };
  // The label's display width matters: the three labels passed in are 14 columns wide, which with
  // the border gives kInputColumn = 15. A label of another width would put the cursor beside its
  // text.
  auto input_line = [&](const char* label, const std::string& value, const char* placeholder,
                        const char* unit, PlanField field) {
    Line line{{Span{label, muted},
               Span{value.empty() ? std::string(placeholder) : value, input_style(field)}}};
    if (unit[0] != '\0') line.spans.push_back(Span{unit, muted});
    return line;
  };

  // The fit is held as an index into app.fits, so it is checked against the current size; an index
  // out of range leaves the model name empty.
  const FitResult* fit =
      app.plan.fit && *app.plan.fit < app.fits.size() ? &app.fits[*app.plan.fit] : nullptr;
  // The lines up to the inputs are tied to kFirstInputRow: border, blank, model, note, blank and
  // heading take rows 0 to 5, so the context input is on row 6.
  std::vector<Line> lines;
  lines.emplace_back();
  lines.push_back(labelled_line(c, "  模型:       ", fit ? fit->model->name : std::string(),
                                Style{c.fg, std::nullopt, true}));
  lines.push_back(labelled_line(
      c, "  备注:       ", "基于当前 vantor 匹配度/速度启发式算法进行估算。", fg_style(c.warning)));
  lines.emplace_back();
  lines.emplace_back("  输入项 (可编辑)", fg_style(c.accent));
  lines.push_back(
      input_line("  上下文:     ", app.plan.context.text, "<必填>", " tokens", PlanField::Context));
  lines.push_back(
      input_line("  量化:       ", app.plan.quant.text, "<自动>", "", PlanField::Quant));
  lines.push_back(input_line("  目标 TPS:   ", app.plan.target_tps.text, "<无>", " tok/s",
                             PlanField::TargetTps));
  lines.emplace_back();
  // An error hides a result that is also present; with neither, the view ends after the inputs.
  if (app.plan.error) {
    lines.push_back(labelled_line(c, "  Error: ", *app.plan.error, fg_style(c.error)));
  } else if (app.plan.result) {
    add_plan_lines(lines, *app.plan.result, c);
  }

  Rect inner = draw_block(buf, area, Block{" 规划器 ", {}, fg_style(c.border)});
  draw_paragraph(buf, inner, lines);

  if (!editing) return std::nullopt;
  // The field's enumerator value is the row offset, so PlanField must list its values in the order
  // the inputs are drawn. The cap of 1 << 20 keeps a huge cursor from overflowing int, and the
  // bounds test below then rejects it.
  Position cursor{
      area.x + kInputColumn +
          static_cast<int>(std::min<std::size_t>(active_plan_input(app).cursor, 1 << 20)),
      area.y + kFirstInputRow + static_cast<int>(app.plan.field)};
  // A cursor beyond the view or the buffer is hidden, not clamped: offset 300 in an 80-column view
  // gives column 315, so none is returned.
  if (!area.contains(cursor.x, cursor.y) || !buf.area().contains(cursor.x, cursor.y)) {
    return std::nullopt;
  }
  return cursor;
}

}  // namespace vantor
