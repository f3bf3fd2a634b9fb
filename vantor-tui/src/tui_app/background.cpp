// Background work of the interface as state changes. Whatever waits on the
// network or on another program runs on a job thread and reports over the
// state's one results channel: availability checks, the start of a GGUF or
// MLX transfer (a file listing, a program lookup) and the installed-model
// refresh. The interface thread only starts jobs and applies their results,
// so keys are answered while they run. The running transfer's events are
// drained here too. Only the interface thread touches TuiApp; the jobs get
// copies of what they need.

#include <fmt/format.h>

#include <exception>
#include <type_traits>
#include <variant>

#include "tui_app/tui_app.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using ResultSender = Channel<BackgroundResult>::Sender;

struct CheckInputs {
  CatalogModel model;
  bool ollama = false;    // the Ollama server answered or the program was found
  bool llamacpp = false;  // a llama.cpp program was found
  std::uint64_t generation = 0;
  // The hub's answer to an earlier check: a repository, or that it had none.
  std::optional<std::string> known_repo;
  bool known_without_repo = false;
};

// Asks the hub only when llama.cpp is there and the catalog names no GGUF source.
void decide_availability(TuiProviders& services, const CheckInputs& in, std::stop_token stop,
                         AvailabilityFound& found) {
  using A = DownloadAvailability;
  bool tag = in.ollama && in.model.ollama_tag.has_value();
  if (!in.llamacpp) {
    found.availability = tag ? A::OllamaOnly : A::Unavailable;
    return;
  }
  bool gguf = !in.model.gguf_sources.empty();
  if (!gguf && in.known_repo) {
    found.repo = in.known_repo;
    gguf = true;
  }
  if (!gguf && !in.known_without_repo && !stop.stop_requested()) {
    found.hub_asked = true;
    found.repo = services.find_gguf_repo(in.model);
    gguf = found.repo.has_value();
  }
  if (gguf) {
    found.availability = tag ? A::Both : A::GgufOnly;
  } else {
    found.availability = tag ? A::OllamaOnly : A::Unavailable;
  }
}

void run_check(std::stop_token stop, const std::shared_ptr<TuiProviders>& services,
               const ResultSender& results, const CheckInputs& in) {
  AvailabilityFound found{in.model.name, in.generation};
  try {
    decide_availability(*services, in, stop, found);
  } catch (...) {
    // Always answer, or the name would hold a check slot for the rest of the run.
    found.availability = DownloadAvailability::Unavailable;
  }
  results.send(std::move(found));
}

// Starts the check of one model; false when no thread could be had.
bool start_check(TuiApp& app, const CatalogModel& model) {
  const LocalRuntimes& rt = app.runtimes;
  const Background& bg = app.background;
  CheckInputs in{model, rt.ollama_available || rt.ollama_cli, rt.llamacpp_available,
                 bg.availability_generation};
  if (auto it = bg.hub_repos.find(model.name); it != bg.hub_repos.end()) in.known_repo = it->second;
  in.known_without_repo = bg.hub_without_repo.count(model.name) > 0;
  app.background.availability_pending.insert(model.name);
  bool started = app.background.threads.start(
      [services = app.services, results = app.background.results.sender(),
       in = std::move(in)](std::stop_token stop) { run_check(stop, services, results, in); });
  // No thread now: forget the name so a later pass can try again.
  if (!started) app.background.availability_pending.erase(model.name);
  return started;
}

void end_transfer(TuiApp& app) {
  app.transfer.progress.reset();
  app.transfer.task.reset();
  app.transfer.kind.reset();
}

void begin_transfer(TuiApp& app, std::string name, TransferHandle handle, DownloadKind kind,
                    std::optional<double> progress) {
  app.transfer.name = std::move(name);
  app.transfer.progress = progress;
  app.transfer.task = std::move(handle);
  app.transfer.kind = kind;
}

void close_picker(TuiApp& app) {
  app.picker.model.reset();
  app.picker.choices.clear();
  app.picker.choice = 0;
  app.mode = InputMode::Normal;
}

