// The detail view: everything known about the model under the cursor, with
// its download sources and analysis notes in a right panel when it has any.

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "display/exact_view.hpp"
#include "models/quantization.hpp"
#include "tui_ui/layout.hpp"
#include "tui_ui/view_styles.hpp"
#include "tui_ui/views.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {

namespace {

Style bold_style(UiColor fg) { return Style{fg, std::nullopt, true}; }

// Falls back to the plain foreground after the switch, so a value outside the three cases still
// gets a readable colour.
UiColor runtime_color(const ThemeColors& c, InferenceRuntime r) {
  switch (r) {
    case InferenceRuntime::LlamaCpp:
      return c.fg;
    case InferenceRuntime::Mlx:
      return c.accent;
    case InferenceRuntime::Vllm:
      return c.active;
  }
  return c.fg;
}

std::string capabilities_text(const CatalogModel& m) {
  if (m.capabilities.empty()) return " 无";
  std::string out = " ";
  for (std::size_t i = 0; i < m.capabilities.size(); ++i) {
    if (i > 0) out += ", ";
    out += capability_label(m.capabilities[i]);
  }
  return out;
}

// The note after the minimum VRAM: what the machine has to put against it.
std::string vram_note(const SystemProfile& s) {
  // The missing GPU is ruled out first, so the later branches speak only of a GPU whose memory may
  // be shared or of unknown size. An absent size gets its own wording, since the optional must not
  // be dereferenced then.
  if (!s.has_gpu()) return "  (no GPU)";
  if (s.unified_memory()) {
    return s.gpu_vram_gb() ? fmt::format("  (shared: {:.1f} GB)", *s.gpu_vram_gb())
                           : std::string("  (shared memory)");
  }
  return s.gpu_vram_gb() ? fmt::format("  (system: {:.1f} GB)", *s.gpu_vram_gb())
                         : std::string("  (system: unknown)");
}

std::string gb_text(std::uint64_t bytes) {
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / kBytesPerGiB);
}

// Zero means that no context fits at all, so it is shown in words instead of as "0 tokens".
std::string tokens_text(std::uint64_t tokens) {
  return tokens == 0 ? std::string("放不下") : fmt::format("{} tokens", tokens);
}

