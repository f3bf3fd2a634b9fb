#pragma once
// The whole state of the interactive interface in one record. It is built once
// when the interface starts, changed only by handle_key() and poll_background()
// on the interface thread, and read by the renderer, which derives every value
// a frame shows from the public fields below. Background work (availability
// checks and the one running transfer) reaches it only through its channels.
//
// A "row" is a position in `filtered`; a "fit index" is a position in `fits`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/fit_analysis.hpp"
#include "analysis/sort_column.hpp"
#include "hardware/system_profile.hpp"
#include "models/catalog.hpp"
#include "planning/hardware_plan.hpp"
#include "providers/llamacpp.hpp"
#include "providers/mlx.hpp"
#include "providers/ollama.hpp"
#include "providers/transfer.hpp"
#include "themes/theme.hpp"
#include "tui_app/availability_channel.hpp"
#include "tui_app/key_event.hpp"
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

// Declaration order is the cycling order of the "a" key.
enum class AvailabilityFilter { All, HasGguf, Installed };

enum class DownloadKind { Ollama, Mlx, LlamaCpp };

// The three plan inputs; Down/Tab cycle in this order.
enum class PlanField { Context, Quant, TargetTps };

// The six checkbox popups, in the order of TuiApp::popup_cursor.
enum class Popup { Provider, UseCase, Capability, Quant, RunMode, Params };

// Number of header columns the column cursor moves over (1 to kColumnCount).
inline constexpr std::size_t kColumnCount = 13;
// Most availability checks running at once, and the rows checked around the cursor.
inline constexpr std::size_t kMaxPendingChecks = 12;
inline constexpr std::size_t kAvailabilityWindow = 24;

struct TuiApp {
  // ---- Fields that own data.
  std::string search_text;
  SystemProfile system;
  std::vector<FitResult> fits;         // compatible models, in the current sort order
  std::vector<std::size_t> filtered;   // fit indices of the shown rows, in `fits` order
  std::vector<std::string> providers;  // distinct providers, byte order
  std::vector<bool> provider_selected;
  std::vector<UseCase> use_cases;  // occurring use cases, enumeration order
  std::vector<bool> use_case_selected;
  std::vector<Capability> capabilities;  // always Vision, ToolUse
  std::vector<bool> capability_selected;
  std::optional<std::string> marked_name;  // compare base, marked with "m"
  std::vector<std::size_t> compare_rows;   // fit indices of the multi-model compare
  std::string plan_context;                // plan input "上下文"
  std::string plan_quant;                  // plan input "量化"
  std::string plan_target_tps;             // plan input "目标 TPS"
  std::optional<HardwarePlan> plan_result;
  std::optional<std::string> plan_error;
  std::vector<DownloadKind> download_choices;  // runtimes offered by the picker
  std::optional<std::string> download_pending_name;
  NameSet ollama_installed;
  OllamaProvider ollama;
  NameSet mlx_installed;
  MlxProvider mlx;
  NameSet gguf_installed;
  LlamaCppProvider llamacpp;
  std::optional<TransferHandle> task;  // the running transfer's events
  std::optional<std::string> status_message;
  std::optional<std::string> downloading_name;  // not cleared when a transfer ends
  std::unordered_map<std::string, DownloadAvailability> availability;
  std::unordered_set<std::string> availability_pending;
  AvailabilityChannel availability_channel;
  std::vector<std::string> quants;  // distinct best_quant values, byte order
  std::vector<bool> quant_selected;
  std::vector<std::string> run_modes;  // "GPU", "MoE", "CPU+GPU", "CPU"
  std::vector<bool> run_mode_selected;
  std::vector<std::string> param_buckets;  // "<3B" ... "70B+"
  std::vector<bool> param_bucket_selected;