// The runtimes a model can be fetched with, as its availability check found:
// the same two questions the download action asks.
std::vector<DownloadKind> choices_from(DownloadAvailability a) {
  switch (a) {
    case DownloadAvailability::Unavailable:
      return {};
    case DownloadAvailability::OllamaOnly:
      return {DownloadKind::Ollama};
    case DownloadAvailability::GgufOnly:
      return {DownloadKind::LlamaCpp};
    case DownloadAvailability::Both:
      return {DownloadKind::Ollama, DownloadKind::LlamaCpp};
  }
  return {};
}

// Opens the picker for `name`, whose availability is known.
void offer_downloads(TuiApp& app, const std::string& name) {
  std::vector<DownloadKind> choices = choices_from(app.background.availability.at(name));
  if (choices.empty()) {
    app.status_message = "No downloadable format found for this model";
    return;
  }
  app.picker.model = name;
  app.picker.choices = std::move(choices);
  app.picker.choice = 0;
  app.mode = InputMode::DownloadPicker;
  app.status_message = "Choose download runtime and press Enter";
}

// Starts a transfer on a job thread: `start` runs there and its outcome comes
// back as TransferStarted (nothing when it was asked to stop).
template <class Start>
void start_in_background(TuiApp& app, const std::string& name, DownloadKind kind,
                         std::string pending_message, Start start) {
  bool started =
      app.background.threads.start([results = app.background.results.sender(), name, kind,
                                    start = std::move(start)](std::stop_token stop) {
        std::optional<TransferStarted> outcome;
        try {
          outcome = start(stop);
        } catch (const std::exception& e) {
          // Always answer: until it does, no other transfer may start.
          outcome = TransferStarted{name, kind, std::string(), make_error(e.what())};
        }
        if (outcome) results.send(std::move(*outcome));
      });
  if (!started) {
    app.status_message = "Could not start a background task";
    return;
  }
  app.transfer.starting = name;
  app.status_message = std::move(pending_message);
}

void confirm_gguf(TuiApp& app, const CatalogModel& model) {
  const std::string& name = model.name;
  // The catalog's first source, else what the availability check found, else the hub.
  std::optional<std::string> repo;
  if (!model.gguf_sources.empty()) {
    repo = model.gguf_sources.front().repo;
  } else if (auto it = app.background.hub_repos.find(name); it != app.background.hub_repos.end()) {
    repo = it->second;
  }
  std::string pending = repo ? fmt::format("Listing GGUF files of {}...", *repo)
                             : fmt::format("Looking up a GGUF repository for {}...", name);
  start_in_background(
      app, name, DownloadKind::LlamaCpp, std::move(pending),
      [services = app.services, dir = app.runtimes.llamacpp.models_dir, model,
       repo](std::stop_token stop) -> std::optional<TransferStarted> {
        TransferStarted out{model.name, DownloadKind::LlamaCpp, repo, make_error("no repository")};
        if (!out.source) out.source = services->find_gguf_repo(model);
        if (stop.stop_requested()) return std::nullopt;
        if (out.source) out.start = services->start_gguf_download(dir, *out.source);
        return out;
      });
}

void confirm_ollama(TuiApp& app, const CatalogModel& model) {
  // Immediate: the tag is the catalog's, and the pull starts its own thread.
  const std::optional<std::string>& tag = model.ollama_tag;
  if (!tag) {
    app.status_message = "Not available in Ollama registry";
    return;
  }
  TransferStart start = app.services->start_ollama_pull(app.runtimes.ollama, *tag);
  if (!start) {
    app.status_message = fmt::format("Pull failed: {}", start.message());
    return;
  }
  app.status_message = fmt::format("Pulling {}...", *tag);
  begin_transfer(app, model.name, std::move(start).value(), DownloadKind::Ollama, 0.0);
}

