// `download`, `hf-search` and `run`: the commands that talk to the model hub
// and to llama.cpp.
#include <fmt/format.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "display/console.hpp"
#include "hardware/system_profile.hpp"
#include "main/commands.hpp"
#include "models/catalog_checks.hpp"
#include "providers/hub_gguf.hpp"
#include "providers/llamacpp.hpp"
#include "util/system.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

std::string gb(std::uint64_t bytes) {
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / kBytesPerGiB);
}

// Sizes up to 1 GiB in MB (shortest decimal, written out), above in GB with one decimal.
std::string listing_size(std::uint64_t bytes) {
  // The limit itself still counts as MB: 1073741824 bytes print as "1024 MB", and one byte more
  // prints as "1.0 GB".
  if (bytes <= 1073741824ULL)
    return fmt::format("{} MB", plain_number(static_cast<double>(bytes) / kBytesPerMiB));
  return gb(bytes);
}

// A repository id goes into request paths: one that is not owner/name is refused.
std::optional<std::string> checked_repository(const std::string& repo) {
  // The error is printed here, so callers only have to pass the empty result on.
  if (auto valid = validate_repo_id(repo); !valid) {
    write_stderr(fmt::format("Error: {}\n", valid.message()));
    return std::nullopt;
  }
  return repo;
}

// Which repository the download text names; nothing after printing why not.
std::optional<std::string> resolve_repository(const DownloadArgs& args) {
  // A slash means the user named a repository, and it is used as typed once checked. Any other
  // name is looked up in the catalog first, which saves a search on the hub.
  if (contains(args.model, "/")) return checked_repository(args.model);
  if (auto known = known_gguf_repo(program_catalog(), args.model)) return known;
  write_stdout(fmt::format("正在 HuggingFace 搜索匹配 '{}' 的 GGUF 模型...\n", args.model));
  auto found = search_hub_gguf(system_host(), args.model);
  if (!found) {
    write_stderr(fmt::format("Error: {}\n", found.message()));
    return std::nullopt;
  }
  const std::vector<HubModel>& hits = *found;
  if (hits.empty()) {
    write_stderr(fmt::format("未找到与 '{}' 匹配的 GGUF 模型。请尝试其他搜索词。\n", args.model));
    write_stderr("提示: 使用 'vantor hf-search <query>' 浏览可用模型。\n");
    return std::nullopt;
  }
  // With --list the first hit is taken without showing the others, because the command goes on to
  // list that repository's files.
  if (hits.size() == 1 || args.list) return checked_repository(hits.front().id);
  std::string text = fmt::format("\n找到 {} 个仓库:\n", hits.size());
  for (std::size_t i = 0; i < hits.size() && i < 10; ++i)
    text += fmt::format("  {}. {} ({})\n", i + 1, hits[i].id, hits[i].pipeline_tag);
  text += fmt::format("\n使用首个匹配结果: {}\n", hits.front().id);
  write_stdout(text);
  // An id from the hub's answer is checked like a typed one, since it goes into request paths as
  // well.
  return checked_repository(hits.front().id);
}

void print_file_list(const std::string& repo, const std::vector<HubFile>& files) {
  std::string text = fmt::format("\n{} 中的可用 GGUF 文件:\n", repo);
  text += fmt::format("{:<60} {:>10}\n", "文件名", "大小");
  text += std::string(72, '-') + "\n";
  // The widths only pad. A path longer than 60 characters is printed whole and pushes its size to
  // the right.
  for (const auto& f : files) text += fmt::format("{:<60} {:>10}\n", f.path, listing_size(f.size));
  write_stdout(text);
}

