/*
 * Turns a result's memory basis and fitting context into the cells and legend shared by the
 * reports. The optional basis carries two facts: having a value means exact figures were asked
 * for, and the value says whether they were obtained.
 */
#include "display/exact_view.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantor {

// An empty optional compares unequal to Exact, so a result without a basis gives false.
bool is_exact(const FitResult& fit) { return fit.memory_basis == MemoryBasis::Exact; }

bool any_exact_ask(const std::vector<FitResult>& fits) {
  return std::any_of(fits.begin(), fits.end(),
                     [](const FitResult& f) { return f.memory_basis.has_value(); });
}

std::string utilization_cell(const FitResult& fit) {
  if (!is_exact(fit)) return fmt::format("{:.1f}%", fit.utilization_pct);
  return fmt::format("{:.1f}% {}", fit.utilization_pct, kExactMarker);
}

std::string fitting_context_cell(const FitResult& fit) {
  if (!fit.max_fitting_context) return "-";
  const std::uint64_t c = *fit.max_fitting_context;
  // Drops the remainder: 88500 gives "88k", while 999 is printed whole.
  return c >= 1000 ? fmt::format("{}k", c / 1000) : fmt::format("{}", c);
}

std::string exact_footnote(const std::vector<FitResult>& fits) {
  if (!any_exact_ask(fits)) return {};
  return fmt::format(
      "  {} 内存按模型架构精确计算 (权重 + KV 缓存 + 计算缓冲区, 同 vantor "
      "inspect)；无此标记的按估算。"
      "可容上下文: 该运行模式下放得下的最长上下文。\n",
      kExactMarker);
}

}  // namespace vantor