void start_mlx(TuiApp& app, const CatalogModel& model) {
  const std::string& name = model.name;
  std::string repo = app.services->mlx_repo(model);
  std::string shown = contains(repo, "/") ? repo : "mlx-community/" + repo;
  // Starting it looks for the `hf` program.
  start_in_background(
      app, name, DownloadKind::Mlx, fmt::format("Starting the MLX download of {}...", shown),
      [services = app.services, name, repo,
       shown](std::stop_token stop) -> std::optional<TransferStarted> {
        if (stop.stop_requested()) return std::nullopt;
        return TransferStarted{name, DownloadKind::Mlx, shown, services->start_mlx_download(repo)};
      });
}

// ---- Applying what the jobs found.

void availability_found(TuiApp& app, AvailabilityFound found) {
  Background& bg = app.background;
  if (found.generation != bg.availability_generation) return;  // asked under other runtimes
  bg.availability_pending.erase(found.name);
  bg.availability[found.name] = found.availability;
  if (found.repo) bg.hub_repos[found.name] = *found.repo;
  if (found.hub_asked && !found.repo) bg.hub_without_repo.insert(found.name);
  if (bg.download_wanted != found.name) return;
  bg.download_wanted.reset();
  // "d" asked for this model: offer it now, unless the user has gone on to
  // another mode or another download began meanwhile.
  if (app.mode == InputMode::Normal && !app.transfer.busy()) {
    offer_downloads(app, found.name);
  } else {
    app.status_message =
        fmt::format("Download options for {} found: press d to choose", found.name);
  }
}

void transfer_started(TuiApp& app, TransferStarted started) {
  app.transfer.starting.reset();
  const std::string source = started.source.value_or("");
  if (started.kind == DownloadKind::Mlx) {
    if (!started.start) {
      app.status_message = fmt::format("MLX pull failed: {}", started.start.message());
      return;
    }
    app.status_message = fmt::format("Pulling {}...", source);
    begin_transfer(app, started.name, std::move(started.start).value(), DownloadKind::Mlx,
                   std::nullopt);
    return;
  }
  if (!started.source) {
    app.status_message = "No GGUF repo found in remote registry";
    return;
  }
  if (!started.start) {
    app.status_message = fmt::format("GGUF download failed: {}", started.start.message());
    return;
  }
  app.status_message = fmt::format("Downloading GGUF from {}...", source);
  begin_transfer(app, started.name, std::move(started.start).value(), DownloadKind::LlamaCpp, 0.0);
}

// Whether checks count Ollama in.
bool checks_count_ollama(const LocalRuntimes& rt) { return rt.ollama_available || rt.ollama_cli; }

// What the checks found under other runtimes is forgotten; the rows on
// screen, and a download waiting for its check, are asked again.
void forget_availability(TuiApp& app) {
  Background& bg = app.background;
  ++bg.availability_generation;
  bg.availability.clear();
  bg.availability_pending.clear();
  if (!bg.download_wanted) return;
  if (auto fit = fit_named(app, *bg.download_wanted);
      !fit || !start_check(app, *app.fits[*fit].model))
    bg.download_wanted.reset();
}

void installed_lists_read(TuiApp& app, InstalledListsRead lists) {
  Background& bg = app.background;
  LocalRuntimes& rt = app.runtimes;
  bg.refreshing = false;
  const bool counted = checks_count_ollama(rt);
  // The answer, or its absence, is what is known of Ollama now.
  rt.ollama_pending = false;
  rt.ollama_available = lists.ollama.answered;
  apply_installed_lists(app, std::move(lists));
  if (checks_count_ollama(rt) != counted) forget_availability(app);
  if (bg.refresh_announced) {
    bg.refresh_announced = false;
    app.status_message = "Installed models refreshed";
  }
  if (bg.refresh_again) {
    bg.refresh_again = false;
    refresh_installed(app);
  }
}

void file_figures_read(TuiApp& app, FileFiguresRead read) {
  FileFigures& files = app.background.file_figures;
  if (read.generation != files.generation) return;
  files.pending.erase(read.name);
  files.read.insert_or_assign(std::move(read.name), std::move(read.figures));
}

