// The compare views: the marked model beside the one under the cursor with the
// differences between them, and a table of several models with the best value
// of each row marked.

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "tui_ui/layout.hpp"
#include "tui_ui/main_screen.hpp"
#include "tui_ui/view_styles.hpp"
#include "tui_ui/views.hpp"
#include "util/text.hpp"

namespace vantor {

namespace {

Style bold_style(UiColor fg) { return Style{fg, std::nullopt, true}; }

// A difference equal to the threshold still counts as unchanged. With threshold 0.05, a change of
// 0.04 prints as +0.0 and gets the equals sign instead of an arrow.
std::string marker(double d, double threshold) {
  if (d > threshold) return " ↑";
  if (d < -threshold) return " ↓";
  return " =";
}

// Tags of the two-model compare: what sets the model apart at a glance.
std::string tags_text(const FitResult& f) {
  // The tags keep this order and are joined with commas, as in "MoE, Offload"; a model with none
  // shows a dash, so the line is never blank.
  std::vector<std::string_view> tags;
  if (f.model->is_moe) tags.push_back("MoE");
  if (f.run_mode == RunMode::MoeOffload) tags.push_back("Offload");
  if (!f.notes.empty()) tags.push_back("Notes");
  if (tags.empty()) return "-";
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ", ";
    out += tags[i];
  }
  return out;
}

// One column of the two-model compare; with `base` the numbers carry their difference to it.
std::vector<Line> compare_column(const FitResult& f, const FitResult* base, const ThemeColors& c,
                                 int width) {
  // The entry's model pointer is followed unchecked here and for `base`, so both must be set.
  const CatalogModel& m = *f.model;
  const Style fg = fg_style(c.fg);
  std::vector<Line> lines;
  auto item = [&](const char* label, std::string value, Style style) {
    lines.push_back(labelled_line(c, label, std::move(value), style));
  };
  // A number, and in the right column its difference in `good` or `warning`.
  auto number = [&](const char* label, std::string value, const Difference* d) {
    Line line = labelled_line(c, label, std::move(value));
    // The colour follows `better` and not the arrow, so a drop in memory use shows a down arrow in
    // the good colour.
    if (d != nullptr) line.spans.push_back(Span{d->text, fg_style(d->better ? c.good : c.warning)});
    lines.push_back(std::move(line));
  };
  // These stay empty for the base column, and `number` then prints the plain value.
  std::optional<Difference> score_d, tps_d, util_d, params_d, ctx_d;
  if (base != nullptr) {
    score_d = score_difference(base->score, f.score);
    tps_d = tps_difference(base->estimated_tps, f.estimated_tps);
    util_d = utilization_difference(base->utilization_pct, f.utilization_pct);
    // The displayed parameter count is text, so the difference is computed from both models'
    // counts in billions.
    params_d = params_difference(params_billions(*base->model), params_billions(m));
    ctx_d = context_difference(base->model->context_length, m.context_length);
  }
  // Turns an empty optional into null. The pointers refer to the locals above, which outlive the
  // calls that use them.
  auto ptr = [](const std::optional<Difference>& d) { return d ? &*d : nullptr; };

  lines.emplace_back();
  // The name keeps what tells it apart; the other lines show a cut with "…".
  item("  模型:   ", model_name_in_width(m.name, width - text_width("  模型:   ")),
       bold_style(c.fg));
  item("  提供商: ", " " + m.provider, fg);
  item("  用途:   ", fmt::format(" {}", use_case_label(f.use_case)), fg);
  item("  发布:   ", " " + m.release_date.value_or("未知"), fg);
  number("  评分:   ", fmt::format("{:.1f}", f.score), ptr(score_d));
  item("  匹配:   ", fmt::format("● {}", fit_level_label(f.fit_level)),
       fg_style(fit_color(c, f.fit_level)));
  number("  tok/s:  ", fmt::format("{:.1f}", f.estimated_tps), ptr(tps_d));
  number("  显存%:  ", fmt::format("{:.1f}%", f.utilization_pct), ptr(util_d));
  item("  运行时: ", std::string(runtime_label(f.runtime)), fg);
  item("  模式:   ", std::string(run_mode_label(f.run_mode)), fg);
  number("  参数:   ", m.parameter_count, ptr(params_d));
  number("  上下文: ", fmt::format(" {} tokens", m.context_length), ptr(ctx_d));
  item("  量化:   ", fmt::format("{} (默认 {})", f.best_quant, m.quantization), fg_style(c.good));
  item("  标签:   ", tags_text(f), fg_style(c.info));
  // Cutting comes last, once the differences are attached, so the limit covers label, value and
  // difference together.
  for (Line& line : lines) line = cut_line(line, width);
  return lines;
}

void draw_message(CellBuffer& buf, const Rect& area, const ThemeColors& c, const char* text) {
  Rect inner = draw_block(buf, area, Block{"", {}, fg_style(c.border)});
  draw_line(buf, inner, Line{text, fg_style(c.fg)});
}

}  // namespace

