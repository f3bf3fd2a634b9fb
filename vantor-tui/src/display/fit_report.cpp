#include "display/fit_report.hpp"

#include <fmt/format.h>

#include "display/console.hpp"
#include "display/fit_presentation.hpp"
#include "display/measured_view.hpp"
#include "display/style.hpp"
#include "util/text.hpp"

namespace vantor {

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
          fmt::format("{:.1f}%", r.utilization_pct),
          fmt::format("{}k", m.context_length / 1000)};
}

std::string format_fit_table(const std::vector<FitResult>& fits,
                             const SpeedCalibration* calibration) {
  if (fits.empty()) return fmt::format("\n{}\n", yellow("未找到兼容您系统的模型。"));
  std::vector<TableRow> rows;
  rows.reserve(fits.size());
  for (const auto& f : fits) rows.push_back(fit_table_row(f));
  std::string out = fmt::format("\n{}\n", bold_cyan("=== 模型兼容性分析 ==="));
  out += fmt::format("找到 {} 个兼容的模型\n\n", fits.size());
  out += render_model_table(rows);
  out += "\n";
  out += "  注: tok/s 速度仅为基准预估；实际运行速度取决于推理引擎与系统负载。\n";
  out += measured_footnote(fits);
  if (calibration) out += calibration_footnote(*calibration);
  return out;
}

void print_fit_table(const std::vector<FitResult>& fits, const SpeedCalibration* calibration) {
  write_stdout(format_fit_table(fits, calibration));
}

}  // namespace vantor
