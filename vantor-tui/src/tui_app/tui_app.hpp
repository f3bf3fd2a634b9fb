#pragma once
// The whole state of the interactive interface in one record. It is built once
// when the interface starts, changed only by handle_key() and poll_background()
// on the interface thread, and read by the renderer, which derives every value
// a frame shows from the public fields below. Background work (availability
// checks, transfer starts, installed-model refreshes and the one running
// transfer) reaches it only through channels.
//
// A "row" is a position in `filtered`; a "fit index" is a position in `fits`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/sort_column.hpp"
#include "hardware/system_profile.hpp"
#include "measure/calibration.hpp"
#include "models/catalog.hpp"
#include "planning/hardware_plan.hpp"
#include "providers/llamacpp.hpp"
#include "providers/mlx.hpp"
#include "providers/ollama.hpp"
#include "providers/transfer.hpp"
#include "themes/theme.hpp"
#include "tui_app/channel.hpp"
#include "tui_app/checklist.hpp"
#include "tui_app/job_threads.hpp"
#include "tui_app/key_event.hpp"
#include "tui_app/key_map.hpp"
#include "tui_app/table_columns.hpp"
#include "tui_app/text_edit.hpp"
#include "tui_app/tui_providers.hpp"

namespace vantor {

// Declaration order is the order the modes are listed in.
enum class InputMode {
  Normal,
  Visual,
  ColumnSelect,
  Search,
  PlanEdit,
  ProviderPopup,
  UseCasePopup,
  CapabilityPopup,
  DownloadPicker,
  QuantPopup,
  RunModePopup,
  ParamsPopup,
};

// What the main area shows. The plan view is open exactly while the mode is
// PlanEdit; the others are left with "q"/Esc, one at a time.
enum class View { Table, Detail, Compare, MultiCompare, Plan };

// Declaration order is the cycling order of the "a" key.
enum class AvailabilityFilter { All, HasGguf, Installed };

enum class DownloadKind { Ollama, Mlx, LlamaCpp };

// How a catalog model could be obtained here.
enum class DownloadAvailability { Unavailable, OllamaOnly, GgufOnly, Both };

// The three plan inputs; NextField and PrevField cycle in this order.
enum class PlanField { Context, Quant, TargetTps };

// The six checkbox popups.
enum class Popup { Provider, UseCase, Capability, Quant, RunMode, Params };

// Most availability checks running at once; the rows checked before the
// first frame has said how many the table shows.
inline constexpr std::size_t kMaxPendingChecks = 12;
inline constexpr std::size_t kAvailabilityWindow = 24;

// ---- The named parts of the state.

// The search box and every filter.
struct Filters {
  TextInput search;                           // the search box
  ValueChecklist<std::string> providers;      // distinct providers, byte order
  ValueChecklist<UseCase> use_cases;          // occurring use cases, enumeration order
  ValueChecklist<Capability> capabilities;    // always Vision, ToolUse
  ValueChecklist<std::string> quants;         // distinct best_quant values, byte order
  ValueChecklist<RunMode> run_modes;          // GPU, MoE, CPU+GPU, CPU
  ValueChecklist<std::string> param_buckets;  // "<3B" ... "70B+"
  FitFilter fit = FitFilter::All;
  AvailabilityFilter availability = AvailabilityFilter::All;
};

// The characters each plan input takes, given its text so far (plan_inputs.cpp).
bool plan_context_accepts(std::string_view text, char32_t c);
bool plan_quant_accepts(std::string_view text, char32_t c);
bool plan_target_accepts(std::string_view text, char32_t c);

// The plan view's inputs and the plan they give.
struct PlanState {
  TextInput context{{}, 0, plan_context_accepts};    // "上下文" (decimal digits)
  TextInput quant{{}, 0, plan_quant_accepts};        // "量化"
  TextInput target_tps{{}, 0, plan_target_accepts};  // "目标 TPS"
  PlanField field = PlanField::Context;
  std::optional<std::size_t> fit;  // fit index the plan is for
  std::optional<HardwarePlan> result;
  std::optional<std::string> error;
};

// The download picker.
struct DownloadPicker {
  std::vector<DownloadKind> choices;
  std::size_t choice = 0;
  std::optional<std::string> model;  // whose runtime is being chosen
};

// What the start-up detection found, and the installed-model lists.
struct LocalRuntimes {
  OllamaProvider ollama;
  NameSet ollama_installed;
  std::size_t ollama_model_count = 0;
  bool ollama_available = false;  // the server answered at start
  bool ollama_cli = false;        // the program was found
  // The server was asked and has not answered yet: neither there nor missing.
  bool ollama_pending = false;
  MlxProvider mlx;
  NameSet mlx_installed;
  bool mlx_available = false;
  LlamaCppProvider llamacpp;
  NameSet gguf_installed;
  std::size_t gguf_count = 0;
  bool llamacpp_available = false;