// Differences are always other minus base: 80.0 against 82.5 gives " (+2.5) ↑". An exact tie
// counts as better.
Difference score_difference(double base, double other) {
  double d = other - base;
  return Difference{fmt::format(" ({:+.1f}){}", d, marker(d, 0.05)), d >= 0.0};
}

Difference tps_difference(double base, double other) {
  double d = other - base;
  return Difference{fmt::format(" ({:+.1f}){}", d, marker(d, 0.05)), d >= 0.0};
}

// Lower is better here, so the test is reversed: going from 70 to 60 gives " (-10.0%) ↓" with
// `better` true.
Difference utilization_difference(double base, double other) {
  double d = other - base;
  return Difference{fmt::format(" ({:+.1f}%){}", d, marker(d, 0.05)), d <= 0.0};
}

// Two decimals and a smaller threshold keep small models distinguishable: 7.0 against 7.5 gives "
// (+0.50B) ↑".
Difference params_difference(double base_b, double other_b) {
  double d = other_b - base_b;
  return Difference{fmt::format(" ({:+.2f}B){}", d, marker(d, 0.01)), d >= 0.0};
}

Difference context_difference(std::uint32_t base, std::uint32_t other) {
  // Widening before subtracting matters because the inputs are unsigned: 32768 against 8192 must
  // give -24576, not a wrapped positive number. Whole tokens need no threshold, so only an exact 0
  // counts as equal.
  long long d = static_cast<long long>(other) - static_cast<long long>(base);
  std::string_view m = d > 0 ? " ↑" : (d < 0 ? " ↓" : " =");
  return Difference{fmt::format(" ({:+}){}", d, m), d >= 0};
}

void draw_compare_view(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c) {
  std::optional<std::size_t> base_index = marked_fit(app);
  const FitResult* other = selected_fit_result(app);
  // Both a marked row and a selected row are needed; the dereferences below rely on this return.
  if (!base_index || other == nullptr) {
    draw_message(buf, area, c, " 未选择模型 ");
    return;
  }
  const FitResult& base = app.fits[*base_index];
  const std::array bands{length(3), min_size(10)};
  std::vector<Rect> v = split_vertical(area, bands);
  // The legend is the header's title, so the border keeps its corner.
  Rect header = draw_block(buf, v[0],
                           Block{"  差异提示: ↑ 数值增加, ↓ 数值减少 (对于显存%, 越低越好)",
                                 fg_style(c.muted), fg_style(c.border)});
  // Each name in half of the room, keeping what tells it apart.
  const int names = std::max(0, header.width - text_width(" 对比 ") - text_width("  vs  "));
  // The base name gets half, or more when the other name is short: with 60 columns and an other
  // name of 10, it may use 50; with an other name of 40, it gets 30.
  const int base_room = std::max(names / 2, names - text_width(other->model->name));
  const std::string base_name = model_name_in_width(base.model->name, base_room);
  // Measured against the base name as actually shortened, so columns it leaves unused go to this
  // name.
  const std::string other_name =
      model_name_in_width(other->model->name, names - text_width(base_name));
  draw_line(buf, header,
            Line{{Span{" 对比 ", bold_style(c.accent)},
                  Span{fmt::format("{}  vs  {}", base_name, other_name), fg_style(c.fg)}}});

  const std::array halves{percentage(50), percentage(50)};
  std::vector<Rect> cols = split_horizontal(v[1], halves);
  Rect left = draw_block(buf, cols[0], Block{" 已标记 (基准) ", {}, fg_style(c.border)});
  // The left column gets no base and shows plain values; the right one is given the marked model
  // and shows its distance from it. Both use the inner width returned by draw_block.
  draw_paragraph(buf, left, compare_column(base, nullptr, c, left.width));
  Rect right = draw_block(buf, cols[1], Block{" 当前选中 (对比基准差异) ", {}, fg_style(c.border)});
  draw_paragraph(buf, right, compare_column(*other, &base, c, right.width));
}

// Each model takes 20 columns after 15 are set aside: a width of 100 gives 85 / 20 = 4 models, and
// 94 gives 3. The minimum of 1 keeps a narrow area showing a model and the page size above 0.
std::size_t compare_columns_per_page(int width) {
  return static_cast<std::size_t>(std::max(1, (width - 15) / 20));
}