// The running transfer's waiting events, as the poll takes them.
void drain_transfer(TuiApp& app) {
  Transfer& t = app.transfer;
  ++t.tick;
  TransferEvent event;
  for (;;) {
    switch (t.task->receiver.try_recv(event)) {
      case TransferReceiver::Status::Empty:
        return;
      case TransferReceiver::Status::Closed:
        app.status_message = "Pull ended";
        end_transfer(app);
        refresh_installed(app);
        return;
      case TransferReceiver::Status::Event:
        break;
    }
    if (auto* p = std::get_if<TransferProgress>(&event)) {
      app.status_message = p->status;
      if (p->percent) t.progress = p->percent;
      continue;
    }
    if (std::holds_alternative<TransferDone>(event)) {
      DownloadKind kind = t.kind.value_or(DownloadKind::Ollama);
      app.status_message = fmt::format("Download complete via {}!", download_kind_label(kind));
      end_transfer(app);
      refresh_installed(app);
      return;
    }
    app.status_message = fmt::format("Error: {}", std::get<TransferError>(event).message);
    end_transfer(app);
    return;
  }
}

}  // namespace

void check_availability(TuiApp& app) {
  if (app.filtered.empty()) return;
  // Until a pending Ollama answers, a check could not tell whether it offers the model.
  if (app.runtimes.ollama_pending && !app.runtimes.ollama_cli) return;
  // The rows the table shows now.
  const TableWindow w = table_window(app.filtered.size(), app.selected, app.viewport.table_rows);
  const std::size_t end = std::min(app.filtered.size(), w.offset + w.visible);
  Background& bg = app.background;
  for (std::size_t row = w.offset; row < end; ++row) {
    if (bg.availability_pending.size() >= kMaxPendingChecks) return;
    const CatalogModel& model = *app.fits[app.filtered[row]].model;
    if (bg.availability.count(model.name) || bg.availability_pending.count(model.name)) continue;
    if (!start_check(app, model)) return;
  }
}

void poll_background(TuiApp& app) {
  app.background.threads.reap();
  while (auto result = app.background.results.try_recv()) {
    std::visit(
        [&](auto&& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, AvailabilityFound>) {
            availability_found(app, std::move(r));
          } else if constexpr (std::is_same_v<R, TransferStarted>) {
            transfer_started(app, std::move(r));
          } else if constexpr (std::is_same_v<R, InstalledListsRead>) {
            installed_lists_read(app, std::move(r));
          } else {
            file_figures_read(app, std::move(r));
          }
        },
        std::move(*result));
  }
  // Started after the drain, so the slots its answers freed are filled in the
  // same pass: once nothing is pending, every row on screen has its answer.
  check_availability(app);
  read_file_figures(app);
  if (app.transfer.task) drain_transfer(app);
}

std::uint64_t file_figures_context(const TuiApp& app, const CatalogModel& model) {
  const std::uint64_t own = model.context_length;
  return app.context_cap ? std::min<std::uint64_t>(own, *app.context_cap) : own;
}

void read_file_figures(TuiApp& app) {
  const FitResult* fit = app.view == View::Detail ? selected_fit_result(app) : nullptr;
  if (!fit) return;
  const InstalledBy by = installed_by(app, *fit->model);
  // MLX keeps no GGUF file to read.
  if (!by.ollama && !by.gguf) return;
  FileFigures& files = app.background.file_figures;
  const std::string& name = fit->model->name;
  if (files.read.count(name) || files.pending.count(name)) return;
  const LocalRuntimes& rt = app.runtimes;
  InstalledPlaces places;
  places.gguf_dir = rt.llamacpp.models_dir;
  places.ollama = rt.ollama;
  // Only an answering server's list says what Ollama holds.
  if (rt.ollama_available) places.ollama_installed = rt.ollama_installed;
  const bool started = app.background.threads.start(
      // The catalog is held so the model outlives the state if the thread does.
      [services = app.services, results = app.background.results.sender(), model = fit->model,
       catalog = app.catalog, places = std::move(places), system = app.system,
       context = file_figures_context(app, *fit->model),
       generation = files.generation](std::stop_token) {
        FileFiguresRead read{model->name, generation, make_error("not read")};
        try {
          read.figures = services->installed_figures(*model, places, system, context);
        } catch (const std::exception& e) {
          // Always answer, or the model would stay "reading" for the rest of the run.
          read.figures = make_error(e.what());
        }
        results.send(std::move(read));
      });
  if (started) files.pending.insert(name);
}