  // A runtime is there: "i", "r" and "d" do something.
  bool any() const { return ollama_available || mlx_available || llamacpp_available; }
  InstalledLists lists() const { return {ollama_installed, mlx_installed, gguf_installed}; }
};

// The one running transfer, and one being started.
struct Transfer {
  std::optional<TransferHandle> task;  // the running transfer's events
  std::optional<DownloadKind> kind;    // present exactly while `task` is
  std::optional<std::string> name;     // model of the last transfer; not cleared when it ends
  std::optional<double> progress;      // percentage
  std::uint64_t tick = 0;              // poll passes while a transfer runs
  // A transfer being started in the background (a file listing, a program
  // lookup): no other may start until it has.
  std::optional<std::string> starting;

  bool busy() const { return task.has_value() || starting.has_value(); }
};

// What background jobs send back.
struct AvailabilityFound {
  std::string name;
  std::uint64_t generation = 0;  // of the runtimes the check was started under
  DownloadAvailability availability = DownloadAvailability::Unavailable;
  std::optional<std::string> repo;  // the GGUF repository the hub named, when asked
  bool hub_asked = false;
};
struct TransferStarted {
  std::string name;
  DownloadKind kind = DownloadKind::LlamaCpp;
  std::optional<std::string> source;  // GGUF or MLX repository; absent: none was found
  TransferStart start;
};
struct InstalledListsRead {
  OllamaListing ollama;
  NameSet mlx;
  DownloadedNames gguf;
};
struct FileFiguresRead {
  std::string name;
  std::uint64_t generation = 0;  // of the installed lists the read was started under
  Result<InstalledFigures> figures;
};
using BackgroundResult =
    std::variant<AvailabilityFound, TransferStarted, InstalledListsRead, FileFiguresRead>;

// The exact figures of installed models' files, read for the detail view one
// model at a time as it is shown. New installed lists start a new generation:
// what was read before is forgotten and reads still running are ignored.
struct FileFigures {
  std::unordered_map<std::string, Result<InstalledFigures>> read;  // by model name
  std::unordered_set<std::string> pending;
  std::uint64_t generation = 0;
};

// Work off the interface thread and what it has found.
struct Background {
  std::unordered_map<std::string, DownloadAvailability> availability;
  // Bumped when what the checks go by (Ollama there or not) changes: what was
  // found before is forgotten and checks still running are ignored.
  std::uint64_t availability_generation = 0;
  std::unordered_set<std::string> availability_pending;    // names whose check runs
  std::unordered_map<std::string, std::string> hub_repos;  // GGUF repositories checks found
  std::unordered_set<std::string> hub_without_repo;        // names the hub had no repository for
  std::optional<std::string> download_wanted;              // "d" waits for this model's check
  bool refreshing = false;                                 // an installed-model refresh runs
  bool refresh_again = false;                              // another was asked for meanwhile
  bool refresh_announced = false;  // asked for with "r": say when it is done
  FileFigures file_figures;
  Channel<BackgroundResult> results;
  JobThreads threads;
};

// Speeds measured on this machine (`vantor bench`) and the calibration they
// give. The table and the detail view show a measured model's speed beside
// its estimate; "b" scales the estimates by the calibration and back.
struct Measurements {
  std::size_t measured_models = 0;  // fits with a measured speed
  // Of them, those measured at another quantization than the one their row
  // is estimated at: the two speeds are of two different files.
  std::size_t measured_other_quant = 0;
  SpeedCalibration calibration;
  bool calibrated = false;  // the estimates are scaled now

  // Anything to show or to calibrate with: "b" and its hints appear.
  bool any() const { return measured_models > 0 || !calibration.empty(); }
};

// Exact memory figures ("e", --exact): the installed files' shapes beside
// the catalog's architecture fields, whether any model has one, and whether
// the table is analyzed on them now.
struct ExactState {
  std::shared_ptr<const ExactMemory> memory;
  std::size_t models = 0;  // fits whose architecture is known
  bool on = false;