void draw_multi_compare_view(CellBuffer& buf, const Rect& area, const TuiApp& app,
                             const ThemeColors& c) {
  std::vector<const FitResult*> models;
  for (std::size_t i : app.compare_rows) {
    // Rows are indices into app.fits, and one past its end is skipped, so the count below covers
    // only models that exist. The pointers refer to the app's own results and are used only during
    // this draw.
    if (i < app.fits.size()) models.push_back(&app.fits[i]);
  }
  if (models.size() < 2) {
    draw_message(buf, area, c, "  至少需要 2 个模型才能对比。");
    return;
  }
  const std::size_t n = models.size();
  const std::size_t per_page = compare_columns_per_page(area.width);
  // The scroll offset is clamped for drawing only, so the last page stays full: 6 models at 4 per
  // page start at index 2 at most. The comparison also prevents the unsigned subtraction from
  // wrapping.
  const std::size_t first = n > per_page ? std::min(app.compare_scroll, n - per_page) : 0;
  const std::size_t last = std::min(n, first + per_page);

  // Best values are taken over every compared model, shown or not.
  double best_score = models[0]->score;
  // Starting from the first model is possible because at least two are present after the return
  // above.
  double best_tps = models[0]->estimated_tps;
  double lowest_util = models[0]->utilization_pct;
  std::uint32_t longest_ctx = models[0]->model->context_length;
  for (const FitResult* f : models) {
    best_score = std::max(best_score, f->score);
    best_tps = std::max(best_tps, f->estimated_tps);
    lowest_util = std::min(lowest_util, f->utilization_pct);
    longest_ctx = std::max(longest_ctx, f->model->context_length);
  }

  Table t;
  t.block.border_style = fg_style(c.border);
  // When scrolling is needed, the title shows the first visible model counted from 1: starting at
  // index 2 of 6 reads 3/6.
  t.block.title = n <= per_page ? fmt::format(" 对比 ({} 个模型) ", n)
                                : fmt::format(" 对比 ({}/{})  ←/→ 滚动 ", first + 1, n);
  // Widths, cut marks and header cells are matched by position, so each column's entries must be
  // added in the same order; the label column comes first.
  t.widths.push_back(length(12));
  t.cut_marked.push_back(false);
  t.header.push_back(Span{"", {}});
  for (std::size_t i = first; i < last; ++i) {
    t.widths.push_back(length(20));
    t.cut_marked.push_back(true);  // a name cut to the column ends with "…"
    const std::string& name = models[i]->model->name;
    // A name of 20 or more characters becomes its first 19 plus "~", 20 characters in all. The
    // count is of characters, not columns.
    std::string head = char_count(name) > 19 ? std::string(first_chars(name, 19)) + "~" : name;
    t.header.push_back(Span{std::move(head), bold_style(c.accent)});
  }
  // An empty column takes the width left over, so the last model column keeps its 20.
  t.widths.push_back(min_size(0));

  const Style fg = fg_style(c.fg);
  const Style best = bold_style(c.good);
  // A label's position is the case number in the switch below. Adding or moving a row means
  // changing both, or values would appear under the wrong label.
  static constexpr std::array<const char*, 12> kLabels = {
      "Model",  "Provider", "Score",   "tok/s", "Fit",      "Mem %",
      "Params", "Mode",     "Context", "Quant", "Use Case", "Runtime"};
  for (std::size_t r = 0; r < kLabels.size(); ++r) {
    StyledRow row;
    row.cells.push_back(Span{kLabels[r], fg_style(c.muted)});
    // Same range and order as the header loop, which keeps each value under its model's name.
    for (std::size_t i = first; i < last; ++i) {
      const FitResult& f = *models[i];
      switch (r) {
        case 0:
          row.cells.push_back(Span{f.model->name, fg});
          break;
        case 1:
          row.cells.push_back(Span{f.model->provider, fg});
          break;
        case 2:
          // The tolerance of 0.1 lets near ties share the highlight: with a best of 91.2, a score
          // of 91.15 is marked too. Other scores keep the colour of their own level.
          row.cells.push_back(
              Span{fmt::format("{:.1f}", f.score),
                   f.score >= best_score - 0.1 ? best : fg_style(score_color(c, f.score))});
          break;
        case 3:
          // Uses the same tolerance as the score, but the other speeds stay in the plain text
          // colour.
          row.cells.push_back(Span{fmt::format("{:.1f}", f.estimated_tps),
                                   f.estimated_tps >= best_tps - 0.1 ? best : fg});
          break;
        case 4:
          row.cells.push_back(Span{fmt::format("● {}", fit_level_label(f.fit_level)),
                                   fg_style(fit_color(c, f.fit_level))});
          break;
        case 5:
          // Exact comparison works here because the minimum is a copy of one of these very values;
          // equal lowest values are all marked.
          row.cells.push_back(Span{fmt::format("{:.1f}%", f.utilization_pct),
                                   f.utilization_pct == lowest_util ? best : fg});
          break;
        case 6:
          row.cells.push_back(Span{f.model->parameter_count, fg});
          break;
        case 7:
          row.cells.push_back(Span{std::string(run_mode_label(f.run_mode)),
                                   fg_style(run_mode_color(c, f.run_mode))});
          break;
        case 8:
          // The longest context, ties included, is shown by colour alone, without the bold used
          // for the other best values.
          row.cells.push_back(
              Span{context_short_text(f.model->context_length),
                   fg_style(f.model->context_length == longest_ctx ? c.good : c.muted)});
          break;
        case 9:
          row.cells.push_back(Span{f.best_quant, fg});
          break;
        case 10:
          row.cells.push_back(Span{std::string(use_case_label(f.use_case)), fg});
          break;
        case 11:
          row.cells.push_back(Span{std::string(runtime_label(f.runtime)), fg});
          break;
      }
    }
    t.rows.push_back(std::move(row));
  }
  draw_table(buf, area, t);
}

}  // namespace vantor