void refresh_installed(TuiApp& app) {
  Background& bg = app.background;
  if (bg.refreshing) {
    bg.refresh_again = true;
    return;
  }
  bool started = bg.threads.start([services = app.services, results = bg.results.sender(),
                                   ollama = app.runtimes.ollama,
                                   dir = app.runtimes.llamacpp.models_dir](std::stop_token stop) {
    InstalledListsRead lists;
    try {
      lists.ollama = services->refresh_ollama(ollama);
      if (!stop.stop_requested()) lists.mlx = services->scan_mlx_cache();
      if (!stop.stop_requested()) lists.gguf = services->scan_gguf_cache(dir);
    } catch (...) {
      // What could be read is still better than a refresh that never lands.
    }
    results.send(std::move(lists));
  });
  bg.refreshing = started;
  if (!started) bg.refresh_announced = false;
  if (!started || app.runtimes.ollama_available || app.runtimes.ollama_pending) return;
  // What the checks said without Ollama waits for its answer too.
  app.runtimes.ollama_pending = true;
  if (!app.runtimes.ollama_cli) forget_availability(app);
}

void follow_up_runtimes(TuiApp& app) {
  if (!app.runtimes.ollama_available) refresh_installed(app);
}

void start_download(TuiApp& app) {
  const FitResult* fit = selected_fit_result(app);
  if (app.transfer.task || !fit) return;
  if (app.transfer.starting) {
    app.status_message = fmt::format("The download of {} is starting...", *app.transfer.starting);
    return;
  }
  const CatalogModel& model = *fit->model;
  if (fit->installed) {
    app.status_message = "Already installed";
    return;
  }
  if (fit->runtime == InferenceRuntime::Mlx && app.runtimes.mlx_available) {
    start_mlx(app, model);
    return;
  }
  Background& bg = app.background;
  if (bg.availability.count(model.name)) {
    bg.download_wanted.reset();
    offer_downloads(app, model.name);
    return;
  }
  // The model's check is the hub lookup "d" needs: wait for it, starting it if need be.
  if (bg.download_wanted == model.name) {
    app.status_message = fmt::format("Still looking up download options for {}...", model.name);
    return;
  }
  if (!bg.availability_pending.count(model.name) && !start_check(app, model)) {
    app.status_message = "Could not start a background task";
    return;
  }
  bg.download_wanted = model.name;
  app.status_message = fmt::format("Looking up download options for {}...", model.name);
}

void confirm_download(TuiApp& app) {
  std::optional<std::string> name = app.picker.model;
  std::optional<DownloadKind> kind;
  if (app.picker.choice < app.picker.choices.size()) kind = app.picker.choices[app.picker.choice];
  close_picker(app);
  if (!name || !kind || app.transfer.busy()) return;
  const std::optional<std::size_t> fit = fit_named(app, *name);
  if (!fit) return;
  const CatalogModel& model = *app.fits[*fit].model;
  switch (*kind) {
    case DownloadKind::LlamaCpp:
      confirm_gguf(app, model);
      return;
    case DownloadKind::Ollama:
      confirm_ollama(app, model);
      return;
    case DownloadKind::Mlx:
      return;  // the picker never offers MLX
  }
}

void cancel_download(TuiApp& app) {
  close_picker(app);
  app.status_message = "Download cancelled";
}

}  // namespace vantor
