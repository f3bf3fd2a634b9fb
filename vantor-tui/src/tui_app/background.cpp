// Background work of the interface as state changes: availability checks on
// detached threads reporting over availability_channel, and the one running
// transfer whose events are drained once per poll. Only the interface thread
// touches TuiApp; the threads get copies of what they need.

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "providers/mlx.hpp"
#include "tui_app/tui_app.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

struct CheckInputs {
  std::string name;
  bool ollama = false;    // the Ollama server answered or the program was found
  bool llamacpp = false;  // a llama.cpp program was found
  bool has_gguf = false;  // the catalog record lists a GGUF source
};

// Asks the Ollama table only when Ollama is there, and the hub only when
// llama.cpp is there and the catalog names no GGUF source.
DownloadAvailability decide_availability(TuiProviders& services, const CheckInputs& in) {
  bool tag = in.ollama && services.ollama_tag(in.name).has_value();
  if (!in.llamacpp)
    return tag ? DownloadAvailability::OllamaOnly : DownloadAvailability::Unavailable;
  bool gguf = in.has_gguf || services.find_gguf_repo(in.name).has_value();
  if (gguf) return tag ? DownloadAvailability::Both : DownloadAvailability::GgufOnly;
  return tag ? DownloadAvailability::OllamaOnly : DownloadAvailability::Unavailable;
}

void run_check(std::shared_ptr<TuiProviders> services, AvailabilityChannel::Sender sender,
               CheckInputs in) {
  DownloadAvailability result = DownloadAvailability::Unavailable;
  try {
    result = decide_availability(*services, in);
  } catch (...) {
    // Always answer, or the name would hold a check slot for the rest of the run.
  }
  sender.send({std::move(in.name), result});
}

void end_transfer(TuiApp& app) {
  app.progress.reset();
  app.task.reset();
  app.task_kind.reset();
}

void begin_transfer(TuiApp& app, std::string name, TransferHandle handle, DownloadKind kind,
                    std::optional<double> progress) {
  app.downloading_name = std::move(name);
  app.progress = progress;
  app.task = std::move(handle);
  app.task_kind = kind;
}

void close_picker(TuiApp& app) {
  app.download_pending_name.reset();
  app.download_choices.clear();
  app.download_choice = 0;
  app.mode = InputMode::Normal;
}

// The first GGUF repository the catalog names for `name`, else the hub's answer.
std::optional<std::string> gguf_repo_for(TuiApp& app, const std::string& name) {
  for (const FitResult& fit : app.fits) {
    if (fit.model.name != name) continue;
    if (!fit.model.gguf_sources.empty()) return fit.model.gguf_sources.front().repo;
    break;
  }
  return app.services->find_gguf_repo(name);
}

void confirm_gguf(TuiApp& app, const std::string& name) {
  std::optional<std::string> repo = gguf_repo_for(app, name);
  if (!repo) {
    app.status_message = "No GGUF repo found in remote registry";
    return;
  }
  TransferStart start = app.services->start_gguf_download(app.llamacpp.models_dir, *repo);
  if (!start.handle) {
    app.status_message = fmt::format("GGUF download failed: {}", start.error);
    return;
  }
  app.status_message = fmt::format("Downloading GGUF from {}...", *repo);
  begin_transfer(app, name, std::move(*start.handle), DownloadKind::LlamaCpp, 0.0);
}

void confirm_ollama(TuiApp& app, const std::string& name) {
  std::optional<std::string> tag = app.services->ollama_tag(name);
  if (!tag) {
    app.status_message = "Not available in Ollama registry";
    return;
  }
  TransferStart start = app.services->start_ollama_pull(app.ollama, *tag);
  if (!start.handle) {
    app.status_message = fmt::format("Pull failed: {}", start.error);
    return;
  }
  app.status_message = fmt::format("Pulling {}...", *tag);
  begin_transfer(app, name, std::move(*start.handle), DownloadKind::Ollama, 0.0);
}