  bool available() const { return models > 0; }
};

// The help screen over the current mode: whether it is open, how far it is
// scrolled, and its keys.
struct HelpScreen {
  bool open = false;
  std::size_t scroll = 0;  // first line shown

  // Carries out a key of the help screen's context; `max` is the furthest
  // the last frame let it scroll.
  void handle(Action action, std::size_t max);
};

// What the last frame showed, as the run loop reports it after drawing; the
// keys that depend on the screen read it. Before the first frame: 24 table
// rows, every column, nothing to scroll.
struct Viewport {
  std::size_t table_rows = kAvailabilityWindow;
  int table_width = 0;  // cells the table's columns share; 0: unknown
  std::size_t detail_scroll_max = 0;
  std::size_t help_scroll_max = 0;
};

struct TuiApp {
  // ---- The table.
  SystemProfile system;
  ContextCap context_cap;  // as every analysis of the table took it
  // The catalog the fits point into; copies of the state share it.
  std::shared_ptr<const std::vector<CatalogModel>> catalog;
  std::vector<FitResult> fits;               // compatible models, in the current sort order
  std::vector<std::size_t> filtered;         // fit indices of the shown rows, in `fits` order
  std::size_t hidden_count = 0;              // catalog models dropped as incompatible
  std::size_t selected = 0;                  // cursor row
  std::optional<std::size_t> visual_anchor;  // start row of the range selection
  std::size_t column_cursor = kModelColumn;  // 1 to kColumnCount
  SortColumn sort_column = SortColumn::Score;
  bool sort_reverse = false;
  bool installed_first = false;

  Filters filters;

  // ---- Views.
  View view = View::Table;
  const CatalogModel* marked = nullptr;   // compare base, marked with "m"
  std::vector<std::size_t> compare_rows;  // fit indices of the multi-model compare
  std::size_t compare_scroll = 0;
  std::size_t detail_scroll = 0;  // first line of the detail view ("J"/"K")
  HelpScreen help;                // the key help of the current mode ("?")
  PlanState plan;
  DownloadPicker picker;

  // ---- Runtimes and background work.
  LocalRuntimes runtimes;
  Measurements measurements;
  ExactState exact;
  Transfer transfer;
  Background background;
  Viewport viewport;

  std::optional<std::string> status_message;
  InputMode mode = InputMode::Normal;
  Theme theme = Theme::Default;
  bool should_quit = false;

  // ---- Not shown: where the theme is saved, and the way out of the process.
  std::optional<std::string> theme_path;
  std::shared_ptr<TuiProviders> services;