// The exact figures of the model's installed file, beside the catalog's
// estimate; nothing when it has no file that can be read (or is not installed).
void file_figure_lines(const TuiApp& app, const CatalogModel& m, const ThemeColors& c,
                       std::vector<Line>& lines) {
  // A model is in one of several states here: neither read nor pending (no section), read with
  // NotFound (no section), pending without a result (a progress line), read with another error (a
  // warning), or read with figures. A result already in the map wins over a pending read of the
  // same name.
  const FileFigures& files = app.background.file_figures;
  const auto found = files.read.find(m.name);
  const bool pending = files.pending.count(m.name) > 0;
  if (found == files.read.end() && !pending) return;
  if (found != files.read.end() && !found->second && found->second.kind() == ErrorKind::NotFound)
    return;
  const Style muted = fg_style(c.muted);
  const Style fg = fg_style(c.fg);
  auto item = [&](const char* label, std::string value, Style style) {
    lines.push_back(labelled_line(c, label, std::move(value), style));
  };
  // The heading is added only after both early returns, so a model without a file leaves no empty
  // section behind.
  lines.emplace_back();
  lines.emplace_back("  ── 文件实测 (GGUF 文件头, 精确值) ──", fg_style(c.accent));
  // Only a pending read can get here without a result, because the first return took the case of
  // neither.
  if (found == files.read.end()) {
    lines.emplace_back("  读取文件头中...", muted);
    return;
  }
  // NotFound has already returned, so this is a file that exists but failed to read. The result
  // may be dereferenced only below this check. Control characters are replaced because the message
  // ends up in terminal cells.
  if (!found->second) {
    item("  无法读取:    ", replace_control_chars(found->second.message()), fg_style(c.warning));
    return;
  }
  const InstalledFigures& in = *found->second;
  const ModelShape& s = in.shape;
  const ModelFigures& fig = in.figures;
  item("  文件:        ", replace_control_chars(in.source), fg);
  item("  权重:        ",
       fmt::format("{}  ({}, {:.2f}B 参数)", gb_text(s.weights_bytes), s.quantization.value_or("?"),
                   static_cast<double>(s.parameters) / 1e9),
       fg);
  std::string per_token;
  // The cache type and its byte count are paired by index, so kCacheTypes and kv_bytes_per_token
  // must keep the same order and length. Bytes are divided by 1024: 131072 bytes per token reads
  // "128.0 KB".
  for (std::size_t i = 0; i < kCacheTypes.size(); ++i)
    per_token += fmt::format("{}{} {:.1f} KB", i ? "  " : "", cache_type_name(kCacheTypes[i]),
                             static_cast<double>(fig.kv_bytes_per_token[i]) / 1024.0);
  item("  KV 缓存/tok: ", per_token, fg);
  // Built from spans by hand because labelled_line takes a single style for its value, while here
  // the figure is bold and its explanation muted.
  lines.push_back(
      Line{{Span{"  内存:        ", muted}, Span{gb_text(fig.memory_bytes), bold_style(c.fg)},
            Span{fmt::format("  @ {} tokens, {} 缓存 (权重 + KV 缓存 + 计算缓冲)", fig.context,
                             cache_type_name(fig.cache)),
                 muted}}});
  // The ratio puts the file's figure over the catalog's: 6.6 GB measured against 6.0 GB estimated
  // gives 1.10, so above 1 the file needs more than the catalog says. An estimate of zero prints
  // 0.00 instead of dividing by it.
  const double exact_gb = static_cast<double>(fig.memory_bytes) / kBytesPerGiB;
  lines.push_back(Line{
      {Span{"  目录估算:    ", muted}, Span{fmt::format("{:.2f} GB", in.catalog_estimate_gb), fg},
       Span{fmt::format("  ({}; 实测 / 估算 = {:.2f})", in.catalog_quantization,
                        in.catalog_estimate_gb > 0 ? exact_gb / in.catalog_estimate_gb : 0.0),
            muted}}});
  // Two different failures stay apart: no GPU memory at all, and a GPU on which no context fits,
  // which tokens_text words for a count of zero.
  const std::string gpu = fig.gpu_memory_bytes ? tokens_text(fig.max_context_gpu) : "无 GPU";
  item("  最长上下文:  ",
       fmt::format("GPU {}  系统内存 {}", gpu, tokens_text(fig.max_context_memory)), fg);
  if (fig.gpu_memory_bytes)
    item("  GPU 层数:    ", fmt::format("{} / {}", fig.gpu_layers, s.layers), fg);
}

