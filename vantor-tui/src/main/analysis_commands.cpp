#include "main/analysis_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "analysis/ranking.hpp"
#include "display/console.hpp"
#include "display/diff_report.hpp"
#include "display/fit_report.hpp"
#include "display/inspect_report.hpp"
#include "display/json_output.hpp"
#include "display/model_detail.hpp"
#include "display/plan_report.hpp"
#include "display/summary_json.hpp"
#include "display/system_report.hpp"
#include "planning/hardware_plan.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

int fail(std::string_view message) {
  write_stderr(fmt::format("{}\n", message));
  return 1;
}

template <typename Keep>
void keep_only(std::vector<FitResult>& results, Keep keep) {
  std::erase_if(results, [&](const FitResult& r) { return !keep(r); });
}

template <typename T>
void keep_first(std::vector<T>& items, std::uint64_t n) {
  if (items.size() > n) items.erase(items.begin() + static_cast<std::ptrdiff_t>(n), items.end());
}

// The capabilities a --capability text asks for; unknown pieces ask for nothing.
std::vector<Capability> requested_capabilities(std::string_view text) {
  std::vector<Capability> wanted;
  for (std::string_view piece : split(text, ',')) {
    std::string p = to_lower(trim(piece));
    if (p == "vision") wanted.push_back(Capability::Vision);
    if (p == "tool_use" || p == "tool-use" || p == "tools" || p == "function_calling")
      wanted.push_back(Capability::ToolUse);
  }
  return wanted;
}

bool has_capability(const CatalogModel& m, Capability c) {
  return std::find(m.capabilities.begin(), m.capabilities.end(), c) != m.capabilities.end();
}

// info found no model or several: the text report keeps its lines on stdout,
// while a JSON run puts them on stderr so stdout never holds anything but JSON.
int info_failure(const std::string& text, bool json) {
  if (json)
    write_stderr(text);
  else
    write_stdout("\n" + text);
  return 1;
}

// A diff selector resolved among the models the filter kept and, when none of
// them matches, among all analysed models, so a model the filter hides (too
// tight, another fit level) can still be compared by name. A full name
// matches its model first, wherever it is ranked.
Result<const FitResult*> select_diff_model(const std::vector<FitResult>& kept,
                                           const std::vector<FitResult>& all,
                                           std::string_view selector) {
  std::string wanted = to_lower(trim(selector));
  for (const FitResult& r : all)
    if (!wanted.empty() && lower_for_matching(r.model.name) == wanted) return &r;
  auto in_kept = resolve_selector(kept, selector);
  if (in_kept) return &kept[*in_kept];
  if (in_kept.kind() != ErrorKind::NotFound) return in_kept.error();
  auto in_all = resolve_selector(all, selector);
  if (in_all) return &all[*in_all];
  return in_all.error();
}

}  // namespace

AnalysisSources live_sources(const std::optional<std::string>& memory) {
  // An unparsable OLLAMA_HOST falls back to the default quietly here: the
  // commands that talk to Ollama are the ones that warn about it.
  auto installed = [](const CatalogModel& m, const SystemProfile& system, std::uint64_t context) {
    return installed_model_figures(m, installed_places().value, system, context);
  };
  return {[memory] { return detect_machine(memory); }, [] { return embedded_catalog(); },
          installed};
}

CatalogAnalysis analyze_catalog(const std::vector<CatalogModel>& catalog,
                                const SystemProfile& system, ContextCap cap) {
  CatalogAnalysis out;
  out.results.reserve(catalog.size());
  for (const auto& m : catalog) {
    if (!is_backend_compatible(m, system)) {
      ++out.hidden;
      continue;
    }
    out.results.push_back(analyze_fit(m, system, cap));
  }
  return out;
}

int run_fit_report(const AnalysisSources& sources, const FitArgs& args, bool json, ContextCap cap) {
  SystemProfile system = sources.detect();
  std::vector<CatalogModel> catalog = sources.catalog();
  if (!json) print_system_report(system);
  CatalogAnalysis analysis = analyze_catalog(catalog, system, cap);
  std::vector<FitResult>& fits = analysis.results;
  if (args.perfect)
    keep_only(fits, [](const FitResult& r) { return r.fit_level == FitLevel::Perfect; });
  rank_by_column(fits, false, args.sort);
  if (args.limit) keep_first(fits, *args.limit);
  if (json) {
    print_fits_json(fits, system);
    return 0;
  }
  if (analysis.hidden > 0)
    write_stderr(fmt::format("({} 个模型被隐藏 — 不兼容当前的推理后端)\n", analysis.hidden));
  print_fit_table(fits);
  return 0;
}

