// `vantor` with no subcommand: the interactive interface in the terminal.
// The terminal is restored on every way out: "q", a failure inside the loop,
// SIGINT, SIGTERM, SIGHUP or SIGQUIT from outside, and a failure during set-up.
#include <fmt/format.h>
#include <langinfo.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <future>
#include <optional>

#include "display/console.hpp"
#include "main/analysis_commands.hpp"
#include "main/commands.hpp"
#include "main/interface_loop.hpp"
#include "themes/theme_file.hpp"
#include "tui_app/tui_providers.hpp"
#include "tui_ui/tty_terminal.hpp"

namespace vantor {
namespace {

volatile std::sig_atomic_t g_signal = 0;
termios g_saved_termios;
bool g_have_termios = false;

// The first signal asks the loop to leave (it looks every pass); a second one
// means the program is stuck somewhere that does not look, so the terminal is
// put back with async-signal-safe calls only and the process ends.
extern "C" void on_signal(int sig) {
  if (g_signal == 0) {
    g_signal = sig;
    return;
  }
  static const char kReset[] = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?25h\x1b[?1049l";
  ssize_t ignored = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  (void)ignored;
  if (g_have_termios) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  ::_exit(128 + sig);
}

// Installs the handlers for the interface's lifetime.
class SignalGuard {
 public:
  SignalGuard() {
    g_signal = 0;
    g_have_termios = ::tcgetattr(STDIN_FILENO, &g_saved_termios) == 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a signal cuts the input wait short
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &old_[i]);
  }
  ~SignalGuard() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  // SIGQUIT too: its own action would end the process with the screen as it is.
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::array<struct sigaction, kSignals.size()> old_{};
};

// The labels are UTF-8; with a locale of another character set, take a UTF-8
// one for the character type where the system has one. Numbers keep the C locale.
void use_utf8_characters() {
  std::setlocale(LC_CTYPE, "");
  auto is_utf8 = [] {
    std::string codeset = nl_langinfo(CODESET);
    return codeset == "UTF-8" || codeset == "utf8";
  };
  if (is_utf8()) return;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
    if (std::setlocale(LC_CTYPE, name) && is_utf8()) return;
}

bool stop_requested() { return g_signal != 0; }

int fail(std::string_view message) {
  write_stderr(fmt::format("Error running TUI: {}\n", message));
  return 1;
}

// Loading screens, detection and the state, then the loop.
Result<void> run_session(Terminal& terminal, const Cli& cli, ContextCap cap,
                         std::vector<CatalogModel> catalog, std::optional<TuiApp>& app,
                         std::vector<std::string>& warnings) {
  // Finding the local runtimes (a request to Ollama, the caches, `which`) does
  // not depend on the machine's hardware, so it runs while the probes do.
  std::shared_ptr<TuiProviders> services = make_real_providers();
  std::future<RuntimeStatus> runtimes_found =
      std::async(std::launch::async, [services] { return services->detect_runtimes(); });
  auto measurements_read = std::async(std::launch::async, load_saved_measurements);
  if (auto drawn = draw_loading_screen(terminal, "正在检测系统硬件..."); !drawn) return drawn;
  auto detected = detect_with_memory_option(cli.memory);
  warnings.insert(warnings.end(), detected.warnings.begin(), detected.warnings.end());
  if (stop_requested()) return {};

  if (auto drawn = draw_loading_screen(terminal, "正在加载提供商与模型..."); !drawn) return drawn;
  RuntimeStatus runtimes = runtimes_found.get();
  warnings.insert(warnings.end(), runtimes.warnings.begin(), runtimes.warnings.end());
  const InstalledPlaces places = installed_places(system_host(), runtimes);
  app.emplace(TuiApp::create(std::move(catalog), std::move(detected.value), cap,
                             std::move(runtimes), theme_file_path(), std::move(services)));
  auto saved = measurements_read.get();
  warnings.insert(warnings.end(), saved.warnings.begin(), saved.warnings.end());
  std::vector<Measurement> latest =
      latest_of_machine(saved.value, machine_fingerprint(app->system));
  use_measurements(*app, measured_speeds(latest), calibration_from(latest), cli.calibrated);
  use_exact_memory(*app, ExactMemory{installed_shapes(system_host(), *app->catalog, places)},
                   cli.exact);
  follow_up_runtimes(*app);
  // A warning (an ignored --memory value, a bad OLLAMA_HOST) is shown at once,
  // not only once the screen is gone.
  for (const std::string& w : warnings)
    app->status_message = app->status_message ? *app->status_message + "  " + w : w;
  return run_interface_loop(*app, terminal, stop_requested);
}

// A download that is left behind would leave a partial file; ask it to stop
// and give it a moment to clean up. A pull or a download through `hf` belongs
// to another program and is left to it.
void abandon_transfer(TuiApp& app) {
  if (!app.transfer.task || app.transfer.kind == DownloadKind::Mlx) return;
  app.transfer.task->receiver.cancel(std::chrono::seconds(2));
}

}  // namespace

int run_interface_command(const Cli& cli, ContextCap cap) {
  // The embedded catalog is part of the program; if it is broken, say so
  // before the screen changes. The user file's warnings join the others.
  CatalogLoad loaded = load_program_catalog(false);
  use_utf8_characters();
  SignalGuard signals;
  auto opened = TtyTerminal::open();
  if (!opened) return fail(opened.message());
  std::unique_ptr<TtyTerminal> terminal = std::move(opened).value();

  std::optional<TuiApp> app;
  std::vector<std::string> warnings =
      std::move(loaded.warnings);  // printed once the screen is back
  Result<void> outcome = run_session(*terminal, cli, cap, std::move(loaded.models), app, warnings);
  terminal->restore();
  if (app) abandon_transfer(*app);
  print_warnings(warnings);
  if (!outcome) return fail(outcome.message());
  if (const int sig = g_signal; sig != 0) {
    // End the way the signal would have ended us, now that the screen is back;
    // a quit that was handled leaves no core behind.
    if (sig == SIGQUIT) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return 128 + sig;
  }
  return 0;
}

}  // namespace vantor
