// The interactive interface as a person uses it: the built vantor runs in a
// real terminal (a detached tmux session of a fixed size), keys are typed with
// send-keys and the screen is read back with capture-pane. The machine is a
// workstation of fake vendor tools; Ollama is a fake server on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "e2e_support.hpp"
#include "fake_http_server.hpp"

namespace {

namespace fs = std::filesystem;
using vantor::testkit::FakeHttpServer;
using vantor::testkit::FakeRequest;
using vantor::testkit::FakeResponse;
using Clock = std::chrono::steady_clock;

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One vantor in one tmux server of its own.
class TmuxVantor {
 public:
  // `env`: the variables vantor gets (nothing else is inherited).
  TmuxVantor(const e2e::TempDir& dir, int width, int height,
             const std::map<std::string, std::string>& env,
             const std::vector<std::string>& args = {})
      : socket_(dir.path + "/tmux.sock"), status_path_(dir.path + "/status") {
    const std::string conf = dir.path + "/tmux.conf";
    std::ofstream(conf) << "set -g remain-on-exit on\nset -g default-terminal tmux-256color\n"
                           "set -g status off\n";
    std::string run = "env -i";
    for (const auto& [k, v] : env) run += " " + shell_quote(k + "=" + v);
    run += " " + shell_quote(VANTOR_BINARY);
    for (const auto& a : args) run += " " + shell_quote(a);
    // The shell stays after vantor, so the pane (and tmux's view of the
    // terminal modes vantor left behind) lives on, and says how it ended.
    const std::string command = run + "; s=$?; echo $s > " + shell_quote(status_path_) +
                                "; echo \"vantor exited with $s\"; exec sleep 600";
    auto r = tmux({"-f", conf, "new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
                   std::to_string(height), command});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  ~TmuxVantor() { tmux({"kill-server"}); }

  e2e::RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_});
    return e2e::run_program("tmux", args);
  }
  std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
  // The screen with its colours as escape sequences, as tmux keeps them.
  std::string styled_screen() { return tmux({"capture-pane", "-e", "-p", "-t", "t"}).out; }
  std::string format(const std::string& f) {
    std::string out = tmux({"display-message", "-p", "-t", "t", f}).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Sends the keys as typed. After Escape it pauses as a person would: Esc
  // and a key within the escape delay are that key with Alt held. The pause
  // starts once vantor has read the Esc, so a busy machine that keeps it from
  // reading cannot join the two.
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    for (const std::string& key : keys) {
      args.push_back(key);
      if (key != "Escape") continue;
      tmux(args);
      args.resize(3);
      wait_input_read();
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    if (args.size() > 3) tmux(args);
  }
  // Waits until the terminal holds no typed byte that vantor has not read.
  void wait_input_read(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const std::string tty = format("#{pane_tty}");
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    const auto end = Clock::now() + limit;
    int waiting = 0;
    while (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::close(fd);
  }
  void type(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }

  // Polls the screen until `ok` holds on a screen that holds still: tmux may
  // show a frame half drawn, and what the test reads next must be on it. The
  // last screen is kept for messages.
  bool wait_for(const std::function<bool(const std::string&)>& ok,
                std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = Clock::now() + limit;
    do {
      last = screen();
      if (ok(last) && screen() == last) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (Clock::now() < end);
    return false;
  }
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; }, limit);
  }
  // vantor's exit status (128 + n after signal n), once the shell has noted it.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    do {
      std::ifstream in(status_path_);
      int status = -1;
      if (in >> status) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (Clock::now() < end);
    return std::nullopt;
  }
  bool running() { return !fs::exists(status_path_); }

  // Presses `key` one at a time, each once vantor has read the one before,
  // until `text` is on a screen that holds still (at most `presses` times).
  bool scroll_to(const std::string& key, const std::string& text, int presses = 120) {
    for (int i = 0; i < presses; ++i) {
      if (wait_for([](const std::string&) { return true; }) && last.find(text) != std::string::npos)
        return true;
      keys({key});
      wait_input_read();
    }
    return wait_for_text(text);
  }

  // Whether the terminal is back as vantor found it: the normal screen, the
  // cursor shown, mouse reporting off.
  bool terminal_restored() {
    return format("#{alternate_on} #{cursor_flag} #{mouse_any_flag}") == "0 1 0";
  }

  // vantor's process: the shell's child.
  int vantor_pid() {
    const std::string shell = format("#{pane_pid}");
    std::ifstream in("/proc/" + shell + "/task/" + shell + "/children");
    int pid = -1;
    in >> pid;
    return pid;
  }

  std::string last;

 private:
  std::string socket_;
  std::string status_path_;
};

