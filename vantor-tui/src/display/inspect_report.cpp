/*
 * Formats the figures read from a model file into two Chinese reports: a full one for inspecting a
 * model and a short one that sets an installed file against its catalog estimate. Both take a
 * shape, which describes the model, and figures, which hold the memory results, and share the
 * small helpers for sizes, contexts and cache lines. The memory figures arrive ready made; only
 * units, percent-free ratios and optional lines are worked out here.
 */
#include "display/inspect_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "display/style.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

std::string gb(std::uint64_t bytes) {
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / kBytesPerGiB);
}

std::string kb(std::uint64_t bytes) {
  return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
}

std::string label_line(std::string_view label, std::string_view value) {
  return fmt::format("{}: {}\n", bold(label), value);
}

std::string heading(std::string_view title) { return fmt::format("{}\n", bold_underline(title)); }

// "32", or "8-16 (逐层)" when layers differ.
std::string per_layer_text(const std::vector<std::uint32_t>& values) {
  // An empty list must return early, because minmax_element would give end iterators that can't be
  // dereferenced.
  if (values.empty()) return "0";
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  if (*lo == *hi) return std::to_string(*lo);
  return fmt::format("{}-{} (逐层)", *lo, *hi);
}

// A context of zero means that not even the weights and buffers leave room, so it is shown as
// "放不下" instead of a number.
std::string context_text(std::uint64_t tokens) {
  return tokens == 0 ? "放不下" : fmt::format("{} tokens", tokens);
}

// Takes the first title available: the name stored in the model, then the file name of a single
// local file, then the source. Several files, or one whose path starts with "http", go straight to
// the source.
std::string title_of(const InspectView& v) {
  // The name comes from the model's own data, so control characters are replaced before they can
  // act on the terminal.
  if (v.shape.name && !v.shape.name->empty()) return replace_control_chars(*v.shape.name);
  if (v.files.size() == 1 && !v.files.front().starts_with("http"))
    return std::filesystem::path(v.files.front()).filename().string();
  return v.source;
}

std::string layout(const ModelShape& s) {
  std::string out = label_line("层数", std::to_string(s.layers));
  out += label_line("注意力头", fmt::format("{}   KV 头: {}", per_layer_text(s.heads),
                                            per_layer_text(s.kv_heads)));
  out += label_line("K/V 头维度", fmt::format("{} / {}", s.key_length, s.value_length));
  // Latent cache, sliding window and experts are optional, and a model without one of them simply
  // lacks that line. If the total of experts is known but not the number in use, the latter prints
  // as 0.
  if (s.latent_width)
    out += label_line("潜在注意力缓存", fmt::format("{} 值/token/层", *s.latent_width));
  if (s.sliding_window)
    out += label_line("滑动窗口", fmt::format("{} tokens ({}/{} 层)", *s.sliding_window,
                                              s.sliding_layer_count(), s.layers));
  if (s.experts)
    out += label_line("专家",
                      fmt::format("{} 激活 / {} 总共", s.experts_used.value_or(0), *s.experts));
  out += label_line("训练上下文", fmt::format("{} tokens", s.context_trained));
  return out;
}

// Entry i of kv_bytes_per_token belongs to entry i of kCacheTypes, so the two must keep the same
// order and length. The line opens with two spaces, which format_installed_figures relies on.
std::string per_token_line(const ModelFigures& f) {
  std::string out;
  for (std::size_t i = 0; i < kCacheTypes.size(); ++i)
    out += fmt::format("{}{}: {}", i ? "   " : "  ", cache_type_name(kCacheTypes[i]),
                       kb(f.kv_bytes_per_token[i]));
  return out + "\n";
}

std::string machine(const ModelShape& s, const ModelFigures& f) {
  std::string out = heading("本机:");
  // No GPU memory figure means no GPU, which is a different case from a GPU that can hold none of
  // the layers; the latter still gets its line with a count of 0.
  if (!f.gpu_memory_bytes) {
    out += "  GPU 显存: 无\n";
  } else {
    std::string layers = f.gpu_layers == s.layers
                             ? fmt::format("全部 {} 层可放入 GPU", s.layers)
                             : fmt::format("{} 层中的 {} 层可放入 GPU", s.layers, f.gpu_layers);
    out += fmt::format("  GPU 显存 {}: 最长上下文 {}; {}\n", gb(*f.gpu_memory_bytes),
                       context_text(f.max_context_gpu), layers);
  }
  out += fmt::format("  系统内存 {} 可用: 最长上下文 {}\n", gb(f.system_memory_bytes),
                     context_text(f.max_context_memory));
  return out;
}

}  // namespace

