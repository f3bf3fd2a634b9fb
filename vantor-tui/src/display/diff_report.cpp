/*
 * Builds the model comparison as a single string, with metrics as rows and models as columns, and
 * hands it to write_stdout for printing. A static list of metrics says how to read each row from a
 * FitResult, and cell() turns one entry into text, adding the difference to the first model on
 * numeric rows. Rows for measured speed and exact memory are appended only when a compared result
 * carries such data. Cells are padded to fixed display widths, which keeps the columns aligned.
 */
#include "display/diff_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "display/console.hpp"
#include "display/exact_view.hpp"
#include "display/fit_presentation.hpp"
#include "display/measured_view.hpp"
#include "display/style.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

constexpr std::size_t kMetricWidth = 20;
constexpr std::size_t kColumnWidth = 32;

// A row sets either `text` or `value`. cell() tests `text` first and then calls `value` without a
// null check, so a row with neither would call a null pointer.
struct Metric {
  const char* name;
  std::string (*text)(const FitResult&);
  // Set instead of `text` for the numeric rows that show their difference to the first model.
  double (*value)(const FitResult&);
  // Applies to the value only. The difference has its own format, with one decimal and no unit, as
  // in "90.6% (+54.9)".
  const char* number_format = "{:.1f}";
};

// Built on the first call and shared afterwards; the order here is the order of the printed rows.
// Several readers dereference `model`, so it must be set on each result.
const std::vector<Metric>& metrics() {
  static const std::vector<Metric> rows = {
      {"评分", nullptr, [](const FitResult& r) { return r.score; }},
      {"基准预估 tok/s", nullptr, [](const FitResult& r) { return r.estimated_tps; }},
      {"匹配度", [](const FitResult& r) { return fit_status_text(r.fit_level); }},
      {"运行模式", [](const FitResult& r) { return std::string(run_mode_label(r.run_mode)); }},
      {"运行时", [](const FitResult& r) { return std::string(runtime_label(r.runtime)); }},
      {"内存 %", nullptr, [](const FitResult& r) { return r.utilization_pct; }, "{:.1f}%"},
      {"参数规模", [](const FitResult& r) { return r.model->parameter_count; }},
      {"上下文",
       [](const FitResult& r) { return fmt::format("{} tokens", r.model->context_length); }},
      {"最佳量化", [](const FitResult& r) { return r.best_quant; }},
      {"提供商", [](const FitResult& r) { return r.model->provider; }},
  };
  return rows;
}

std::string cell(const Metric& metric, const FitResult& r, const FitResult& first) {
  if (metric.text) return metric.text(r);
  double v = metric.value(r);
  std::string shown = fmt::format(fmt::runtime(metric.number_format), v);
  double delta = v - metric.value(first);
  // The limit is half of the one decimal shown: 90.04 against 90.0 stays plain, while 87.5 against
  // 90.0 gives "87.5 (-2.5)". The first column compares with itself and shows no difference. The
  // negated >= also sends a NaN difference to the plain form.
  if (!(std::fabs(delta) >= 0.05)) return shown;
  return fmt::format("{} ({:+.1f})", shown, delta);
}

}  // namespace

std::string_view sort_label(SortColumn column) {
  switch (column) {
    case SortColumn::Score:
      return "评分";
    case SortColumn::Tps:
      return "tok/s";
    case SortColumn::Params:
      return "参数";
    case SortColumn::Mem:
      return "显存%";
    case SortColumn::Ctx:
      return "上下文";
    case SortColumn::Date:
      return "日期";
    case SortColumn::Use:
      return "用途";
  }
  // Reached only by a value outside the listed enumerators. With no default case above, a compiler
  // that warns about unhandled enumerators can still point here when one is added.
  return "";
}

std::string format_diff_table(const std::vector<FitResult>& fits, std::string_view label,
                              const SpeedCalibration* calibration) {
  // Besides giving the message, this guarantees that fits.front() below has an element.
  if (fits.size() < 2) return fmt::format("\n{}\n", yellow("需要至少2个模型进行对比。"));
  std::string out = fmt::format("\n{}\n", bold_cyan("=== 模型对比分析 ==="));
  out += fmt::format("正在对比 {} 个模型 (按 {} 排序)\n\n", fits.size(), label);

  // Padding comes before styling, here and in the titles, so colour escapes don't count towards
  // the width.
  out += bold(pad_columns("指标", kMetricWidth));
  for (std::size_t i = 0; i < fits.size(); ++i) {
    std::string title = fmt::format("M{}: {}", i + 1, fits[i].model->name);
    out += "  " + bold(pad_columns(truncate_chars(title, kColumnWidth), kColumnWidth));
  }
  out += "\n";

  out += std::string(kMetricWidth, '-');
  for (std::size_t i = 0; i < fits.size(); ++i) out += "  " + std::string(kColumnWidth, '-');
  out += "\n";

  for (const Metric& metric : metrics()) {
    out += pad_columns(metric.name, kMetricWidth);
    for (const FitResult& r : fits)
      out += "  " +
             pad_columns(truncate_chars(cell(metric, r, fits.front()), kColumnWidth), kColumnWidth);
    out += "\n";
  }
  // Speeds measured here, under the estimates, when any compared model has one.
  if (std::any_of(fits.begin(), fits.end(), [](const FitResult& r) { return r.measured; })) {
    out += pad_columns(fmt::format("{} 本机实测 tok/s", kMeasuredMarker), kMetricWidth);
    for (const FitResult& r : fits) {
      std::string shown = r.measured ? fmt::format("{:.1f}", r.measured->tps) : "-";
      out += "  " + pad_columns(shown, kColumnWidth);
    }
    out += "\n";
  }
  // What each compared model's memory rests on, and how long a context fits.
  if (any_exact_ask(fits)) {
    // Both rows appear once any result was asked for exact figures; a result that still rests on
    // the estimate then reads "估算" in its own column.
    out += pad_columns("内存依据", kMetricWidth);
    for (const FitResult& r : fits)
      out += "  " +
             pad_columns(is_exact(r) ? fmt::format("{} 精确", kExactMarker) : "估算", kColumnWidth);
    out += "\n" + pad_columns("可容上下文", kMetricWidth);
    for (const FitResult& r : fits)
      out += "  " + pad_columns(fitting_context_cell(r), kColumnWidth);
    out += "\n\n" + exact_footnote(fits);
  }
  if (calibration) out += "\n" + calibration_footnote(*calibration);
  return out;
}

void print_diff_table(const std::vector<FitResult>& fits, std::string_view label,
                      const SpeedCalibration* calibration) {
  write_stdout(format_diff_table(fits, label, calibration));
}

}  // namespace vantor