// The line of the table that carries the highlight symbol.
std::string highlighted_line(const std::string& screen) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);)
    if (line.find("▶") != std::string::npos) return line;
  return "";
}

// Its position on the screen (the install marks on it change as checks finish).
int highlighted_row(const std::string& screen) {
  std::istringstream in(screen);
  int row = 0;
  for (std::string line; std::getline(in, line); ++row)
    if (line.find("▶") != std::string::npos) return row;
  return -1;
}

// The model name on a table line: the word after the marker and the install mark.
std::string model_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  for (std::size_t i = 0; i + 2 < words.size(); ++i)
    if (words[i].rfind("●", 0) == 0) return words[i + 2];
  return "";
}

// The search and indicator boxes' line.
std::string filter_line(const std::string& screen) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);)
    if (line.find("搜索") != std::string::npos && line.find("┌") == std::string::npos) return line;
  return "";
}

// "模型 (shown/total)" from the table's title.
std::pair<int, int> shown_and_total(const std::string& screen) {
  std::smatch m;
  static const std::regex title("模型 \\((\\d+)/(\\d+)\\)");
  if (!std::regex_search(screen, m, title)) return {-1, -1};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

// A fake Ollama: nothing installed until a pull of gemma2:27b has streamed
// its progress slowly enough to be watched.
class FakeOllama {
 public:
  FakeOllama()
      : server_([this](const FakeRequest& r) {
          if (r.target == "/api/tags") {
            std::lock_guard lock(mutex_);
            return FakeResponse::json(
                200, pulled_ ? R"({"models":[{"name":"gemma2:27b"}]})" : R"({"models":[]})");
          }
          if (r.target == "/api/pull") {
            FakeResponse response;
            response.headers = {{"Content-Type", "application/x-ndjson"}};
            response.content_length = false;
            response.chunk_delay = std::chrono::milliseconds(400);
            for (int done = 0; done <= 100; done += 25)
              response.chunks.push_back(R"({"status":"pulling layer","total":1000,"completed":)" +
                                        std::to_string(done * 10) + "}\n");
            response.chunks.push_back("{\"status\":\"success\"}\n");
            std::lock_guard lock(mutex_);
            pulled_ = true;  // what the refresh after Done reads
            return response;
          }
          return FakeResponse::json(404, R"({"error":"not found"})");
        }) {}
  std::string host() const { return server_.url(); }

 private:
  std::mutex mutex_;
  bool pulled_ = false;
  FakeHttpServer server_;
};

class TuiEndToEnd : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  std::string home = dir.path + "/home";
  FakeOllama ollama;

  void SetUp() override { fs::create_directories(home); }

  std::map<std::string, std::string> env() const {
    return {
        {"HOME", home},
        {"PATH", e2e::fixtures_dir() + "/hardware/workstation:/usr/bin:/bin"},
        {"TERM", "tmux-256color"},
        {"LANG", "C.UTF-8"},
        {"OLLAMA_HOST", ollama.host()},
        {"HF_HOME", dir.path + "/hf"},
        {"HF_ENDPOINT", "http://127.0.0.1:9"},  // no hub: nothing leaves this machine
        {"VANTOR_MODELS_DIR", dir.path + "/models"},
    };
  }
  std::string theme_file() const { return home + "/.config/vantor/theme"; }
};