// Picks by the requested quantization, else by what fits the memory budget, else the smallest
// file. The list must not be empty; run_download_command returns before this call when it is.
std::optional<HubFile> choose_file(const Cli& cli, const std::string& repo,
                                   const std::vector<HubFile>& files) {
  const DownloadArgs& args = cli.download;
  // An explicit quantization is binding: when no file matches, the choices are printed and the
  // download is given up, with no fallback to the budget.
  if (args.quant) {
    if (auto matching = gguf_file_for_quant(files, *args.quant)) return matching;
    std::string text =
        fmt::format("在 {} 中未找到匹配量化级别 '{}' 的 GGUF 文件。\n", repo, *args.quant);
    text += "\n可用文件:\n";
    for (const auto& f : files) text += fmt::format("  {} ({})\n", f.path, gb(f.size));
    write_stderr(text);
    return std::nullopt;
  }
  double budget = 0;
  if (args.budget) {
    budget = *args.budget;
  } else {
    // The machine is examined only when no budget was given. GPU memory counts first, and
    // available RAM stands in when no GPU total is known.
    SystemProfile profile = detect_machine(cli.memory);
    budget = profile.total_gpu_vram_gb().value_or(profile.available_ram_gb);
  }
  if (auto best = best_gguf_file(files, budget)) {
    write_stdout(fmt::format("在 {} GB 内存预算下，已选择 {} ({})\n", plain_number(budget),
                             best->path, gb(best->size)));
    return best;
  }
  // The dereference relies on the list holding at least one file.
  HubFile smallest = *smallest_gguf_file(files);
  write_stdout(fmt::format("警告: 没有任何量化级别符合 {} GB 容量要求。将下载最小的文件: {} ({})\n",
                           plain_number(budget), smallest.path, gb(smallest.size)));
  return smallest;
}

// How long an interrupted download may take to remove its partial file.
constexpr std::chrono::seconds kCancelWait{5};

// The type the standard allows a signal handler to write. Zero means that no signal has come;
// otherwise it holds the signal's number.
volatile std::sig_atomic_t g_stop_signal = 0;

// Only stores the number, because very little may be done inside a handler. follow_download sees
// it on its next pass and does the actual stopping.
extern "C" void on_stop_signal(int sig) { g_stop_signal = sig; }

// While a download runs, Ctrl-C, SIGTERM and SIGHUP stop it so that it can
// remove its partial file; the command then ends as the signal would have
// ended it. Without this the signal would end the program with the partial
// file left behind.
class StopSignals {
 public:
  StopSignals() {
    // Reset before the handlers are installed; the other way round, a signal arriving in between
    // would be wiped out.
    g_stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Each previous action is saved under the same index as its signal, so that the destructor can
    // put it back.
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &old_[i]);
  }
  // Restoring in the destructor covers each way out of the download command, early returns
  // included.
  ~StopSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  }
  // A copy would restore the old handlers a second time, and the first time while the download may
  // still be running.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> old_{};
};

// How the following ended.
enum class Followed { Done, Failed, Stopped };

// Follows the transfer until it ends, printing its progress.
Followed follow_download(TransferReceiver& rx) {
  // How often a signal is looked for while no event comes.
  constexpr std::chrono::milliseconds kLook{100};
  for (;;) {
    // Looked at before each wait, so a steady stream of events cannot hold off a stop. When
    // nothing arrives, the wait ends after kLook and the check comes round again.
    if (g_stop_signal != 0) {
      rx.cancel(kCancelWait);
      write_stderr("\n\n✗ Download interrupted\n");
      return Followed::Stopped;
    }
    TransferEvent event;
    const auto status = rx.recv_for(event, kLook);
    if (status == TransferReceiver::Status::Empty) continue;
    // The channel closed without a final event, so it is unknown whether the file is complete;
    // this is reported as a failure below.
    if (status == TransferReceiver::Status::Closed) break;
    if (auto* p = std::get_if<TransferProgress>(&event)) {
      // With a percentage the line returns to its start and erases itself, so 40.0 and "pulling"
      // keep rewriting "  40.0% - pulling" in place. Without one, each status gets a line of its
      // own.
      std::string line = p->percent ? fmt::format("\r\x1b[K  {:.1f}% - {}", *p->percent, p->status)
                                    : fmt::format("  {}\n", p->status);
      if (try_write_stdout(line)) continue;
      // Nobody reads our progress any more: stop the transfer without leaving half a file.
      rx.cancel(kCancelWait);
      // This call must not return: the event is still a progress event, and std::get for the error
      // type below would throw on it.
      stdout_failed();
    }
    if (std::holds_alternative<TransferDone>(event)) return Followed::Done;
    // The worker's message may already say that the download failed.
    std::string_view message = std::get<TransferError>(event).message;
    // The prefix is removed so that it is not printed twice: "Download failed: disk full" and
    // "disk full" give the same line.
    constexpr std::string_view kSaid = "Download failed: ";
    if (message.starts_with(kSaid)) message.remove_prefix(kSaid.size());
    write_stderr(fmt::format("\n\n✗ Download failed: {}\n", message));
    return Followed::Failed;
  }
  write_stderr("\n\n✗ Download channel closed unexpectedly\n");
  return Followed::Failed;
}

}  // namespace