// Collects the left panel's lines from top to bottom, unwrapped; detail_layout breaks them to the
// panel's width afterwards. `f.model` must not be null. Optional facts add their line only when
// present, so the number of lines differs between models and scrolling has to be computed from the
// finished list.
std::vector<Line> detail_lines(const TuiApp& app, const FitResult& f, const ThemeColors& c) {
  const CatalogModel& m = *f.model;
  const UiColor fit = fit_color(c, f.fit_level);
  const Style muted = fg_style(c.muted);
  const Style accent = fg_style(c.accent);
  std::vector<Line> lines;
  auto blank = [&] { lines.emplace_back(); };
  auto heading = [&](const char* text) { lines.emplace_back(text, accent); };
  auto item = [&](const char* label, std::string value, Style style) {
    lines.push_back(labelled_line(c, label, std::move(value), style));
  };
  const Style fg = fg_style(c.fg);

  blank();
  item("  模型:        ", m.name, bold_style(c.fg));
  item("  提供商:      ", m.provider, fg);
  item("  参数:        ", m.parameter_count, fg);
  item("  推荐量化:    ", " " + m.quantization, fg);
  item("  最佳量化:    ", fmt::format(" {} (基于当前硬件)", f.best_quant), fg_style(c.good));
  item("  上下文:      ", fmt::format("{} tokens", m.context_length), fg);
  if (m.native_context_length)
    item("  原生上下文:  ",
         fmt::format("{} tokens (更长需开启 RoPE 缩放, YaRN)", *m.native_context_length), fg);
  item("  用途:        ", m.use_case, fg);
  item("  分类:        ", std::string(use_case_label(f.use_case)), accent);
  item("  能力:        ", capabilities_text(m), fg_style(c.info));
  item("  发布:        ", m.release_date.value_or("未知"), fg);
  // The runtime's name carries its own colour and the speed stays muted, so this line needs three
  // spans instead of the item helper.
  lines.push_back(
      Line{{Span{"  运行时:      ", muted},
            Span{std::string(runtime_label(f.runtime)), fg_style(runtime_color(c, f.runtime))},
            Span{fmt::format(" (基准预估 ~{:.1f} tok/s)", f.estimated_tps), muted}}});
  // An empty text means no runtime has the model. The hint to press the download key is then given
  // only if some runtime was detected; otherwise the line says that none was.
  std::string installed = install_state_text(app, m);
  if (!installed.empty()) {
    item("  已安装:      ", installed, bold_style(c.good));
  } else if (app.runtimes.any()) {
    item("  已安装:      ", "✗ 否  (按 d 下载)", muted);
  } else {
    item("  已安装:      ", "- 未检测到运行时", muted);
  }

  blank();
  heading("  ── 评分细则 ──");
  item("  总分:        ", fmt::format("{:.1f} / 100", f.score),
       bold_style(score_color(c, f.score)));
  const ScoreBreakdown& s = f.score_components;
  lines.push_back(Line{{Span{"  质量:        ", muted}, Span{fmt::format("{:.0f}", s.quality), fg},
                        Span{"  速度: ", muted}, Span{fmt::format("{:.0f}", s.speed), fg},
                        Span{"  匹配: ", muted}, Span{fmt::format("{:.0f}", s.fit), fg},
                        Span{"  上下文: ", muted}, Span{fmt::format("{:.0f}", s.context), fg}}});
  item("  基准预估:    ", fmt::format("{:.1f} tok/s", f.estimated_tps), fg);
  if (f.calibrated) {
    item("  已校准:      ",
         fmt::format("×{:.2f} (原预估 {:.1f} tok/s)", f.calibrated->factor, f.calibrated->base_tps),
         accent);
  }
  if (f.measured) {
    const MeasuredSpeed& ms = *f.measured;
    // Any runtime key other than "llamacpp" is shown as Ollama, so a further measuring runtime
    // needs its own branch here. The version "unknown" and an empty quantization are left out of
    // the label.
    std::string runtime = ms.runtime == "llamacpp" ? "llama.cpp" : "Ollama";
    if (ms.runtime_version != "unknown") runtime += " " + ms.runtime_version;
    if (!ms.quantization.empty()) runtime += ", " + ms.quantization;
    // Only the first ten characters of the time are kept, enough for a date written as YYYY-MM-DD;
    // substr from 0 also accepts a shorter text.
    lines.push_back(Line{
        {Span{"  本机实测:    ", muted},
         Span{fmt::format("◆ {:.1f} ± {:.1f} tok/s", ms.tps, ms.tps_deviation), bold_style(c.info)},
         Span{fmt::format("  ({}, {})", runtime, ms.measured_at.substr(0, 10)), muted}}});
    if (ms.prompt_tps) item("  提示词处理:  ", fmt::format("{:.1f} tok/s", *ms.prompt_tps), fg);
    // The measurement compares with the estimate of the file it ran, not of this row's.
    if (auto same = estimate_at_measured_quant(app, f); same && measured_other_quant(f)) {
      lines.push_back(Line{
          {Span{"  同量化预估:  ", muted}, Span{fmt::format("{:.1f} tok/s", *same), accent},
           Span{fmt::format("  ({}, 实测的量化; 上面的预估按 {})", ms.quantization, f.best_quant),
                muted}}});
    }
  }
  // Said only when measurements calibrate something but not this row. With no calibration anywhere
  // the line is absent, and it can't appear together with the calibrated line above.
  if (app.measurements.calibrated && !f.calibrated) {
    item("  已校准:      ", fmt::format("否 ({} 模式没有本机实测)", run_mode_label(f.run_mode)),
         muted);
  }

  if (m.is_moe) {
    blank();
    heading("  ── MoE 架构 ──");
    blank();
    // Both counts are needed for the "active / total" text, so one alone shows nothing.
    if (m.num_experts && m.active_experts) {
      item("  专家网络:    ",
           fmt::format("{} 激活 / {} 总共 (每 token)", *m.active_experts, *m.num_experts), accent);
    }
    if (auto active = f.active_vram_gb) {
      lines.push_back(Line{
          {Span{"  激活显存:    ", muted}, Span{fmt::format("{:.1f} GB", *active), accent},
           Span{fmt::format("  (对比 {:.1f} GB 完整模型)", m.min_vram_gb.value_or(0.0)), muted}}});
    }
    if (f.moe_offloaded_gb) {
      item("  卸载内存:    ", fmt::format("{:.1f} GB 未激活专家存放于内存", *f.moe_offloaded_gb),
           fg_style(c.warning));
    }
    // Only these two run modes have a strategy text; a mixture-of-experts model in another mode
    // gets no such line.
    if (f.run_mode == RunMode::MoeOffload) {
      item("  执行策略:    ", "专家卸载 (激活的在显存，未激活的在内存)", fg_style(c.good));
    } else if (f.run_mode == RunMode::Gpu) {
      item("  执行策略:    ", "所有专家加载到显存 (最优)", fg_style(c.good));
    }
  }

  blank();
  heading("  ── 系统匹配 ──");
  blank();
  item("  匹配程度:    ", fmt::format("● {}", fit_level_label(f.fit_level)), bold_style(fit));
  item("  运行模式:    ", std::string(run_mode_label(f.run_mode)),
       fg_style(run_mode_color(c, f.run_mode)));

  blank();
  heading("  -- 内存信息 --");
  if (m.min_vram_gb) {
    lines.push_back(
        Line{{Span{"  Min VRAM:    ", muted}, Span{fmt::format("{:.1f} GB", *m.min_vram_gb), fg},
              Span{vram_note(app.system), muted}}});
  }
  lines.push_back(
      Line{{Span{"  Min RAM:     ", muted}, Span{fmt::format("{:.1f} GB", m.min_ram_gb), fg},
            Span{fmt::format("  (system: {:.1f} GB avail)", app.system.available_ram_gb), muted}}});
  item("  Rec RAM:     ", fmt::format("{:.1f} GB", m.recommended_ram_gb), fg);
  // Bytes are divided by 2^30, so 1610612736 bytes reads "1.5 GB". The estimate follows in the
  // note so that both can be compared at the same context.
  if (auto cache = f.kv_cache_bytes) {
    lines.push_back(
        Line{{Span{"  KV Cache:    ", muted},
              Span{fmt::format("{:.1f} GB", static_cast<double>(*cache) / (1u << 30)), fg},
              Span{fmt::format("  (f16 @ {} tokens, exact from architecture; estimate {:.1f} GB)",
                               f.cache_context, f.kv_cache_estimate_gb),
                   muted}}});
  }
  // The percentage takes the colour of the fit level, the same as the fit line above, and the
  // exact marker is appended only when is_exact holds for this result.
  lines.push_back(Line{
      {Span{"  Mem Usage:   ", muted},
       Span{fmt::format("{:.1f}%", f.utilization_pct), fg_style(fit)},
       Span{fmt::format("  ({:.1f} / {:.1f} GB){}", f.memory_required_gb, f.memory_available_gb,
                        is_exact(f) ? fmt::format(" {} exact", kExactMarker) : ""),
            muted}}});
  // Without a memory basis there is no line; with one but no fitting context, the text says that
  // only an estimate exists.
  if (f.memory_basis)
    item("  Max Context: ",
         f.max_fitting_context ? fmt::format("{} tokens fit", *f.max_fitting_context)
                               : std::string("- (estimate)"),
         fg);
  // Comes last and may append nothing, so no other section depends on whether the file has been
  // read yet.
  file_figure_lines(app, m, c, lines);
  return lines;
}