  // Analyzes every compatible catalog model on `system` with the cap, marks
  // installed models from `runtimes` (the start-up detection), loads the
  // theme from `theme_path` and starts the first availability checks.
  static TuiApp create(std::vector<CatalogModel> catalog, SystemProfile system,
                       std::optional<std::uint32_t> context_cap, RuntimeStatus runtimes,
                       std::optional<std::string> theme_path,
                       std::shared_ptr<TuiProviders> services);
};

// ---- Labels the interface shows.

// "Ollama", "MLX", "llama.cpp".
std::string_view download_kind_label(DownloadKind kind);
// "视觉", "工具调用".
std::string_view capability_label(Capability capability);
// The parameter-size bucket of a model ("<3B" ... "70B+").
std::string_view param_bucket_of(const CatalogModel& model);

// Where a model is installed, by the installed-model lists of the state.
InstalledBy installed_by(const TuiApp& app, const CatalogModel& model);

// ---- Filtering, sorting, installed flags (tui_app.cpp).

// Rebuilds `filtered`, keeps `selected` inside it, then check_availability().
void apply_filters(TuiApp& app);
// The filter predicate for one fit.
bool passes_filters(const TuiApp& app, const FitResult& fit);
// Re-sorts `fits` by sort_column / installed_first, reversed when sort_reverse,
// then apply_filters(). `selected` keeps its row number.
void resort(TuiApp& app);
// Replaces the installed-model lists, recomputes the installed flags, resort().
void apply_installed_lists(TuiApp& app, InstalledListsRead lists);
// The fit index under the cursor; nothing when no row is shown.
std::optional<std::size_t> selected_fit(const TuiApp& app);
// The fit under the cursor; nullptr when no row is shown.
const FitResult* selected_fit_result(const TuiApp& app);
// The fit of `model` (a model of the state's catalog).
std::optional<std::size_t> fit_of_model(const TuiApp& app, const CatalogModel* model);
// The first fit whose model is called `name`.
std::optional<std::size_t> fit_named(const TuiApp& app, std::string_view name);

// The rows of the filtered list the table shows: `visible` rows from `offset`.
struct TableWindow {
  std::size_t offset = 0;
  std::size_t visible = 1;
};
// The window of `visible` rows that keeps the `selected` row on screen.
TableWindow table_window(std::size_t rows, std::size_t selected, std::size_t visible);

// ---- Measured speeds (measured.cpp).

// Attaches this machine's measured speeds to the fits and keeps the
// calibration; `calibrated` scales the estimates at once (--calibrated).
void use_measurements(TuiApp& app, const MeasuredSpeeds& speeds, SpeedCalibration calibration,
                      bool calibrated);
// The measurement of `fit` was of another quantization than the one its
// estimate is for (the runtime's name for it compared without letter case).
bool measured_other_quant(const FitResult& fit);
// The estimate of a measured model at the quantization that was measured,
// calibrated when the estimates are: the figure its measurement compares with.
std::optional<double> estimate_at_measured_quant(const TuiApp& app, const FitResult& fit);
// "b": scales the estimates by the calibration, or puts them back, and says
// which in the status bar; without measurements it says how to make some.
void toggle_calibration(TuiApp& app);

// ---- Exact memory (exact.cpp).

// Keeps the shapes exact figures rest on; `on` analyzes on them at once (--exact).
void use_exact_memory(TuiApp& app, ExactMemory memory, bool on);
// "e": analyzes every model on exact figures where its architecture is known,
// or back on the estimate, keeping measured speeds and calibration, and says
// which in the status bar.
void toggle_exact(TuiApp& app);

// ---- Marks and compare selection.

void mark_selected(TuiApp& app);         // "m"
void clear_mark(TuiApp& app);            // "x"
void toggle_compare(TuiApp& app);        // "c" in Normal
void compare_visual_range(TuiApp& app);  // "c" in Visual

// The fit of the marked model.
std::optional<std::size_t> marked_fit(const TuiApp& app);

// ---- Keys (key_handling.cpp).

// Handles one key event in the current mode. Only presses do anything.
void handle_key(TuiApp& app, const KeyEvent& key);

// The checkbox popup of a mode, if it is one.
std::optional<Popup> popup_of(InputMode mode);
// The checklist a popup works on.
Checklist& checklist_of(TuiApp& app, Popup popup);
const Checklist& checklist_of(const TuiApp& app, Popup popup);

// ---- Plan view (plan_inputs.cpp).

// Opens the plan view for the selected row ("p"); nothing without a row.
void open_plan(TuiApp& app);
// Closes it ("q"/Esc in PlanEdit).
void close_plan(TuiApp& app);
// Recomputes plan.result / plan.error from the three inputs.
void compute_plan(TuiApp& app);
// The active plan input.
const TextInput& active_plan_input(const TuiApp& app);
TextInput& active_plan_input(TuiApp& app);

// ---- Background work (background.cpp).

// Starts availability checks for the table rows on screen.
void check_availability(TuiApp& app);
// Joins finished jobs, starts checks, applies what background jobs found and
// the running transfer's events.
void poll_background(TuiApp& app);
// Re-reads the installed-model lists in the background ("r", and after a
// transfer); apply_installed_lists() takes them in when they arrive. Ollama's
// answer decides whether it is there; until it comes an Ollama not known to
// be there is pending.
void refresh_installed(TuiApp& app);
// After start: an Ollama that did not answer within the start-up's short
// limit may be slow rather than missing, so it is asked again in the
// background, and is pending until it answers or kOllamaAnswerLimit passes.
void follow_up_runtimes(TuiApp& app);
// While the detail view shows an installed model (Ollama or a GGUF file)
// whose file has not been read, starts reading it in the background.
void read_file_figures(TuiApp& app);
// The context the file figures of `model` are worked out at: its own, capped
// as the table's analyses are (what `info` uses too).
std::uint64_t file_figures_context(const TuiApp& app, const CatalogModel& model);
// The download action of "d".
void start_download(TuiApp& app);
// Enter or Space in the download picker.
void confirm_download(TuiApp& app);
// "q" or Esc in the download picker.
void cancel_download(TuiApp& app);

}  // namespace vantor