  // ---- Plain values.
  std::size_t selected = 0;       // cursor row
  std::size_t search_cursor = 0;  // byte offset in search_text, on a character boundary
  std::size_t compare_scroll = 0;
  std::size_t plan_cursor = 0;  // byte offset in the active plan input
  PlanField plan_field = PlanField::Context;
  std::optional<std::size_t> plan_fit;        // fit index the plan view is for
  std::optional<std::size_t> visual_anchor;   // start row of the range selection
  std::array<std::size_t, 6> popup_cursor{};  // indexed by Popup
  std::size_t download_choice = 0;
  std::size_t column_cursor = 2;   // 1 to kColumnCount; 2 is the model column
  std::optional<double> progress;  // percentage of the running transfer
  std::optional<DownloadKind> task_kind;
  std::uint64_t tick = 0;        // poll passes while a transfer runs
  std::size_t hidden_count = 0;  // catalog models dropped as incompatible
  std::size_t ollama_model_count = 0;
  std::size_t gguf_count = 0;
  bool should_quit = false;
  bool installed_first = false;
  bool sort_reverse = false;
  bool show_detail = false;
  bool show_compare = false;
  bool show_multi_compare = false;
  bool show_plan = false;
  bool ollama_available = false;
  bool ollama_cli = false;
  bool mlx_available = false;
  bool llamacpp_available = false;
  AvailabilityFilter availability_filter = AvailabilityFilter::All;
  FitFilter fit_filter = FitFilter::All;
  Theme theme = Theme::Default;
  SortColumn sort_column = SortColumn::Score;
  InputMode mode = InputMode::Normal;

  // ---- Not shown: where the theme is saved, and the way out of the process.
  std::optional<std::string> theme_path;
  std::shared_ptr<TuiProviders> services;

  // TuiApp::new. Analyses every compatible catalog model on `system` with the
  // cap, marks installed models from `runtimes` (the start-up detection), loads
  // the theme from `theme_path` and starts the first availability checks.
  static TuiApp create(const std::vector<CatalogModel>& catalog, SystemProfile system,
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
struct InstalledBy {
  bool ollama = false;
  bool mlx = false;
  bool gguf = false;  // a downloaded GGUF file, run by llama.cpp
  bool any() const { return ollama || mlx || gguf; }
};
InstalledBy installed_by(const TuiApp& app, const CatalogModel& model);

// ---- Filtering, sorting, installed flags (tui_app.cpp).

// Rebuilds `filtered`, keeps `selected` inside it, then check_availability().
void apply_filters(TuiApp& app);
// The filter predicate for one fit.
bool passes_filters(const TuiApp& app, const FitResult& fit);
// Re-sorts `fits` by sort_column / installed_first, reversed when sort_reverse,
// then apply_filters(). `selected` keeps its row number.
void resort(TuiApp& app);
// Re-reads the installed-model lists, recomputes the installed flags, resort().
void refresh_installed(TuiApp& app);
// The fit index under the cursor; nothing when no row is shown.
std::optional<std::size_t> selected_fit(const TuiApp& app);
// The fit under the cursor; nullptr when no row is shown.
const FitResult* selected_fit_result(const TuiApp& app);

// ---- Marks and compare selection.

void mark_selected(TuiApp& app);         // "m"
void clear_mark(TuiApp& app);            // "x"
void toggle_compare(TuiApp& app);        // "c" in Normal
void compare_visual_range(TuiApp& app);  // "c" in Visual

// The first fit whose model name equals `marked_name`.
std::optional<std::size_t> marked_fit(const TuiApp& app);

// ---- Keys (key_handling.cpp).

// Handles one key event in the current mode. Only presses do anything.
void handle_key(TuiApp& app, const KeyEvent& key);

// The checkbox popup of a mode, if it is one.
std::optional<Popup> popup_of(InputMode mode);

// ---- Plan view (plan_inputs.cpp).

// Opens the plan view for the selected row ("p"); nothing without a row.
void open_plan(TuiApp& app);
// Recomputes plan_result / plan_error from the three inputs.
void compute_plan(TuiApp& app);
// The text of the active plan input.
const std::string& active_plan_input(const TuiApp& app);
std::string& active_plan_input(TuiApp& app);

// ---- Background work (background.cpp).

// Starts availability checks for the rows around the cursor.
void check_availability(TuiApp& app);
// Starts checks, drains availability results and the running transfer's events.
void poll_background(TuiApp& app);
// The download action of "d".
void start_download(TuiApp& app);
// Enter or Space in the download picker.
void confirm_download(TuiApp& app);
// "q" or Esc in the download picker.
void cancel_download(TuiApp& app);

}  // namespace vantor