// `text` followed by blanks up to `cells` columns.
std::string pad_to(const std::string& text, int cells) {
  // Width is counted in terminal cells, not bytes: "编程" is six bytes but four cells, so padding it
  // to 12 adds eight blanks. The test for `w >= cells` also keeps the difference positive before
  // its cast to an unsigned size.
  int w = text_width(text);
  return w >= cells ? text : text + std::string(static_cast<std::size_t>(cells - w), ' ');
}

// The command to copy, a line per word, each kept whole.
std::vector<std::string> download_command(const FitResult& f) {
  const CatalogModel& m = *f.model;
  // Without a source there is nothing to download. Callers rely on the empty list: it prints no
  // lines and asks for no panel width.
  if (m.gguf_sources.empty()) return {};
  // The trailing backslashes continue the shell command, so the three lines paste as one. Only the
  // first source is used, and shell_word is applied to both inserted values.
  return {"  vantor download \\", fmt::format("    {} \\", shell_word(m.gguf_sources.front().repo)),
          fmt::format("    --quant {}", shell_word(f.best_quant))};
}

std::vector<Line> side_panel_lines(const FitResult& f, const ThemeColors& c) {
  const CatalogModel& m = *f.model;
  const Style accent = fg_style(c.accent);
  const Style muted = fg_style(c.muted);
  std::vector<Line> lines;
  if (!m.gguf_sources.empty()) {
    lines.emplace_back("  ── GGUF 下载 ──", accent);
    lines.emplace_back();
    for (const GgufSource& src : m.gguf_sources) {
      // A provider as long as its column still has a blank after it.
      const int column = std::max(12, text_width(src.provider) + 1);
      // Provider and repository are separate spans on purpose: continuation_indent takes the first
      // span's width, so a wrapped repository continues under its own start.
      lines.push_back(Line{{Span{"  📦 " + pad_to(src.provider, column), fg_style(c.info)},
                            Span{"hf.co/" + src.repo, fg_style(c.fg)}}});
    }
    lines.emplace_back();
    // Each command line must stay a single span with unchanged text, because fitted_side
    // recognises it by exactly that. A prefix or second span added here would let it wrap.
    for (std::string& word : download_command(f)) lines.emplace_back(std::move(word), muted);
    lines.emplace_back();
  }
  if (!f.notes.empty()) {
    lines.emplace_back("  ── 备注 ──", accent);
    lines.emplace_back();
    for (const std::string& note : f.notes) lines.emplace_back("  " + note, fg_style(c.fg));
  }
  return lines;
}

}  // namespace