TEST_F(TuiEndToEnd, TableMovesFiltersAndQuitsCleanly) {
  TmuxVantor tui(dir, 160, 45, env());
  ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
  EXPECT_NE(tui.last.find("CPU:"), std::string::npos) << tui.last;
  EXPECT_NE(tui.last.find("RTX 4090"), std::string::npos) << tui.last;
  EXPECT_EQ(tui.format("#{alternate_on}"), "1");
  const auto [shown, total] = shown_and_total(tui.last);
  ASSERT_GT(total, 100);
  EXPECT_EQ(shown, total);

  const int top = highlighted_row(tui.last);
  ASSERT_GT(top, 0);
  auto at_row = [&](int row) {
    return tui.wait_for([&](const std::string& s) { return highlighted_row(s) == row; });
  };
  tui.keys({"j", "j"});
  ASSERT_TRUE(at_row(top + 2)) << tui.last;
  tui.keys({"k"});
  ASSERT_TRUE(at_row(top + 1)) << tui.last;
  const std::string second_model = model_of(highlighted_line(tui.screen()));
  ASSERT_FALSE(second_model.empty());
  tui.keys({"G"});  // the last row: the table has scrolled to it
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) {
    return highlighted_row(s) > top + 2 && s.find(second_model) == std::string::npos;
  })) << tui.last;
  tui.keys({"g"});
  ASSERT_TRUE(at_row(top)) << tui.last;

  // Search narrows the table; Esc leaves the search box and keeps the filter.
  tui.keys({"/"});
  tui.type("gemma-2-27b-it");
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) { return shown_and_total(s).first == 1; }))
      << tui.last;
  tui.keys({"Escape"});
  tui.keys({"j"});  // moves (nothing below), is not typed into the search
  // Keys are handled in order: once the help that "?" opens is up, "j" has been.
  tui.keys({"?"});
  ASSERT_TRUE(tui.wait_for_text("  按键 (")) << tui.last;
  tui.keys({"q"});
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) { return shown_and_total(s).first == 1; }))
      << tui.last;
  EXPECT_EQ(tui.last.find("gemma-2-27b-itj"), std::string::npos) << tui.last;

  tui.keys({"q"});
  ASSERT_EQ(tui.wait_exit(), 0);
  EXPECT_TRUE(tui.terminal_restored())
      << tui.format("#{alternate_on} #{cursor_flag} #{mouse_any_flag}");
}