std::string format_inspect_report(const InspectView& v) {
  const ModelShape& s = v.shape;
  const ModelFigures& f = v.figures;
  std::string out = fmt::format("\n{}\n\n", bold_cyan(fmt::format("=== {} ===", title_of(v))));
  out += label_line("来源", v.source);
  // A single file equal to the source would only repeat the line above, so files are listed when
  // there are several or when the one file differs.
  if (v.files.size() > 1 || (v.files.size() == 1 && v.files.front() != v.source))
    for (const auto& file : v.files) out += fmt::format("  {}\n", file);
  out += label_line("架构", replace_control_chars(s.architecture));
  if (s.quantization) out += label_line("量化", *s.quantization);
  // Shows the rounded count beside the full one: 7600000000 gives "7.60B (7600000000)".
  out += label_line("参数", fmt::format("{:.2f}B ({})", s.parameters / 1e9, s.parameters));
  out += label_line("权重", fmt::format("{} ({} 字节, {} 个张量)", gb(s.weights_bytes),
                                        s.weights_bytes, s.tensor_count));
  for (const auto& t : s.weights_by_type)
    out += fmt::format("  {}: {} ({} 个张量)\n", t.type, gb(t.bytes), t.tensors);
  out += layout(s) + "\n";

  out += heading("KV 缓存 (每 token):") + per_token_line(f) + "\n";
  out += heading(
      fmt::format("内存 (上下文 {} tokens, {} 缓存):", f.context, cache_type_name(f.cache)));
  out += fmt::format("  权重 {} + KV 缓存 {} + 计算缓冲 {} = {}\n", gb(s.weights_bytes),
                     gb(f.kv_cache_bytes), gb(f.compute_buffer_bytes), gb(f.memory_bytes));
  out += fmt::format("  KV 缓存: {} 个单元", f.kv_cache.cells);
  // Sliding-window cells and rotation matrices are mentioned only when they are not zero, so a
  // plain cache shows just its cell count.
  if (f.kv_cache.swa_cells) out += fmt::format(" + 滑动窗口 {} 个单元", f.kv_cache.swa_cells);
  if (f.kv_cache.rotation_bytes) out += fmt::format(", 旋转矩阵 {}", kb(f.kv_cache.rotation_bytes));
  out += "\n  " + dimmed(runtime_assumption(f.runtime)) + "\n\n";
  out += machine(s, f) + "\n";

  out += heading("备注:");
  for (const auto& n : s.notes) out += fmt::format("  {}\n", replace_control_chars(n));
  for (const auto& r : figure_rules()) out += "  " + dimmed(r) + "\n";
  // Without any requests there is no transfer to report, and the line is left out.
  if (v.requests > 0)
    out += "  " + dimmed(fmt::format("{} requests, {} bytes received", v.requests, v.bytes_read)) +
           "\n";
  return out + "\n";
}

std::string format_installed_figures(const InstalledFigures& in) {
  const ModelShape& s = in.shape;
  const ModelFigures& f = in.figures;
  std::string out = heading("文件实测 (来自 GGUF 文件头):");
  out += fmt::format("  文件: {}\n", in.source);
  out += fmt::format("  量化: {}   参数: {}   权重: {}\n", s.quantization.value_or("?"),
                     s.parameters, gb(s.weights_bytes));
  // substr(1) drops one of the two leading spaces of the line, leaving a single space after the
  // colon.
  out += fmt::format("  KV 缓存 (每 token):{}", per_token_line(f).substr(1));
  out += fmt::format("  上下文 {} tokens 时内存: {} (权重 {} + KV 缓存 {} + 计算缓冲 {})\n",
                     f.context, gb(f.memory_bytes), gb(s.weights_bytes), gb(f.kv_cache_bytes),
                     gb(f.compute_buffer_bytes));
  const double exact_gb = static_cast<double>(f.memory_bytes) / kBytesPerGiB;
  // The ratio is the exact memory over the catalog's estimate: 9.0 GB against 7.5 GB gives 1.20.
  // An estimate of zero or less prints 0.00 instead of dividing.
  out += fmt::format("  目录估算 ({}): {:.2f} GB (实测 / 估算 = {:.2f})\n", in.catalog_quantization,
                     in.catalog_estimate_gb,
                     in.catalog_estimate_gb > 0 ? exact_gb / in.catalog_estimate_gb : 0.0);
  // Separates a machine without a GPU, "无 GPU", from one whose GPU can't hold any context, which
  // context_text words as "放不下".
  std::string gpu = f.gpu_memory_bytes ? context_text(f.max_context_gpu) : "无 GPU";
  out +=
      fmt::format("  最长上下文: GPU {}, 系统内存 {}\n", gpu, context_text(f.max_context_memory));
  if (f.gpu_memory_bytes) out += fmt::format("  GPU 层数: {} / {}\n", f.gpu_layers, s.layers);
  return out + "\n";
}

}  // namespace vantor