// Joins the runtimes that have the model with two blanks, as in "✓ Ollama  ✓ llama.cpp". The
// result is empty when none has it, which detail_lines tests for.
std::string install_state_text(const TuiApp& app, const CatalogModel& model) {
  const InstalledBy by = installed_by(app, model);
  std::string out;
  auto add = [&](const char* what) {
    if (!out.empty()) out += "  ";
    out += what;
  };
  if (by.ollama) add("✓ Ollama");
  if (by.mlx) add("✓ MLX");
  if (by.gguf) add("✓ llama.cpp");
  return out;
}

namespace {

// The least width of the left panel beside a right one: below it, both
// panels' lines go into one.
constexpr int kLeftPanelLeast = 44;

// Where a line's continuation starts: under the value of a label and value,
// else under the line's own first character.
int continuation_indent(const Line& line, int width) {
  // For example, a label of 15 cells keeps its indent of 15 in a width of 42, but in a width of 26
  // the sum 15 + 12 = 27 is too much and the continuation starts at 2.
  int indent = 0;
  if (line.spans.size() >= 2) {
    indent = text_width(line.spans.front().text);
  } else if (!line.spans.empty()) {
    const std::string& text = line.spans.front().text;
    // A line of blanks only makes find_first_not_of return npos; the minimum turns that into the
    // text's length before the cast to int.
    indent = static_cast<int>(std::min(text.find_first_not_of(' '), text.size()));
  }
  // A label that leaves the value no room wraps it under the label instead.
  return indent + 12 > width ? 2 : indent;
}

// Lines broken to `width` cells, none cut.
std::vector<Line> fitted(const std::vector<Line>& lines, int width) {
  std::vector<Line> out;
  for (const Line& line : lines)
    for (Line& piece : wrap_line(line, width, continuation_indent(line, width)))
      out.push_back(std::move(piece));
  return out;
}

// The detail view laid out in its area: one panel or two, with their lines
// fitted to them.
struct DetailLayout {
  // Without `right` there is one panel and `right_lines` stays empty; any downloads and notes are
  // then at the end of `left_lines`. Lines are already broken to their panel's inner width, so one
  // element is one row and overflow can count them.
  Rect left;
  std::optional<Rect> right;
  std::vector<Line> left_lines;
  std::vector<Line> right_lines;
};

// Takes off the two border columns and stops at zero, so a panel of width 1 doesn't give a
// negative width.
int inner_width(const Rect& panel) { return std::max(0, panel.width - 2); }

// Source lines and notes wrap (a repository after its provider); the
// command's lines are never broken, since a broken line could not be pasted:
// the panel is made wide enough for them, and only a screen narrower than
// the command cuts them where the cut shows.
std::vector<Line> fitted_side(const std::vector<Line>& lines, const FitResult& f, int width) {
  // Built again to compare with the lines of side_panel_lines, which come from the same function
  // and the same result, so the texts match exactly.
  const std::vector<std::string> command = download_command(f);
  std::vector<Line> out;
  for (const Line& line : lines) {
    const bool whole =
        line.spans.size() == 1 &&
        std::find(command.begin(), command.end(), line.spans.front().text) != command.end();
    if (whole) {
      out.push_back(cut_line(line, width));
      continue;
    }
    // Wrapped pieces pass through cut_line too, so a piece that wrapping left too wide still ends
    // at the panel's edge.
    for (Line& piece : fitted({line}, width)) out.push_back(cut_line(piece, width));
  }
  return out;
}

// Used both for drawing and for the scroll limit, so the two agree on widths, wrapping and line
// counts as long as they get the same area.
DetailLayout detail_layout(const TuiApp& app, const FitResult& f, const Rect& area,
                           const ThemeColors& c) {
  DetailLayout d;
  std::vector<Line> left = detail_lines(app, f, c);
  if (f.model->gguf_sources.empty() && f.notes.empty()) {
    d.left = area;
    d.left_lines = fitted(left, inner_width(area));
    return d;
  }
  std::vector<Line> side = side_panel_lines(f, c);
  int command = 0;
  for (const std::string& word : download_command(f)) command = std::max(command, text_width(word));
  // The right panel takes 45% or the command plus two borders, whichever is wider. At 160 columns
  // with a command of 50 cells that is max(72, 52) = 72, leaving 88. At 90 columns it is max(40,
  // 52) = 52, leaving 38, which is below kLeftPanelLeast, so everything goes into one panel.
  const int right_width = std::max(area.width * 45 / 100, command + 2);
  if (area.width - right_width >= kLeftPanelLeast) {
    const std::array halves{min_size(0), length(right_width)};
    std::vector<Rect> r = split_horizontal(area, halves);
    // The fixed-length split is for a command that needs more than its share. When 45% is enough,
    // the area is split by percentages instead, with the rounding left to split_horizontal. The
    // lines are fitted to the resulting rectangles, not to `right_width`.
    if (right_width == area.width * 45 / 100) {
      const std::array usual{percentage(55), percentage(45)};
      r = split_horizontal(area, usual);
    }
    d.left = r[0];
    d.right = r[1];
    d.left_lines = fitted(left, inner_width(d.left));
    d.right_lines = fitted_side(side, f, inner_width(*d.right));
    return d;
  }
  // Too narrow for two: the downloads and notes follow the details.
  d.left = area;
  d.left_lines = fitted(left, inner_width(area));
  d.left_lines.emplace_back();
  std::vector<Line> rest = fitted_side(side, f, inner_width(area));
  d.left_lines.insert(d.left_lines.end(), rest.begin(), rest.end());
  return d;
}

// Lines of a panel hidden below its inner height.
std::size_t overflow(const std::vector<Line>& lines, const Rect& panel) {
  // Two rows go to the borders: 25 lines in a panel 20 high show 18 and hide 7. The comparison
  // before the subtraction matters because the sizes are unsigned.
  const auto shown = static_cast<std::size_t>(std::max(0, panel.height - 2));
  return lines.size() > shown ? lines.size() - shown : 0;
}

// The panel's lines from `scroll` on (as far as it has lines to show).
std::vector<Line> scrolled(std::vector<Line> lines, const Rect& panel, std::size_t scroll) {
  // Clamping keeps the erase within the list and stops a short panel at its last full page while
  // the longer one scrolls on with the same offset.
  const std::size_t skip = std::min(scroll, overflow(lines, panel));
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skip));
  return lines;
}