int run_info(const AnalysisSources& sources, std::string_view model, bool json, ContextCap cap) {
  std::vector<CatalogModel> catalog = sources.catalog();
  SystemProfile system = sources.detect();
  std::vector<const CatalogModel*> matches = find_models(catalog, model);
  // A name typed in full means that model, even when longer names contain it.
  if (matches.size() > 1) {
    std::string wanted = to_lower(model);
    for (const auto* m : matches)
      if (to_lower(m->name) == wanted) matches = {m};
  }
  if (matches.empty()) return info_failure(fmt::format("未找到匹配 '{}' 的模型\n", model), json);
  if (matches.size() > 1) {
    std::string text = "找到多个模型。请提供更具体的名称:\n";
    for (const auto* m : matches) text += fmt::format("  - {}\n", m->name);
    return info_failure(text, json);
  }
  FitResult fit = analyze_fit(*matches.front(), system, cap);
  std::optional<InstalledFigures> installed;
  if (sources.installed) {
    const CatalogModel& m = *matches.front();
    const std::uint64_t context = cap ? std::min(m.context_length, *cap) : m.context_length;
    auto figures = sources.installed(m, system, context);
    if (figures)
      installed = std::move(*figures);
    else if (figures.kind() != ErrorKind::NotFound)
      write_stderr(fmt::format("Warning: could not read the installed file of {}: {}\n", m.name,
                               figures.message()));
  }
  if (json) {
    if (!installed) {
      print_fits_json({fit}, system);
      return 0;
    }
    nlohmann::json doc = fits_document({fit}, system);
    doc["file"] = installed_figures_json(*installed);
    print_json_document(doc);
    return 0;
  }
  print_model_detail(fit);
  if (installed) write_stdout(format_installed_figures(*installed));
  return 0;
}

Result<std::size_t> resolve_selector(const std::vector<FitResult>& sorted,
                                     std::string_view selector) {
  std::string wanted = to_lower(trim(selector));
  if (wanted.empty()) return make_error("Model selector cannot be empty", ErrorKind::Invalid);
  std::vector<std::string> names;
  names.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    names.push_back(lower_for_matching(sorted[i].model.name));
    if (names.back() == wanted) return i;
  }
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (contains(names[i], wanted)) hits.push_back(i);
  if (hits.size() == 1) return hits.front();
  if (hits.empty())
    return make_error(fmt::format("未找到匹配 '{}' 的模型", selector), ErrorKind::NotFound);
  std::string message = fmt::format("找到多个匹配 '{}' 的模型。请提供更具体的名称:\n", selector);
  for (std::size_t k = 0; k < hits.size(); ++k) {
    if (k > 0) message += "\n";
    message += fmt::format("  - {}", sorted[hits[k]].model.name);
  }
  return make_error(std::move(message), ErrorKind::Ambiguous);
}

int run_diff(const AnalysisSources& sources, const DiffArgs& args, bool json, ContextCap cap) {
  if (args.limit < 2) return fail("错误: 对比模式下的 --limit 至少为 2");
  if (args.model_a.has_value() != args.model_b.has_value())
    return fail("错误: 必须同时提供两个模型名称进行对比，或者不提供名称以自动对比排名前 N 的模型");

  SystemProfile system = sources.detect();
  std::vector<CatalogModel> catalog = sources.catalog();
  // Ranking is a stable sort, so ranking before filtering gives the same order.
  std::vector<FitResult> all = analyze_catalog(catalog, system, cap).results;
  rank_by_column(all, false, args.sort);
  std::vector<FitResult> ranked = all;
  keep_only(ranked, [&](const FitResult& r) { return fit_filter_keeps(args.fit, r.fit_level); });

  std::vector<FitResult> compared;
  if (!args.model_a) {
    if (ranked.size() < 2) return fail("错误: 过滤后的可用模型少于2个，无法进行对比。");
    keep_first(ranked, args.limit);
    compared = std::move(ranked);
  } else {
    auto a = select_diff_model(ranked, all, *args.model_a);
    if (!a) return fail("Error: " + a.message());
    auto b = select_diff_model(ranked, all, *args.model_b);
    if (!b) return fail("Error: " + b.message());
    if ((*a)->model.name == (*b)->model.name) return fail("错误: 两个输入名称解析到了相同的模型");
    compared = {**a, **b};
  }

  if (json) {
    print_diff_json(system, compared);
    return 0;
  }
  print_system_report(system);
  print_diff_table(compared, sort_label(args.sort));
  return 0;
}

