/*
 * Builds the `info` report by joining sections, each made by a helper that turns part of one
 * FitResult into text. The main function fixes their order and decides whether the expert,
 * download and notes sections appear at all, while the helpers leave out single lines whose
 * optional value is unset. Only the print function writes to stdout. The fit's model pointer is
 * dereferenced throughout, so it must point to a live model.
 */
#include "display/model_detail.hpp"

#include <fmt/format.h>

#include "display/console.hpp"
#include "display/exact_view.hpp"
#include "display/fit_presentation.hpp"
#include "display/measured_view.hpp"
#include "display/style.hpp"
#include "providers/http_client.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

std::string label_line(std::string_view label, std::string_view value) {
  return fmt::format("{}: {}\n", bold(label), value);
}

std::string heading(std::string_view title) { return fmt::format("{}\n", bold_underline(title)); }

std::string identity(const FitResult& r) {
  const CatalogModel& m = *r.model;
  std::string out = label_line("提供商", m.provider);
  out += label_line("参数规模", m.parameter_count);
  // Two quantizations are shown: the catalog's default and the one the analysis chose for this
  // machine. They can differ, as with Q4_K_M and Q3_K_M.
  out += label_line("推荐量化", m.quantization);
  out += label_line("最佳量化", r.best_quant);
  out += label_line("上下文", fmt::format("{} tokens", m.context_length));
  if (m.native_context_length)
    out += label_line("原生上下文", fmt::format("{} tokens (更长需开启 RoPE 缩放, YaRN)",
                                                *m.native_context_length));
  out += label_line("用途", m.use_case);
  out += label_line("分类", use_case_label(r.use_case));
  if (m.release_date) out += label_line("发布时间", *m.release_date);
  out += label_line("运行时", fmt::format("{} (基准预估 ~{:.1f} tok/s)", runtime_label(r.runtime),
                                          r.estimated_tps));
  return out + "\n";
}

std::string scores(const FitResult& r) {
  const ScoreBreakdown& s = r.score_components;
  std::string out = heading("评分细则:");
  out += fmt::format("  总分: {:.1f} / 100\n", r.score);
  out += fmt::format("  质量: {}  速度: {}  匹配度: {}  上下文: {}\n", plain_number(s.quality),
                     plain_number(s.speed), plain_number(s.fit), plain_number(s.context));
  out += fmt::format("  基准预估速度: {:.1f} tok/s\n", r.estimated_tps);
  // The speed printed above is already the scaled one, so this line gives the factor and the
  // estimate it started from.
  if (r.calibrated)
    out += fmt::format("  已校准: ×{:.2f} (原预估 {:.1f} tok/s)\n", r.calibrated->factor,
                       r.calibrated->base_tps);
  if (r.measured)
    out += fmt::format("  本机实测速度: {} {}\n", kMeasuredMarker, measured_summary(*r.measured));
  return out + "\n";
}

// Unlike the other sections, this one ends without a blank line. The expert and fit sections each
// begin with one, which keeps the spacing right whether or not the expert section is printed.
std::string resources(const FitResult& r) {
  const CatalogModel& m = *r.model;
  std::string out = heading("资源需求:");
  if (m.min_vram_gb) out += fmt::format("  最低显存: {:.1f} GB\n", *m.min_vram_gb);
  out += fmt::format("  最低内存: {:.1f} GB (仅 CPU 推理)\n", m.min_ram_gb);
  out += fmt::format("  推荐内存: {:.1f} GB\n", m.recommended_ram_gb);
  out += exact_cache_line(r);
  return out;
}