TEST_F(TuiEndToEnd, FilterKeysPopupsAndViews) {
  TmuxVantor tui(dir, 160, 45, env());
  ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
  const int total = shown_and_total(tui.last).second;

  // f steps the fit filter, s the sort, a the availability filter; each shows in its box.
  tui.keys({"f"});
  ASSERT_TRUE(tui.wait_for_text("完美")) << tui.last;
  tui.keys({"f", "f", "f", "f", "f"});  // round to All again
  tui.keys({"s"});
  ASSERT_TRUE(tui.wait_for([](const std::string& s) {
    return filter_line(s).find("tok/s") != std::string::npos;
  })) << tui.last;
  tui.keys({"a"});
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) {
    return shown_and_total(s).first > 0 && shown_and_total(s).first < total;
  })) << tui.last;
  tui.keys({"a", "a"});
  ASSERT_TRUE(
      tui.wait_for([&](const std::string& s) { return shown_and_total(s).first == total; }));

  // P opens the provider popup; Space unchecks the first provider; Esc closes it.
  tui.keys({"P"});
  ASSERT_TRUE(tui.wait_for_text("[x]")) << tui.last;
  tui.keys({"Space"});
  ASSERT_TRUE(tui.wait_for_text("[ ]")) << tui.last;
  tui.keys({"Escape"});
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) {
    return s.find("[ ]") == std::string::npos && shown_and_total(s).first < total;
  })) << tui.last;

  // Enter opens the detail view of the highlighted model and closes it again.
  // Waited for by the detail view's own panel: the table's header also says 上下文, and a
  // frame taken before the first Enter would look unchanged after both.
  tui.keys({"Enter"});
  ASSERT_TRUE(tui.wait_for_text("── 备注 ──")) << tui.last;
  tui.keys({"Enter"});
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) {
    return s.find("── 备注 ──") == std::string::npos && shown_and_total(s).first > 0;
  })) << tui.last;

  // m marks, j moves, c compares the two.
  tui.keys({"m", "j", "c"});
  ASSERT_TRUE(tui.wait_for_text("对比")) << tui.last;
  tui.keys({"Escape"});

  // p opens the plan view; typed digits change the context; Esc closes it.
  tui.keys({"p"});
  ASSERT_TRUE(tui.wait_for_text("上下文")) << tui.last;
  ASSERT_TRUE(tui.wait_for_text("目标 TPS")) << tui.last;
  tui.keys({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
  tui.type("2048");
  ASSERT_TRUE(tui.wait_for_text("2048")) << tui.last;
  tui.keys({"Escape"});
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) {
    return s.find("目标 TPS") == std::string::npos;
  })) << tui.last;

  tui.keys({"q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

// A person's own catalog: its model is in the table and the detail view, and
// the warning about a faulty entry is on the status bar.
TEST_F(TuiEndToEnd, ModelsOfTheUserCatalogAreListed) {
  fs::create_directories(home + "/.config/vantor");
  std::ofstream(home + "/.config/vantor/models.json")
      << R"([{"name":"acme/Widget-7B","provider":"Acme","parameter_count":"7.0B",)"
         R"("parameters_raw":7000000000,"min_ram_gb":3.9,"recommended_ram_gb":6.5,)"
         R"("min_vram_gb":3.6,"quantization":"Q4_K_M","context_length":32768,)"
         R"("use_case":"Instruction following, chat","num_layers":32,"num_kv_heads":8,)"
         R"("head_dim":128},{"name":"acme/Broken"}])";
  TmuxVantor tui(dir, 200, 45, env());
  // Waited for: the status bar is drawn after the table, so a frame caught
  // while it is drawn shows the title without the warning.
  ASSERT_TRUE(tui.wait_for_text("entry 1 (\"acme/Broken\")")) << tui.last;
  tui.keys({"/"});
  tui.type("widget");
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) { return shown_and_total(s).first == 1; }))
      << tui.last;
  EXPECT_NE(tui.last.find("Widget-7B"), std::string::npos) << tui.last;
  tui.keys({"Enter", "Enter"});
  ASSERT_TRUE(tui.wait_for_text("KV Cache:")) << tui.last;
  EXPECT_NE(tui.last.find("4.0 GB"), std::string::npos) << tui.last;
  tui.keys({"q", "q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

TEST_F(TuiEndToEnd, ThemeIsSavedAndUsedByTheNextStart) {
  {
    TmuxVantor tui(dir, 160, 40, env());
    ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
    tui.keys({"t"});
    ASSERT_TRUE(tui.wait_for_text("Dracula")) << tui.last;
    tui.keys({"q"});
    ASSERT_EQ(tui.wait_exit(), 0);
  }
  std::ifstream in(theme_file());
  std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(saved, "Dracula");
  e2e::TempDir second;
  TmuxVantor again(second, 160, 40, env());
  ASSERT_TRUE(again.wait_for_text("模型 (")) << again.last;
  EXPECT_NE(again.last.find("Dracula"), std::string::npos) << again.last;
  again.keys({"q"});
  EXPECT_EQ(again.wait_exit(), 0);
}

TEST_F(TuiEndToEnd, ColortermTruecolorGivesDirectColour) {
  fs::create_directories(fs::path(theme_file()).parent_path());
  std::ofstream(theme_file()) << "Dracula";
  for (bool truecolor : {true, false}) {
    e2e::TempDir d;
    auto vars = env();
    vars["TERM"] = "xterm-256color";  // its description has 256 colours, no direct colour
    if (truecolor) vars["COLORTERM"] = "truecolor";
    TmuxVantor tui(d, 120, 30, vars);
    ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
    const std::string styled = tui.styled_screen();
    // Dracula's foreground #f8f8f2, as it is or as the nearest palette entry.
    EXPECT_EQ(styled.find("38;2;248;248;242") != std::string::npos, truecolor) << truecolor;
    EXPECT_EQ(styled.find("38;5;255") != std::string::npos, !truecolor) << truecolor;
    tui.keys({"q"});
    EXPECT_EQ(tui.wait_exit(), 0);
  }
}

TEST_F(TuiEndToEnd, AFifoAtTheThemePathIsNotWaitedFor) {
  fs::create_directories(fs::path(theme_file()).parent_path());
  ASSERT_EQ(::mkfifo(theme_file().c_str(), 0600), 0);
  TmuxVantor tui(dir, 120, 30, env());
  ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
  EXPECT_NE(tui.last.find(" 默认 "), std::string::npos) << tui.last;
  tui.keys({"q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

TEST_F(TuiEndToEnd, PullThroughOllamaShowsProgressAndTheInstalledMark) {
  TmuxVantor tui(dir, 200, 40, env());
  ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
  tui.keys({"/"});
  tui.type("gemma-2-27b-it");
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) { return shown_and_total(s).first == 1; }));
  tui.keys({"Escape", "d"});
  ASSERT_TRUE(tui.wait_for_text("Choose download runtime and press Enter")) << tui.last;
  EXPECT_NE(tui.last.find("Ollama"), std::string::npos);
  tui.keys({"Enter"});
  ASSERT_TRUE(tui.wait_for_text("Pulling gemma2:27b...")) << tui.last;
  ASSERT_TRUE(tui.wait_for_text("25%")) << tui.last;
  ASSERT_TRUE(tui.wait_for_text("75%")) << tui.last;
  ASSERT_TRUE(tui.wait_for_text("Download complete via Ollama!")) << tui.last;
  // The installed models are read again in the background; the mark follows.
  EXPECT_TRUE(tui.wait_for([](const std::string& s) {
    return highlighted_line(s).find("✓") != std::string::npos;
  })) << tui.last;
  tui.keys({"q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

TEST_F(TuiEndToEnd, RedrawsAtTheNewSizeAfterAResize) {
  TmuxVantor tui(dir, 160, 45, env());
  ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
  tui.tmux({"resize-window", "-t", "t", "-x", "100", "-y", "30"});
  ASSERT_TRUE(tui.wait_for([](const std::string& s) {
    std::istringstream in(s);
    std::string first;
    std::getline(in, first);
    int lines = 1;
    for (std::string l; std::getline(in, l);) ++lines;
    // The top border now ends at column 100.
    return lines == 30 && first.rfind("┐") != std::string::npos &&
           first.find("┐") == first.rfind("┐");
  })) << tui.last;
  tui.keys({"q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

TEST_F(TuiEndToEnd, TinyTerminalAndUnknownTerminalTypes) {
  {
    TmuxVantor tui(dir, 10, 5, env());
    // Something is drawn and holds still, and nothing crashed.
    ASSERT_TRUE(tui.wait_for([](const std::string& s) {
      return s.find_first_not_of(" \n") != std::string::npos;
    })) << tui.last;
    EXPECT_TRUE(tui.running());
    tui.keys({"j", "Enter", "p", "Escape", "q"});
    EXPECT_EQ(tui.wait_exit(), 0);
  }
  const std::pair<std::optional<std::string>, const char*> terms[] = {
      {"no-such-terminal", "Error running TUI: unknown terminal type 'no-such-terminal'"},
      {std::nullopt, "Error running TUI: TERM is not set"},
      // Known, but without cursor addressing: the screen would be garbage.
      {"dumb", "Error running TUI: terminal type 'dumb' cannot place the cursor"},
  };
  for (const auto& [term, message] : terms) {
    e2e::TempDir d;
    auto vars = env();
    if (term)
      vars["TERM"] = *term;
    else
      vars.erase("TERM");
    TmuxVantor tui(d, 100, 30, vars);
    ASSERT_EQ(tui.wait_exit(), 1) << message;
    EXPECT_TRUE(tui.wait_for_text(message)) << tui.last;
    EXPECT_TRUE(tui.terminal_restored());
  }
}

TEST_F(TuiEndToEnd, TerminationMidTransferRestoresTheTerminal) {
  TmuxVantor tui(dir, 200, 40, env());
  ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
  tui.keys({"/"});
  tui.type("gemma-2-27b-it");
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) { return shown_and_total(s).first == 1; }));
  tui.keys({"Escape", "d", "Enter"});
  ASSERT_TRUE(tui.wait_for_text("Pulling gemma2:27b...")) << tui.last;
  const int pid = tui.vantor_pid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  // It ends as the signal would have ended it, after putting the terminal back.
  EXPECT_EQ(tui.wait_exit(std::chrono::seconds(5)), 128 + SIGTERM);
  EXPECT_TRUE(tui.terminal_restored());
}

// The header line of the table.
std::string header_line(const std::string& screen) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);)
    if (line.find("模型") != std::string::npos && line.find("评分") != std::string::npos)
      return line;
  return "";
}

// tmux sends Home and End as ESC [ 1 ~ and ESC [ 4 ~ and Alt+letter as ESC and
// the letter, whatever TERM says; xterm-256color's description knows neither.
TEST_F(TuiEndToEnd, HomeEndAndAltKeysUnderXtermKeepTheStateAndRunning) {
  auto vars = env();
  vars["TERM"] = "xterm-256color";
  TmuxVantor tui(dir, 120, 40, vars);
  ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
  const int top = highlighted_row(tui.last);
  tui.keys({"f", "m"});  // a filter and a mark: state a stray Esc would throw away
  ASSERT_TRUE(tui.wait_for_text("可运行")) << tui.last;
  ASSERT_TRUE(tui.wait_for_text("Marked '")) << tui.last;
  const std::string first = model_of(highlighted_line(tui.last));

  tui.keys({"End"});
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) {
    return highlighted_row(s) > top && model_of(highlighted_line(s)) != first;
  })) << tui.last;
  tui.keys({"Home"});
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) { return highlighted_row(s) == top; }))
      << tui.last;
  tui.keys({"M-j"});  // Alt with a key is the plain key
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) { return highlighted_row(s) == top + 1; }))
      << tui.last;
  tui.keys({"M-b", "M-z", "F5", "IC"});  // keys that do nothing here stay nothing
  tui.keys({"/"});
  tui.keys({"M-b"});  // in the search box: a "b", and the box stays open
  ASSERT_TRUE(tui.wait_for_text("│b     ")) << tui.last;
  tui.type("c");  // typed after it: the box was still open
  ASSERT_TRUE(tui.wait_for_text("│bc     ")) << tui.last;
  EXPECT_TRUE(tui.running());
  const std::string now = tui.last;
  EXPECT_NE(now.find(" 搜索 "), std::string::npos) << now;
  EXPECT_NE(now.find("可运行"), std::string::npos) << "the fit filter is kept";
  tui.keys({"Escape", "q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

// A megabyte of Escs pasted at once (it once overflowed the key decoder's
// stack): the interface keeps running with its state, and the key typed
// after the flood works. Not one Esc press comes of it, or the first would
// have quit.
TEST_F(TuiEndToEnd, AFloodOfEscsLeavesTheInterfaceRunning) {
  TmuxVantor tui(dir, 120, 40, env());
  ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
  const int top = highlighted_row(tui.last);
  tui.keys({"f"});
  ASSERT_TRUE(tui.wait_for_text("完美")) << tui.last;

  const std::string flood = dir.path + "/flood";
  std::ofstream(flood, std::ios::binary) << std::string(1 << 20, '\x1b');
  ASSERT_EQ(tui.tmux({"load-buffer", "-b", "flood", flood}).status, 0);
  ASSERT_EQ(tui.tmux({"paste-buffer", "-b", "flood", "-d", "-t", "t"}).status, 0);
  tui.keys({"j"});  // after the flood in the terminal's input
  tui.wait_for(
      [&](const std::string& s) { return highlighted_row(s) == top + 1 || !tui.running(); },
      std::chrono::seconds(60));
  ASSERT_TRUE(tui.running()) << tui.last;
  ASSERT_EQ(highlighted_row(tui.last), top + 1) << tui.last;
  EXPECT_NE(tui.last.find("完美"), std::string::npos) << "the fit filter is kept";
  tui.keys({"q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

TEST_F(TuiEndToEnd, CommonSizesShowTheDecidingColumnsAndTheDetailScrolls) {
  for (auto [w, h] : {std::pair{80, 24}, std::pair{100, 30}, std::pair{120, 40}}) {
    e2e::TempDir d;
    TmuxVantor tui(d, w, h, env());
    ASSERT_TRUE(tui.wait_for_text("模型 (")) << tui.last;
    const std::string header = header_line(tui.last);
    for (const char* label : {"模型", "评分", "tok/s*", "模式", "显存 %", "匹配"})
      EXPECT_NE(header.find(label), std::string::npos) << w << "x" << h << ": " << label;
    if (w == 80) {
      // The detail view is taller than the screen; Shift+J reaches its memory section.
      tui.keys({"Enter"});
      ASSERT_TRUE(tui.wait_for_text("模型:")) << tui.last;
      EXPECT_EQ(tui.last.find("Mem Usage:"), std::string::npos) << tui.last;
      EXPECT_TRUE(tui.scroll_to("J", "Mem Usage:")) << tui.last;
      EXPECT_NE(tui.last.find("-- 内存信息 --"), std::string::npos) << tui.last;
    }
    tui.keys({"q", "q"});
    EXPECT_EQ(tui.wait_exit(), 0);
  }
}

TEST_F(TuiEndToEnd, AStartWarningShowsInTheStatusBar) {
  TmuxVantor tui(dir, 200, 40, env(), {"--memory", "abc"});
  ASSERT_TRUE(tui.wait_for_text("Warning: could not parse --memory value 'abc'")) << tui.last;
  tui.keys({"q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

// A stand-in Ollama and model hub that answer only after seconds: keys are
// answered meanwhile, and the status bar says what is pending.
class SlowServices : public TuiEndToEnd {
 protected:
  static constexpr std::chrono::seconds kDelay{4};
  FakeHttpServer slow_ollama{[this](const FakeRequest& r) {
    if (r.target == "/api/tags" && tags_asked_++ > 0) std::this_thread::sleep_for(kDelay);
    return FakeResponse::json(200, R"({"models":[]})");
  }};
  FakeHttpServer slow_hub{[](const FakeRequest&) {
    std::this_thread::sleep_for(kDelay);
    return FakeResponse::json(404, R"({"error":"not found"})");
  }};
  std::atomic<int> tags_asked_{0};
  std::string bin = dir.path + "/bin";

  std::map<std::string, std::string> slow_env() {
    // A llama.cpp program, so that the hub is asked for models without a GGUF source.
    fs::create_directories(bin);
    std::ofstream(bin + "/llama-cli") << "#!/bin/sh\nexit 0\n";
    fs::permissions(bin + "/llama-cli", fs::perms::owner_all);
    auto vars = env();
    vars["PATH"] = bin + ":" + vars["PATH"];
    vars["OLLAMA_HOST"] = slow_ollama.url();
    vars["HF_ENDPOINT"] = slow_hub.url();
    return vars;
  }
};

TEST_F(SlowServices, KeysAreAnsweredWhileLookupsAndRefreshesWait) {
  TmuxVantor tui(dir, 160, 40, slow_env());
  ASSERT_TRUE(tui.wait_for_text("模型 (", std::chrono::seconds(20))) << tui.last;
  // A model the catalog names no GGUF source for: "d" waits for the hub (three
  // repositories, each given up after the client's time limit), in the background.
  tui.keys({"/"});
  tui.type("opt-6.7b");
  ASSERT_TRUE(tui.wait_for([&](const std::string& s) { return shown_and_total(s).first == 1; }));
  tui.keys({"Escape"});
  tui.keys({"d"});
  ASSERT_TRUE(tui.wait_for_text("Looking up download options for facebook/opt-6.7b..."))
      << tui.last;
  tui.keys({"d"});
  ASSERT_TRUE(tui.wait_for_text("Still looking up download options")) << tui.last;
  // Keys go on: the search box takes a character and the filter is applied, at once.
  const auto sent = Clock::now();
  tui.keys({"/"});
  tui.type("x");
  ASSERT_TRUE(tui.wait_for([](const std::string& s) { return shown_and_total(s).first == 0; }))
      << tui.last;
  EXPECT_LT(Clock::now() - sent, kDelay) << "answered while the hub had not";
  EXPECT_NE(tui.last.find("Still looking up"), std::string::npos) << tui.last;
  tui.keys({"BSpace", "Escape"});

  // "r" asks Ollama again, which now answers slowly.
  tui.keys({"r"});
  ASSERT_TRUE(tui.wait_for_text("Refreshing installed models...")) << tui.last;
  const int row = highlighted_row(tui.screen());
  tui.keys({"s"});  // the sort box changes while the refresh waits
  ASSERT_TRUE(tui.wait_for_text("│ tok/s ")) << tui.last;
  EXPECT_NE(tui.last.find("Refreshing installed models..."), std::string::npos) << tui.last;
  EXPECT_EQ(highlighted_row(tui.last), row);
  ASSERT_TRUE(tui.wait_for_text("Installed models refreshed", std::chrono::seconds(15)))
      << tui.last;
  tui.keys({"q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

TEST(TuiWithoutTerminal, FailsAtOnceWithTheMessage) {
  auto r = e2e::run_vantor({}, {.stdin_text = "q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error running TUI: standard input and output must be a terminal\n");
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
