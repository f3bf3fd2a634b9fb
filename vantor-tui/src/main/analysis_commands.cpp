/*
 * Carries each analyzing command from its sources to a printed report and an exit status. A flow
 * detects the machine, loads the catalog, builds the exact memory basis if asked, analyzes, and
 * prints either text or JSON. Except in planning, which uses no measurements, measured speeds are
 * attached and estimates calibrated before any ranking, since scaled speeds can change the order,
 * and a limit is applied only after ranking. Failures go through small helpers that print and
 * return 1. The entry points at the end only pair the parsed command line with the live sources.
 */
#include "main/analysis_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "analysis/model_filter.hpp"
#include "analysis/ranking.hpp"
#include "display/console.hpp"
#include "display/diff_report.hpp"
#include "display/fit_report.hpp"
#include "display/inspect_report.hpp"
#include "display/measured_view.hpp"
#include "display/model_detail.hpp"
#include "display/plan_report.hpp"
#include "display/system_report.hpp"
#include "json_docs/inspect_json.hpp"
#include "json_docs/json_output.hpp"
#include "json_docs/measurement_json.hpp"
#include "json_docs/summary_json.hpp"
#include "measure/measurement_store.hpp"
#include "models/model_selector.hpp"
#include "planning/hardware_plan.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Returns the exit status so that a flow can end with `return fail(...)`. The message brings its
// own prefix; only the line feed is added here.
int fail(std::string_view message) {
  write_stderr(fmt::format("{}\n", message));
  return 1;
}

// `keep` names what stays, the reverse of erase_if's predicate. The survivors keep their order, so
// a ranked list stays ranked.
template <typename Keep>
void keep_only(std::vector<FitResult>& results, Keep keep) {
  std::erase_if(results, [&](const FitResult& r) { return !keep(r); });
}

// The size is compared before the cast, so a huge n never reaches the signed conversion and the
// iterator stays in range. With n = 0 the list is emptied; with n at or above the size nothing
// changes.
template <typename T>
void keep_first(std::vector<T>& items, std::uint64_t n) {
  if (items.size() > n) items.erase(items.begin() + static_cast<std::ptrdiff_t>(n), items.end());
}

// The capabilities a --capability text asks for; unknown pieces ask for nothing.
std::vector<Capability> requested_capabilities(std::string_view text) {
  // Spellings are matched after trimming and lowering, so "Vision, tools" gives Vision and
  // ToolUse. Synonyms are not merged: "tools,tool_use" lists ToolUse twice.
  std::vector<Capability> wanted;
  for (std::string_view piece : split(text, ',')) {
    std::string p = to_lower(trim(piece));
    if (p == "vision") wanted.push_back(Capability::Vision);
    if (p == "tool_use" || p == "tool-use" || p == "tools" || p == "function_calling")
      wanted.push_back(Capability::ToolUse);
  }
  return wanted;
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

// How a command words a selector that names no single model: `plan` in
// English with at most ten matches on one line, `diff` in Chinese with every
// match on a line of its own.
struct SelectorWords {
  std::string_view not_found;  // {} is the selector as typed
  std::string_view ambiguous;  // {} is the selector as typed
  std::string_view first_item, next_item;
  // The default lists every match; a smaller value cuts the list without saying so.
  std::size_t listed = SIZE_MAX;
};

// Two matches a and b read "... Matches: a, b": the first item needs no separator because the
// sentence already ends in a space.
constexpr SelectorWords kPlanWords{"No model found matching '{}'.",
                                   "Model selector '{}' is ambiguous. Matches: ", "", ", ", 10};
// Here the first item needs the line break as well, so that every name starts on its own line
// below the sentence.
constexpr SelectorWords kDiffWords{
    "未找到匹配 '{}' 的模型", "找到多个匹配 '{}' 的模型。请提供更具体的名称:", "\n  - ", "\n  - "};

// Invalid is answered as an empty selector, Ambiguous lists the candidates, and every other kind
// reads as not found. `matches` holds indexes into `names` and is used only in the ambiguous case.
// The wording is chosen at run time, hence fmt::runtime.
std::string selector_error(const SelectorWords& words, const Error& error,
                           std::string_view selector, const ModelNames& names,
                           const std::vector<std::size_t>& matches) {
  if (error.kind == ErrorKind::Invalid) return "Model selector cannot be empty";
  if (error.kind != ErrorKind::Ambiguous)
    return fmt::format(fmt::runtime(words.not_found), selector);
  std::string text = fmt::format(fmt::runtime(words.ambiguous), selector);
  for (std::size_t i = 0; i < matches.size() && i < words.listed; ++i)
    text += fmt::format("{}{}", i == 0 ? words.first_item : words.next_item, names[matches[i]]);
  return text;
}

// The names of a list, as views: `name` must return a reference into the
// item, never a copy the view would outlive.
template <typename Items, typename Name>
ModelNames names_of(const Items& items, Name name) {
  ModelNames names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(name(item));
  return names;
}

// The exact basis a flow analyzes on when asked: the installed files' shapes
// of `models` beside the catalog's fields.
std::optional<ExactMemory> exact_basis(const AnalysisSources& sources,
                                       const std::vector<CatalogModel>& models, bool exact) {
  // Keeps two cases apart: nullopt means exact figures were not asked for, while an empty
  // ExactMemory means they were asked for but the source offers no shapes.
  if (!exact) return std::nullopt;
  return sources.exact ? sources.exact(models) : ExactMemory{};
}

// The pointer leads into the caller's optional, so the flows keep that optional in a named local
// that outlives the analysis.
const ExactMemory* or_null(const std::optional<ExactMemory>& exact) {
  return exact ? &*exact : nullptr;
}

// Attaches this machine's measured speeds, and scales the estimates when asked.
void use_measurements(std::vector<FitResult>& fits, const MachineMeasurements& here,
                      bool calibrated) {
  // Measured speeds are attached whether or not calibration was asked for; only the estimates
  // depend on the flag.
  attach_measured(fits, here.speeds);
  if (calibrated) apply_calibration(fits, here.calibration);
}

}  // namespace