// Settles the repository, lists its files, chooses one and follows its transfer. Each step that
// fails ends the command with 1, and --list ends it with 0 before a file is chosen.
int run_download_command(const Cli& cli) {
  const DownloadArgs& args = cli.download;
  LlamaCppProvider provider = LlamaCppProvider::create(system_host());
  auto repo = resolve_repository(args);
  // The reason has already been printed by resolve_repository; choose_file does the same further
  // down.
  if (!repo) return 1;

  write_stdout(fmt::format("正在获取 {} 中的可用文件...\n", *repo));
  auto listed = list_repo_gguf_files(system_host(), *repo);
  if (!listed) {
    write_stderr(fmt::format("Error: {}\n", listed.message()));
    return 1;
  }
  const std::vector<HubFile>& files = *listed;
  if (files.empty()) {
    write_stderr(fmt::format("仓库 '{}' 中未找到 GGUF 文件。\n", *repo));
    write_stderr("请确保这是一个 HuggingFace 上的有效 GGUF 仓库。\n");
    return 1;
  }
  if (args.list) {
    print_file_list(*repo, files);
    return 0;
  }
  auto file = choose_file(cli, *repo, files);
  if (!file) return 1;

  write_stdout(
      fmt::format("\n正在下载 {} ({}) 至 {}\n", file->path, gb(file->size), provider.models_dir));
  // Installed before the transfer starts, so there is no moment in which a signal could end the
  // program and leave a partial file. The requests above still stop at once on Ctrl-C.
  StopSignals signals;
  auto started = start_gguf_download(system_host(), provider.models_dir, *repo, file->path);
  if (!started) {
    write_stderr(fmt::format("Failed to start download: {}\n", started.message()));
    return 1;
  }
  const Followed followed = follow_download(started->receiver);
  if (followed == Followed::Stopped) {
    const int sig = g_stop_signal;
    // The default action is restored and the signal raised again, so that the calling shell sees a
    // program ended by that signal and not an ordinary exit.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    // Reached only if the raised signal did not end the process, for example because it is
    // blocked. The value follows the shell's convention: SIGINT, 2, gives 130.
    return 128 + sig;
  }
  if (followed == Followed::Failed) return 1;

  std::string saved = (std::filesystem::path(provider.models_dir) / file->path).string();
  std::string text = "\n\n✓ 下载完成!\n";
  text += fmt::format("  已保存至: {}\n", saved);
  // The closing hint depends on whether llama-cli was found: install steps, or commands ready to
  // use. Paths and names go through shell_word because they are meant to be pasted into a shell.
  if (!provider.llama_cli) {
    text += "\n  请安装 llama.cpp 来运行此模型:\n";
    text += "    brew install llama.cpp\n";
    text += "    # or build from source:\n";
    text += "    git clone https://github.com/ggml-org/llama.cpp && cd llama.cpp\n";
    text += "    cmake -B build && cmake --build build --config Release\n";
    text += fmt::format("\n  Then run: llama-cli -m {} -cnv\n", shell_word(saved));
  } else {
    std::string name = file->path;
    // Five is the length of ".gguf": "model-Q4.gguf" is offered as "model-Q4", which
    // model_file_for can find again by part of the name.
    if (name.ends_with(".gguf")) name.resize(name.size() - 5);
    text += fmt::format("\n  使用以下命令运行: vantor run {}\n", shell_word(name));
    text += fmt::format("  或直接运行: llama-cli -m {} -cnv\n", shell_word(saved));
  }
  write_stdout(text);
  return 0;
}

int run_hf_search_command(const Cli& cli) {
  const HfSearchArgs& args = cli.hf_search;
  write_stdout(fmt::format("正在 HuggingFace 搜索匹配 '{}' 的 GGUF 模型...\n\n", args.query));
  auto found = search_hub_gguf(system_host(), args.query);
  if (!found) {
    write_stderr(fmt::format("Error: {}\n", found.message()));
    return 1;
  }
  const std::vector<HubModel>& hits = *found;
  // An empty result is an answer here, so it goes to standard output with status 0; for download
  // the same result is an error.
  if (hits.empty()) {
    write_stdout("未找到 GGUF 模型。请尝试其他搜索词。\n");
    return 0;
  }
  std::string text = fmt::format("{:<50} {}\n", "仓库", "类型");
  text += std::string(65, '-') + "\n";
  // The limit only shortens what is printed; the search itself is not told about it.
  for (std::size_t i = 0; i < hits.size() && i < args.limit; ++i)
    text += fmt::format("{:<50} {}\n", hits[i].id, hits[i].pipeline_tag);
  text += "\n下载命令: vantor download <repository>\n";
  text += "列出文件: vantor download <repository> --list\n";
  write_stdout(text);
  return 0;
}