// A panel with its title and lines from `scroll` on; taller than the screen,
// a scrollbar on its border says there is more ("J"/"K").
void draw_panel(CellBuffer& buf, const Rect& panel, const std::string& title,
                std::vector<Line> lines, std::size_t scroll, const ThemeColors& c) {
  // Must be taken before `lines` is moved into the paragraph below, since the scrollbar still
  // needs the count.
  const std::size_t hidden = overflow(lines, panel);
  Rect inner = draw_block(buf, panel,
                          Block{cut_to_width(title, inner_width(panel)), {}, fg_style(c.border)});
  draw_paragraph(buf, inner, scrolled(std::move(lines), panel, scroll));
  if (hidden == 0) return;
  // Positions are the scroll offsets 0 to `hidden`; the thumb is the shown share.
  const auto shown = static_cast<std::size_t>(inner.height);
  // With 7 lines hidden and 18 shown there are 8 positions, and the thumb is 8 * 18 / 25 = 5 long.
  // At least one line is hidden here, so the divisor is never zero, and the minimum of 1 keeps a
  // thumb in very long lists.
  draw_scrollbar(buf, panel,
                 Scrollbar{hidden + 1, std::min(scroll, hidden),
                           std::max<std::size_t>(1, (hidden + 1) * shown / (hidden + shown)),
                           fg_style(c.border)});
}

}  // namespace