Warned<std::vector<Measurement>> load_saved_measurements() {
  auto path = measurements_path(system_host());
  // Having no place for the file counts as having no measurements, so there is no warning.
  if (!path) return {};
  MeasurementsRead read = read_measurements(system_host(), *path);
  // Only the records are moved out of `read`; its problem and not_regular fields are still intact
  // for the warning below.
  Warned<std::vector<Measurement>> out{std::move(read.measurements), {}};
  if (read.problem)
    out.warnings.push_back(fmt::format(
        "Warning: cannot read the measurements file {}: {}; measured speeds are not "
        "shown{}",
        *path, *read.problem, read.not_regular ? "" : " ('vantor bench' moves it aside)"));
  return out;
}

// Callers of this form get the records alone; the warnings have been printed by then and are
// dropped with `loaded`.
std::vector<Measurement> read_saved_measurements() {
  auto loaded = load_saved_measurements();
  print_warnings(loaded.warnings);
  return std::move(loaded.value);
}

AnalysisSources live_sources(const std::optional<std::string>& memory) {
  // An unparsable OLLAMA_HOST falls back to the default quietly here: the
  // commands that talk to Ollama are the ones that warn about it.
  auto installed = [](const CatalogModel& m, const SystemProfile& system, std::uint64_t context) {
    // The installed places are looked up again on every call, so nothing found earlier is kept
    // between calls.
    return installed_model_figures(system_host(), m, installed_places(system_host()).value, system,
                                   context);
  };
  auto exact = [](const std::vector<CatalogModel>& models) {
    return ExactMemory{
        installed_shapes(system_host(), models, installed_places(system_host()).value)};
  };
  // `memory` is captured by copy because the returned functions outlive this call and must not
  // depend on the caller's string.
  return {[memory] { return detect_machine(memory); }, [] { return program_catalog(); },
          [] { return read_saved_measurements(); }, installed, exact};
}

// Gives empty speeds and a default calibration when there is no source or no record. Otherwise
// both figures come from the same records, those that latest_of_machine selects for this machine's
// fingerprint.
MachineMeasurements machine_measurements(const AnalysisSources& sources,
                                         const SystemProfile& system) {
  if (!sources.measurements) return {};
  std::vector<Measurement> all = sources.measurements();
  if (all.empty()) return {};
  std::vector<Measurement> latest = latest_of_machine(all, machine_fingerprint(system));
  return {measured_speeds(latest), calibration_from(latest)};
}