namespace {

// Ends with a newline, so the messages that append it add none.
constexpr const char* kInstallHint =
    "Install llama.cpp: brew install llama.cpp\n"
    "Or build from source: https://github.com/ggml-org/llama.cpp\n";

std::string utf8_or_replaced(const std::string& s) {
  if (is_valid_utf8(s)) return s;
  std::string out;
  // Once the name is invalid anywhere, each byte above 127 becomes a replacement character,
  // including those of well-formed characters. The result is for display only and cannot be used
  // to open the file.
  for (unsigned char c : s) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\xEF\xBF\xBD";
  return out;
}

// The child's status as ours: its exit code, or 1 when it did not exit normally.
int exit_code_of(const ProgramResult& r) {
  if (r.exit_status == 0) return 0;
  return r.exit_status > 0 ? r.exit_status : 1;
}

// The file `run` means: an existing path, else the first cached file whose name contains the text.
std::optional<std::string> model_file_for(const LlamaCppProvider& provider,
                                          const std::string& model) {
  // The first test looks at the link itself, so a dangling symbolic link still counts as the path
  // the user meant and does not lead to a cache search. The error-code forms keep an unreadable
  // path from throwing.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(model, ec)) ||
      std::filesystem::exists(model, ec))
    return model;
  return find_cached_gguf(system_host(), provider, model);
}

// Runs the program and waits for it to end. A program that could not be started gives 1, with the
// reason printed under the short name; otherwise its own status decides.
int launch(const std::string& program, const std::vector<std::string>& args, const char* name) {
  ProgramResult r = run_program_inheriting(program, args);
  if (!r.started) {
    write_stderr(fmt::format("Failed to run {}: {}\n", name, r.start_error));
    return 1;
  }
  return exit_code_of(r);
}

}  // namespace

// The model is looked up before the llama.cpp program, so a missing model is reported first even
// when neither is there.
int run_run_command(const Cli& cli) {
  const RunArgs& a = cli.run;
  LlamaCppProvider provider = LlamaCppProvider::create(system_host());
  std::optional<std::string> path = model_file_for(provider, a.model);
  if (!path) {
    std::string msg = fmt::format("找不到模型 '{}'。\n", a.model);
    msg += fmt::format("\n{} 中的可用模型:\n", provider.models_dir);
    // File names are bytes and need not be valid UTF-8, so they are made printable before they go
    // into the message.
    for (const auto& file : list_downloaded_gguf(system_host(), provider.models_dir))
      msg +=
          fmt::format("  {}\n", utf8_or_replaced(std::filesystem::path(file).filename().string()));
    msg += "\n请先使用 'vantor download <model>' 下载模型。\n";
    write_stderr(msg);
    return 1;
  }
  if (!is_valid_utf8(*path)) path->clear();

  // Server and chat use different programs, and only the one asked for has to be installed. It is
  // checked before the starting line is printed, so that line is not followed by a not-found
  // message.
  if (a.server) {
    if (!provider.llama_server) {
      write_stderr(fmt::format("llama-server not found in PATH.\n{}", kInstallHint));
      return 1;
    }
    write_stdout(fmt::format("Starting llama-server on port {} with {}...\n", a.port, *path));
    return launch(*provider.llama_server, llama_server_args(*path, a.port, a.ngl, a.ctx_size),
                  "llama-server");
  }
  if (!provider.llama_cli) {
    write_stderr(fmt::format("llama-cli not found in PATH.\n{}", kInstallHint));
    return 1;
  }
  write_stdout(fmt::format("Running {} with llama-cli...\n\n", *path));
  // The status of llama-cli becomes the status of this command, so scripts can test it directly.
  return launch(*provider.llama_cli, llama_cli_args(*path, a.ngl, a.ctx_size), "llama-cli");
}

}  // namespace vantor