void start_mlx(TuiApp& app, const std::string& name) {
  std::string repo = mlx_repo_for(name);
  TransferStart start = app.services->start_mlx_download(repo);
  if (!start.handle) {
    app.status_message = fmt::format("MLX pull failed: {}", start.error);
    return;
  }
  app.status_message =
      fmt::format("Pulling {}...", contains(repo, "/") ? repo : "mlx-community/" + repo);
  begin_transfer(app, name, std::move(*start.handle), DownloadKind::Mlx, std::nullopt);
}

}  // namespace

void check_availability(TuiApp& app) {
  if (app.filtered.empty()) return;
  std::size_t start = app.selected > kMaxPendingChecks ? app.selected - kMaxPendingChecks : 0;
  std::size_t end = std::min(app.filtered.size(), start + kAvailabilityWindow);
  for (std::size_t row = start; row < end; ++row) {
    if (app.availability_pending.size() >= kMaxPendingChecks) return;
    const CatalogModel& model = app.fits[app.filtered[row]].model;
    if (app.availability.count(model.name) || app.availability_pending.count(model.name)) continue;
    CheckInputs in{model.name, app.ollama_available || app.ollama_cli, app.llamacpp_available,
                   !model.gguf_sources.empty()};
    app.availability_pending.insert(model.name);
    try {
      std::thread(run_check, app.services, app.availability_channel.sender(), std::move(in))
          .detach();
    } catch (const std::system_error&) {
      // No thread now: forget the name so a later pass can try again.
      app.availability_pending.erase(model.name);
      return;
    }
  }
}

void poll_background(TuiApp& app) {
  check_availability(app);
  while (auto message = app.availability_channel.try_recv()) {
    app.availability_pending.erase(message->name);
    app.availability[message->name] = message->availability;
  }
  if (!app.task) return;
  ++app.tick;
  TransferEvent event;
  for (;;) {
    switch (app.task->receiver.try_recv(event)) {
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
      if (p->percent) app.progress = p->percent;
      continue;
    }
    if (std::holds_alternative<TransferDone>(event)) {
      DownloadKind kind = app.task_kind.value_or(DownloadKind::Ollama);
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

void start_download(TuiApp& app) {
  const FitResult* fit = selected_fit_result(app);
  if (app.task || !fit) return;
  std::string name = fit->model.name;
  if (fit->installed) {
    app.status_message = "Already installed";
    return;
  }
  if (fit->runtime == InferenceRuntime::Mlx && app.mlx_available) {
    start_mlx(app, name);
    return;
  }
  std::vector<DownloadKind> choices;
  if ((app.ollama_available || app.ollama_cli) && app.services->ollama_tag(name))
    choices.push_back(DownloadKind::Ollama);
  // The hub query blocks the interface; it is asked only when the catalog names no source.
  if (app.llamacpp_available &&
      (!fit->model.gguf_sources.empty() || app.services->find_gguf_repo(name)))
    choices.push_back(DownloadKind::LlamaCpp);
  if (choices.empty()) {
    app.status_message = "No downloadable format found for this model";
    return;
  }
  app.download_pending_name = std::move(name);
  app.download_choices = std::move(choices);
  app.download_choice = 0;
  app.mode = InputMode::DownloadPicker;
  app.status_message = "Choose download runtime and press Enter";
}

void confirm_download(TuiApp& app) {
  std::optional<std::string> name = app.download_pending_name;
  std::optional<DownloadKind> kind;
  if (app.download_choice < app.download_choices.size())
    kind = app.download_choices[app.download_choice];
  close_picker(app);
  if (!name || !kind || app.task) return;
  switch (*kind) {
    case DownloadKind::LlamaCpp:
      confirm_gguf(app, *name);
      return;
    case DownloadKind::Ollama:
      confirm_ollama(app, *name);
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