// The order of steps matters: filtering to perfect fits and ranking both come before the limit, so
// a limit of 5 gives the five best perfect fits, not the perfect ones among the first five.
int run_fit_report(const AnalysisSources& sources, const FitArgs& args, bool json, ContextCap cap,
                   AnalysisAsk ask) {
  const bool calibrated = ask.calibrated;
  SystemProfile system = sources.detect();
  std::vector<CatalogModel> catalog = sources.catalog();
  // Printed ahead of the analysis so the text report opens with the machine; a JSON run must leave
  // stdout to the document.
  if (!json) print_system_report(system);
  const auto exact = exact_basis(sources, catalog, ask.exact);
  CatalogAnalysis analysis =
      analyze_catalog(catalog, system, cap, Listing::Compatible, or_null(exact));
  // A reference, so the filtering and ranking below work on the analysis in place while its hidden
  // count stays readable.
  std::vector<FitResult>& fits = analysis.results;
  const MachineMeasurements here = machine_measurements(sources, system);
  use_measurements(fits, here, calibrated);
  // Null tells the printers that the estimates are unscaled. Otherwise it points into `here`,
  // which must live until the output is written.
  const SpeedCalibration* calibration = calibrated ? &here.calibration : nullptr;
  if (args.perfect)
    keep_only(fits, [](const FitResult& r) { return r.fit_level == FitLevel::Perfect; });
  rank_by_column(fits, false, args.sort);
  if (args.limit) keep_first(fits, *args.limit);
  if (json) {
    print_fits_json(fits, system, calibration);
    return 0;
  }
  // Goes to stderr, which keeps stdout to the report itself. A JSON run has returned by now and
  // never shows it.
  if (analysis.hidden > 0)
    write_stderr(fmt::format("({} 个模型被隐藏 — 不兼容当前的推理后端)\n", analysis.hidden));
  print_fit_table(fits, calibration);
  return 0;
}