// Lays the view out in full to count its lines, because the limit depends on how they wrap. `area`
// must be the one the view is drawn in.
std::size_t detail_scroll_limit(const TuiApp& app, const Rect& area) {
  const FitResult* f = selected_fit_result(app);
  if (f == nullptr) return 0;
  const DetailLayout d = detail_layout(app, *f, area, theme_colors(app.theme));
  std::size_t limit = overflow(d.left_lines, d.left);
  // The larger overflow wins so the longer panel can reach its end.
  if (d.right) limit = std::max(limit, overflow(d.right_lines, *d.right));
  return limit;
}

void draw_detail_view(CellBuffer& buf, const Rect& area, const TuiApp& app, const ThemeColors& c) {
  const FitResult* f = selected_fit_result(app);
  if (f == nullptr) {
    Rect inner = draw_block(buf, area, Block{"", {}, fg_style(c.border)});
    draw_line(buf, inner, Line{" 未选择模型 ", fg_style(c.muted)});
    return;
  }
  // Not const, because the lines are moved out into the panels.
  DetailLayout d = detail_layout(app, *f, area, c);
  // Both panels scroll together, each as far as it has lines to show.
  draw_panel(buf, d.left, fmt::format(" {} ", f->model->name), std::move(d.left_lines),
             app.detail_scroll, c);
  if (!d.right) return;
  // A right panel exists only with sources or notes, so without sources it holds notes alone.
  const char* title = f->model->gguf_sources.empty() ? " 备注 " : " 📦 下载与备注 ";
  draw_panel(buf, *d.right, title, std::move(d.right_lines), app.detail_scroll, c);
}

}  // namespace vantor
