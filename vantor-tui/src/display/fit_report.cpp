/*
 * Renders ranked results as a table with a title, a count and footnotes. Each result becomes a row
 * through fit_table_row, an exact analysis widens header and rows by one column, and the finished
 * string goes to write_stdout. Results appear in the order given; nothing is sorted here.
 */
#include "display/fit_report.hpp"

#include <fmt/format.h>

#include "display/console.hpp"
#include "display/exact_view.hpp"
#include "display/fit_presentation.hpp"
#include "display/measured_view.hpp"
#include "display/style.hpp"
#include "util/text.hpp"

namespace vantor {

// The cells must keep the order of model_table_header(), which supplies the titles above them.
// `model` is dereferenced and must be set. The context drops its remainder, so 32768 reads "32k".
TableRow fit_table_row(const FitResult& r) {
  const CatalogModel& m = *r.model;
  return {fit_status_text(r.fit_level),
          m.name,
          m.provider,
          m.parameter_count,
          plain_number(r.score),
          speed_cell(r),
          r.best_quant,
          std::string(runtime_label(r.runtime)),
          std::string(run_mode_label(r.run_mode)),
          utilization_cell(r),
          fmt::format("{}k", m.context_length / 1000)};
}

std::string format_fit_table(const std::vector<FitResult>& fits,
                             const SpeedCalibration* calibration) {
  if (fits.empty()) return fmt::format("\n{}\n", yellow("未找到兼容您系统的模型。"));
  std::vector<TableRow> rows;
  rows.reserve(fits.size());
  for (const auto& f : fits) rows.push_back(fit_table_row(f));
  // An exact analysis adds the longest context that fits each placement.
  const bool exact = any_exact_ask(fits);
  TableRow header = model_table_header();
  // Header and rows grow together so that each row has a cell under the new title; rows[i] was
  // built from fits[i], which lets one index serve both.
  if (exact) {
    header.emplace_back("可容上下文");
    for (std::size_t i = 0; i < fits.size(); ++i) rows[i].push_back(fitting_context_cell(fits[i]));
  }
  std::string out = fmt::format("\n{}\n", bold_cyan("=== 模型兼容性分析 ==="));
  out += fmt::format("找到 {} 个兼容的模型\n\n", fits.size());
  out += render_table(header, rows);
  out += "\n";
  out += "  注: tok/s 速度仅为基准预估；实际运行速度取决于推理引擎与系统负载。\n";
  out += measured_footnote(fits);
  // Empty unless exact figures were asked for, so it can be appended without a condition.
  out += exact_footnote(fits);
  if (calibration) out += calibration_footnote(*calibration);
  return out;
}

void print_fit_table(const std::vector<FitResult>& fits, const SpeedCalibration* calibration) {
  write_stdout(format_fit_table(fits, calibration));
}

}  // namespace vantor