std::string moe_layout(const FitResult& r) {
  const CatalogModel& m = *r.model;
  std::string out = "\n" + heading("MoE 架构:");
  // Both counts are needed for the ratio; if either is unset the line is dropped but the heading
  // stays.
  if (m.active_experts && m.num_experts)
    out += fmt::format("  专家网络: {} 激活 / {} 总共 (每 token)\n", *m.active_experts,
                       *m.num_experts);
  // The full model's figure falls back to 0.0 GB when the catalog has no minimum VRAM, so the
  // active figure is still shown.
  if (auto active = r.active_vram_gb)
    out += fmt::format("  激活显存: {:.1f} GB (对比 {:.1f} GB 完整模型)\n", *active,
                       m.min_vram_gb.value_or(0.0));
  if (r.moe_offloaded_gb)
    out += fmt::format("  卸载内存: {:.1f} GB 未激活专家存放于内存\n", *r.moe_offloaded_gb);
  return out;
}

std::string system_fit(const FitResult& r) {
  std::string out = "\n" + heading("系统匹配分析:");
  // The colour goes by name, and a name without a terminal colour, such as orange, comes back as
  // white.
  Color color = color_by_name(fit_level_color_name(r.fit_level));
  out += fmt::format("  状态: {} {}\n", fit_level_icon(r.fit_level),
                     styled(fit_level_label(r.fit_level), {color}));
  out += fmt::format("  运行模式: {}\n", run_mode_label(r.run_mode));
  out += fmt::format("  内存利用率: {:.1f}% ({:.1f} / {:.1f} GB){}\n", r.utilization_pct,
                     r.memory_required_gb, r.memory_available_gb,
                     is_exact(r) ? fmt::format(" {} 按架构精确计算", kExactMarker) : "");
  // This line appears only when the fit carries a memory basis. Within it, an unset maximum
  // context prints a dash with a note that the figure rests on the estimate.
  if (r.memory_basis)
    out += fmt::format("  可容上下文: {}\n", r.max_fitting_context
                                                 ? fmt::format("{} tokens", *r.max_fitting_context)
                                                 : std::string("- (按估算)"));
  return out + "\n";
}

// The model must have at least one source, because the tip reads the first one;
// format_model_detail checks this before calling.
std::string download_sources(const FitResult& r) {
  const auto& sources = r.model->gguf_sources;
  std::string out = heading("GGUF 下载来源:");
  const std::string hub = hub_base_url(system_host());
  for (const auto& s : sources) out += fmt::format("  {} → {}/{}\n", s.provider, hub, s.repo);
  // The tip names the first listed repository and the quantization chosen for this machine, not
  // the catalog default. Both pass through shell_word because they become arguments of a command
  // line.
  out += "  " +
         dimmed(fmt::format("提示: vantor download {} --quant {}", shell_word(sources.front().repo),
                            shell_word(r.best_quant))) +
         "\n";
  return out + "\n";
}

std::string notes(const FitResult& r) {
  std::string out = heading("备注:");
  for (const auto& n : r.notes) out += fmt::format("  {}\n", n);
  return out + "\n";
}

}  // namespace

std::string exact_cache_line(const FitResult& r) {
  if (!r.kv_cache_bytes) return {};
  // The exact size is in bytes and is divided by 2^30, so 2147483648 bytes print as 2.0 GB. The
  // estimate beside it is already in GB.
  return fmt::format(
      "  上下文缓存: {:.1f} GB (f16, {} tokens, 按模型架构精确计算; 估算 {:.1f} GB)\n",
      static_cast<double>(*r.kv_cache_bytes) / (1u << 30), r.cache_context, r.kv_cache_estimate_gb);
}

std::string format_model_detail(const FitResult& r) {
  std::string out = fmt::format("\n{}\n\n", bold_cyan(fmt::format("=== {} ===", r.model->name)));
  out += identity(r);
  out += scores(r);
  out += resources(r);
  // The model's own flag decides here, so an expert model gets the section even when none of its
  // figures are known.
  if (r.model->is_moe) out += moe_layout(r);
  out += system_fit(r);
  if (!r.model->gguf_sources.empty()) out += download_sources(r);
  if (!r.notes.empty()) out += notes(r);
  return out;
}

void print_model_detail(const FitResult& fit) { write_stdout(format_model_detail(fit)); }

}  // namespace vantor