int run_plan(const AnalysisSources& sources, const PlanArgs& args, bool json) {
  std::vector<CatalogModel> catalog = sources.catalog();
  SystemProfile system = sources.detect();
  auto model = resolve_plan_model(catalog, args.model);
  if (!model) return fail("Error: " + model.message());
  auto plan = plan_hardware(
      **model,
      PlanRequest{
          .context = args.context, .quantization = args.quant, .target_tps = args.target_tps},
      system);
  if (!plan) return fail("Error: " + plan.message());
  if (json) {
    print_plan_json(*plan);
    return 0;
  }
  print_system_report(system);
  print_plan_report(*plan);
  return 0;
}

std::vector<FitResult> recommend_filter(std::vector<FitResult> results, const RecommendArgs& args,
                                        const SystemProfile& system) {
  std::string min_fit = to_lower(args.min_fit);
  keep_only(results, [&](const FitResult& r) {
    if (min_fit == "perfect") return r.fit_level == FitLevel::Perfect;
    if (min_fit == "good") return r.fit_level == FitLevel::Perfect || r.fit_level == FitLevel::Good;
    return r.fit_level != FitLevel::TooTight;
  });

  if (!is_apple_unified(system))
    keep_only(results, [](const FitResult& r) { return !mentions_mlx(r.model); });

  // "any" and unknown spellings keep every runtime.
  if (auto wanted_runtime = parse_runtime(to_lower(args.runtime)))
    keep_only(results, [&](const FitResult& r) { return r.runtime == *wanted_runtime; });

  if (args.use_case) {
    if (auto use_case = parse_use_case(to_lower(*args.use_case)))
      keep_only(results, [&](const FitResult& r) { return r.use_case == *use_case; });
  }

  if (args.capability) {
    std::vector<Capability> wanted = requested_capabilities(*args.capability);
    keep_only(results, [&](const FitResult& r) {
      return std::all_of(wanted.begin(), wanted.end(),
                         [&](Capability c) { return has_capability(r.model, c); });
    });
  }
  return results;
}

int run_recommend(const AnalysisSources& sources, const RecommendArgs& args, ContextCap cap) {
  SystemProfile system = sources.detect();
  std::vector<CatalogModel> catalog = sources.catalog();
  std::vector<FitResult> fits =
      recommend_filter(analyze_catalog(catalog, system, cap).results, args, system);
  rank_by_score(fits);
  keep_first(fits, args.limit);
  print_fits_json(fits, system);
  return 0;
}

// The command entry points: the flows above on this machine and the embedded catalog.

int run_classic_command(const Cli& cli, ContextCap cap) {
  FitArgs args{.perfect = cli.perfect, .limit = cli.limit, .sort = cli.sort};
  return run_fit_report(live_sources(cli.memory), args, cli.json, cap);
}

int run_fit_command(const Cli& cli, ContextCap cap) {
  return run_fit_report(live_sources(cli.memory), cli.fit, cli.json, cap);
}

int run_info_command(const Cli& cli, ContextCap cap) {
  return run_info(live_sources(cli.memory), cli.model, cli.json, cap);
}

int run_diff_command(const Cli& cli, ContextCap cap) {
  return run_diff(live_sources(cli.memory), cli.diff, cli.json, cap);
}

int run_plan_command(const Cli& cli, ContextCap) {
  // Planning takes its context from --context; the global cap does not apply.
  return run_plan(live_sources(cli.memory), cli.plan, cli.json);
}

int run_recommend_command(const Cli& cli, ContextCap cap) {
  return run_recommend(live_sources(cli.memory), cli.recommend, cap);
}

}  // namespace vantor