int run_info(const AnalysisSources& sources, std::string_view model, bool json, ContextCap cap,
             AnalysisAsk ask) {
  const bool calibrated = ask.calibrated;
  std::vector<CatalogModel> catalog = sources.catalog();
  SystemProfile system = sources.detect();
  // The matches point into `catalog`, so the catalog must not be changed or moved while they are
  // in use.
  std::vector<const CatalogModel*> matches = find_models(catalog, model);
  // A name typed in full (or in full after the maker's prefix) means that
  // model, even when longer names contain it.
  if (matches.size() > 1) {
    ModelNames names =
        names_of(matches, [](const CatalogModel* m) -> const std::string& { return m->name; });
    // named_candidate chooses among candidate indexes; here every match is a candidate, so the
    // list is simply 0, 1, 2 and so on.
    std::vector<std::size_t> all(matches.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    // The chosen pointer is copied into the new list before the old one is replaced, so assigning
    // from `matches` to itself is sound. If no name is meant in full, all matches stay and are
    // listed below.
    if (auto named = named_candidate(names, all, to_lower(model))) matches = {matches[*named]};
  }
  if (matches.empty()) return info_failure(fmt::format("未找到匹配 '{}' 的模型\n", model), json);
  if (matches.size() > 1) {
    std::string text = "找到多个模型。请提供更具体的名称:\n";
    for (const auto* m : matches) text += fmt::format("  - {}\n", m->name);
    return info_failure(text, json);
  }
  // The basis is built for the one chosen model, so the installed files of the rest of the catalog
  // are not consulted.
  const auto exact = exact_basis(sources, {*matches.front()}, ask.exact);
  // A list of one, because the measurement helpers and the fits document work on lists.
  std::vector<FitResult> fits = {analyze_fit(*matches.front(), system, cap, or_null(exact))};
  const MachineMeasurements here = machine_measurements(sources, system);
  use_measurements(fits, here, calibrated);
  const SpeedCalibration* calibration = calibrated ? &here.calibration : nullptr;
  std::optional<InstalledFigures> installed;
  if (sources.installed) {
    const CatalogModel& m = *matches.front();
    // The cap can only lower the context: a 32768 model under a cap of 8192 is figured at 8192,
    // under a cap of 65536 at 32768, and without a cap at its full length.
    const std::uint64_t context = cap ? std::min(m.context_length, *cap) : m.context_length;
    auto figures = sources.installed(m, system, context);
    // A model that is not installed is an ordinary case and passes silently. Any other failure
    // gives a warning, yet the command goes on without the file figures and still ends with 0.
    if (figures)
      installed = std::move(*figures);
    else if (figures.kind() != ErrorKind::NotFound)
      write_stderr(fmt::format("Warning: could not read the installed file of {}: {}\n", m.name,
                               figures.message()));
  }
  if (json) {
    if (!installed) {
      print_fits_json(fits, system, calibration);
      return 0;
    }
    const nlohmann::json file = installed_figures_json(*installed);
    // fits_json_text can throw JsonWriteError, so it is handed over as a callable and runs inside
    // print_json_text, not ahead of it.
    print_json_text([&] { return fits_json_text(fits, system, calibration, &file); });
    return 0;
  }
  print_model_detail(fits.front());
  if (calibration) write_stdout(calibration_footnote(*calibration));
  if (installed) write_stdout(format_installed_figures(*installed));
  return 0;
}

int run_diff(const AnalysisSources& sources, const DiffArgs& args, bool json, ContextCap cap,
             AnalysisAsk ask) {
  const bool calibrated = ask.calibrated;
  // The argument checks come before detection and catalog loading, so a wrong call ends without
  // that work.
  if (args.limit < 2) return fail("错误: 对比模式下的 --limit 至少为 2");
  if (args.model_a.has_value() != args.model_b.has_value())
    return fail("错误: 必须同时提供两个模型名称进行对比，或者不提供名称以自动对比排名前 N 的模型");

  SystemProfile system = sources.detect();
  std::vector<CatalogModel> catalog = sources.catalog();
  // Ranking is a stable sort, so ranking before filtering gives the same order.
  const auto exact = exact_basis(sources, catalog, ask.exact);
  std::vector<FitResult> all =
      analyze_catalog(catalog, system, cap, Listing::Compatible, or_null(exact)).results;
  const MachineMeasurements here = machine_measurements(sources, system);
  use_measurements(all, here, calibrated);
  const SpeedCalibration* calibration = calibrated ? &here.calibration : nullptr;
  rank_by_column(all, false, args.sort);
  // Holds indexes into `all` in ranked order instead of removing results: if the first, third and
  // sixth pass the filter, this is {0, 2, 5}. The rest must remain in `all`, because a named model
  // may lie outside the filter.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (fit_filter_keeps(args.fit, all[i].fit_level)) kept.push_back(i);

  std::vector<FitResult> compared;
  if (!args.model_a) {
    // With at least two kept here and a limit of at least 2 checked above, the automatic
    // comparison never has fewer than two models.
    if (kept.size() < 2) return fail("错误: 过滤后的可用模型少于2个，无法进行对比。");
    keep_first(kept, args.limit);
    for (std::size_t i : kept) compared.push_back(all[i]);
  } else {
    // The names are views into the results, so `all` must not be reordered or resized from here
    // on.
    const ModelNames names =
        names_of(all, [](const FitResult& r) -> const std::string& { return r.model->name; });
    std::size_t picked[2] = {};
    const std::string* selectors[2] = {&*args.model_a, &*args.model_b};
    for (int k = 0; k < 2; ++k) {
      // Fresh for each selector, so an ambiguity error lists only the candidates of the name that
      // caused it. The first selector that fails ends the command.
      std::vector<std::size_t> matches;
      auto one = resolve_model_selector_kept(names, kept, *selectors[k], &matches);
      if (!one)
        return fail("Error: " +
                    selector_error(kDiffWords, one.error(), *selectors[k], names, matches));
      picked[k] = *one;
    }
    // Two different texts can still find one model, for instance a full name and a shorter part of
    // it, so the indexes are compared and not the texts.
    if (picked[0] == picked[1]) return fail("错误: 两个输入名称解析到了相同的模型");
    // Named models stand in the order they were typed, whatever their rank.
    compared = {all[picked[0]], all[picked[1]]};
  }

  if (json) {
    print_diff_json(system, compared, calibration);
    return 0;
  }
  // Printed only once both models are settled, so a failed comparison leaves stdout empty.
  print_system_report(system);
  print_diff_table(compared, sort_label(args.sort), calibration);
  return 0;
}

int run_plan(const AnalysisSources& sources, const PlanArgs& args, bool json, bool exact) {
  std::vector<CatalogModel> catalog = sources.catalog();
  SystemProfile system = sources.detect();
  const ModelNames names =
      names_of(catalog, [](const CatalogModel& m) -> const std::string& { return m.name; });
  std::vector<std::size_t> matches;
  auto model = resolve_model_selector(names, args.model, &matches);
  if (!model)
    return fail("Error: " + selector_error(kPlanWords, model.error(), args.model, names, matches));
  // Declared outside the `if` because the request below only points at it. It may stay empty
  // although exact figures were asked for; the planner then gets exact = true with a null shape.
  std::optional<ModelShape> shape;
  if (auto basis = exact_basis(sources, {catalog[*model]}, exact))
    shape = exact_shape(catalog[*model], *basis);
  auto plan = plan_hardware(catalog[*model],
                            PlanRequest{.context = args.context,
                                        .quantization = args.quant,
                                        .target_tps = args.target_tps,
                                        .exact = exact,
                                        .shape = shape ? &*shape : nullptr},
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

// Turns the option texts into a filter without ever failing; whatever is not recognized falls back
// to the widest choice for that option.
ModelFilter recommend_model_filter(const RecommendArgs& args) {
  ModelFilter f;
  // Lenient: a fit level, runtime or use case the command line does not know
  // filters nothing (runnable models, any runtime, every use case).
  f.min_fit = parse_spelling(fit_level_spellings(), to_lower(args.min_fit), Surface::Cli)
                  .value_or(FitLevel::Marginal);
  // The parsed value is itself optional, so value_or(nullopt) turns an unknown spelling into an
  // empty runtime, which filters nothing.
  f.runtime = parse_spelling(runtime_spellings(), to_lower(args.runtime), Surface::Cli)
                  .value_or(std::nullopt);
  // The parse result is stored as it is: a failed parse leaves the use case empty, the same as not
  // giving one.
  if (args.use_case)
    f.use_case = parse_spelling(use_case_spellings(), to_lower(*args.use_case), Surface::Cli);
  if (args.capability) f.capabilities = requested_capabilities(*args.capability);
  return f;
}

int run_recommend(const AnalysisSources& sources, const RecommendArgs& args, ContextCap cap,
                  AnalysisAsk ask) {
  const bool calibrated = ask.calibrated;
  SystemProfile system = sources.detect();
  std::vector<CatalogModel> catalog = sources.catalog();
  const auto exact = exact_basis(sources, catalog, ask.exact);
  std::vector<FitResult> fits =
      analyze_catalog(catalog, system, cap, Listing::Runnable, or_null(exact)).results;
  // The filter is built once, when the lambda is created, and not parsed again for every result.
  keep_only(fits, [filter = recommend_model_filter(args)](const FitResult& r) {
    return filter_keeps(filter, r);
  });
  const MachineMeasurements here = machine_measurements(sources, system);
  use_measurements(fits, here, calibrated);
  rank_by_score(fits);
  keep_first(fits, args.limit);
  // This flow has no text form: it writes the fits document every time and takes no json flag.
  print_fits_json(fits, system, calibrated ? &here.calibration : nullptr);
  return 0;
}

// The command entry points: the flows above on this machine and the embedded catalog.

namespace {
AnalysisAsk ask_of(const Cli& cli) { return {.calibrated = cli.calibrated, .exact = cli.exact}; }
}  // namespace

// The classic form takes its options from the top-level flags, where `fit` has its own arguments;
// both then run the same flow.
int run_classic_command(const Cli& cli, ContextCap cap) {
  FitArgs args{.perfect = cli.perfect, .limit = cli.limit, .sort = cli.sort};
  return run_fit_report(live_sources(cli.memory), args, cli.json, cap, ask_of(cli));
}

int run_fit_command(const Cli& cli, ContextCap cap) {
  return run_fit_report(live_sources(cli.memory), cli.fit, cli.json, cap, ask_of(cli));
}

int run_info_command(const Cli& cli, ContextCap cap) {
  return run_info(live_sources(cli.memory), cli.model, cli.json, cap, ask_of(cli));
}

int run_diff_command(const Cli& cli, ContextCap cap) {
  return run_diff(live_sources(cli.memory), cli.diff, cli.json, cap, ask_of(cli));
}

int run_plan_command(const Cli& cli, ContextCap) {
  // Planning takes its context from --context; the global cap does not apply.
  return run_plan(live_sources(cli.memory), cli.plan, cli.json, cli.exact);
}

int run_recommend_command(const Cli& cli, ContextCap cap) {
  return run_recommend(live_sources(cli.memory), cli.recommend, cap, ask_of(cli));
}

}  // namespace vantor
