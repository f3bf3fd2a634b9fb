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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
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
  // The table drawn whole: its title, and the status bar on the last row,
  // which a frame draws last (a busy machine can show a frame half drawn for
  // longer than two captures take).
  bool wait_for_table(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return wait_for(
        [](const std::string& s) {
          if (s.find("模型 (") == std::string::npos) return false;
          std::string_view rows(s);
          if (!rows.empty() && rows.back() == '\n') rows.remove_suffix(1);
          const std::string_view last = rows.substr(rows.rfind('\n') + 1);
          return last.find_first_not_of(' ') != std::string_view::npos;
        },
        limit);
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

// A mark of the install column: "✓", "O", "L", "OL", "—", "…", or a
// transfer's spinner (braille) and bar.
bool is_install_mark(const std::string& word) {
  static const std::set<std::string> marks = {"✓", "O", "L", "OL", "—", "…"};
  return marks.count(word) > 0 || word.rfind("\xe2\xa0", 0) == 0 ||
         word.rfind("\xe2\xa1", 0) == 0 || word.rfind("\xe2\xa2", 0) == 0 ||
         word.rfind("\xe2\xa3", 0) == 0;
}

// The model name on a table line: the word after the marker and, where the
// table shows it, the install mark.
std::string model_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i].rfind("●", 0) != 0) continue;
    if (is_install_mark(words[i + 1])) return i + 2 < words.size() ? words[i + 2] : "";
    return words[i + 1];
  }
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
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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
    ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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
  ASSERT_TRUE(again.wait_for_table()) << again.last;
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
    ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
  EXPECT_NE(tui.last.find(" 默认 "), std::string::npos) << tui.last;
  tui.keys({"q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

TEST_F(TuiEndToEnd, PullThroughOllamaShowsProgressAndTheInstalledMark) {
  TmuxVantor tui(dir, 200, 40, env());
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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
    ASSERT_TRUE(tui.wait_for_table()) << tui.last;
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

// ---- Every terminal, every width.

// One cell of a screen read back with its colours, as capture-pane -e gives them.
struct StyledCell {
  std::string text;
  int fg = -1;  // palette entry; -1 the default, -2 an RGB colour
  int bg = -1;
  bool dim = false;
};

// The screen's cells from capture-pane -e: the attribute changes carry on
// from cell to cell and line to line, as tmux writes them.
std::vector<std::vector<StyledCell>> styled_cells(const std::string& capture) {
  std::vector<std::vector<StyledCell>> rows(1);
  StyledCell pen;
  for (std::size_t i = 0; i < capture.size();) {
    const char c = capture[i];
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (c == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
      const std::size_t end = capture.find_first_of("m", i + 2);
      if (end == std::string::npos) break;
      std::vector<int> p;
      std::istringstream in(capture.substr(i + 2, end - i - 2));
      for (std::string n; std::getline(in, n, ';');) p.push_back(n.empty() ? 0 : std::stoi(n));
      if (p.empty()) p.push_back(0);
      for (std::size_t k = 0; k < p.size(); ++k) {
        const int v = p[k];
        if (v == 0) pen = StyledCell{};
        if (v == 2) pen.dim = true;
        if (v == 22) pen.dim = false;
        if (v >= 30 && v <= 37) pen.fg = v - 30;
        if (v >= 90 && v <= 97) pen.fg = v - 90 + 8;
        if (v == 39) pen.fg = -1;
        if (v >= 40 && v <= 47) pen.bg = v - 40;
        if (v >= 100 && v <= 107) pen.bg = v - 100 + 8;
        if (v == 49) pen.bg = -1;
        if ((v == 38 || v == 48) && k + 1 < p.size()) {
          const bool palette = p[k + 1] == 5;
          const int colour = palette && k + 2 < p.size() ? p[k + 2] : -2;
          (v == 38 ? pen.fg : pen.bg) = colour;
          k += palette ? 2 : 4;
        }
      }
      i = end + 1;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    StyledCell cell = pen;
    cell.text = capture.substr(i, len);
    rows.back().push_back(cell);
    i += len;
  }
  return rows;
}

// The screen's rows as text.
std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The key hints of the status bar (its last line), split where they are
// joined; a message after them is left out.
std::vector<std::string> hint_items(const std::string& screen) {
  std::vector<std::string> lines = lines_of(screen);
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
    lines.pop_back();
  if (lines.empty()) return {};
  std::string bar = lines.back();
  bar = bar.substr(
      std::min(bar.size(), bar.find("  ") == std::string::npos ? bar.size() : bar.find("  ") + 2));
  if (const std::size_t gap = bar.find("   "); gap != std::string::npos) bar.resize(gap);
  std::vector<std::string> items;
  for (std::size_t at = 0; at < bar.size();) {
    std::size_t next = bar.find("  ", at);
    if (next == std::string::npos) next = bar.size();
    if (next > at) items.push_back(bar.substr(at, next - at));
    at = next + 2;
  }
  return items;
}

struct TermAndWidth {
  const char* term;
  int width;
  int height;
};
void PrintTo(const TermAndWidth& t, std::ostream* os) {
  *os << t.term << "_" << t.width << "x" << t.height;
}

class EveryTerminal : public TuiEndToEnd, public ::testing::WithParamInterface<TermAndWidth> {};

// As a person meets it on each terminal type and size: no padding printed,
// no text black on the background, the header's values whole, rows told
// apart, whole key hints with the way to the help, the detail view's values
// and command whole, and a clean screen with the terminal as it was after q.
TEST_P(EveryTerminal, ReadsWholeAndLeavesTheTerminalClean) {
  const TermAndWidth& t = GetParam();
  auto vars = env();
  vars["TERM"] = t.term;
  TmuxVantor tui(dir, t.width, t.height, vars);
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
  auto no_padding = [](const std::string& s) { return s.find("$<") == std::string::npos; };
  EXPECT_TRUE(no_padding(tui.last)) << tui.last;
  EXPECT_TRUE(tui.last.find("x2 (24.0 GB each = 48 GB total, CUDA)") != std::string::npos ||
              tui.last.find("x2 (48 GB, CUDA)") != std::string::npos)
      << tui.last;
  const std::vector<std::string> items = hint_items(tui.last);
  EXPECT_NE(std::find(items.begin(), items.end(), "?:帮助"), items.end()) << tui.last;
  for (const std::string& item : items)
    EXPECT_TRUE(item.find(':') != std::string::npos && item.back() != ':')
        << "a cut hint: \"" << item << "\"\n"
        << tui.last;
  // Nothing is drawn black over the terminal's own background.
  for (const auto& row : styled_cells(tui.styled_screen()))
    for (const StyledCell& cell : row)
      EXPECT_FALSE(cell.text != " " && cell.fg == 0 && (cell.bg == -1 || cell.bg == 0))
          << "black on black: " << cell.text;

  // Three models whose names differ at their end stay told apart.
  tui.keys({"/"});
  tui.type("codellama-13b");
  ASSERT_TRUE(tui.wait_for([](const std::string& s) { return shown_and_total(s).first == 3; }))
      << tui.last;
  std::set<std::string> names;
  for (const std::string& line : lines_of(tui.last))
    if (line.find("●") != std::string::npos) names.insert(model_of(line));
  EXPECT_EQ(names.size(), 3u) << tui.last;

  // The detail view: the best quantization has its value, a long provider
  // keeps a blank before its address, and the command to copy is whole.
  tui.keys({"C-u"});
  tui.type("nous-hermes-2-mixtral-8x7b-dpo");
  ASSERT_TRUE(tui.wait_for([](const std::string& s) { return shown_and_total(s).first == 1; }))
      << tui.last;
  tui.keys({"Enter", "Enter"});
  ASSERT_TRUE(tui.scroll_to("J", "最佳量化:")) << tui.last;
  static const std::regex best("最佳量化:\\s+\\S+ \\(基于当前硬件\\)");
  EXPECT_TRUE(std::regex_search(tui.last, best)) << tui.last;
  EXPECT_TRUE(tui.scroll_to("J", "    --quant ")) << tui.last;
  EXPECT_EQ(tui.last.find("NousResearchhf.co"), std::string::npos) << tui.last;
  static const std::regex repo_line("│    [^ │]+/[^ │]+ \\\\ *[│↑↓║█]");
  EXPECT_TRUE(std::regex_search(tui.last, repo_line)) << tui.last;
  EXPECT_TRUE(no_padding(tui.last)) << tui.last;

  tui.keys({"q", "q"});
  ASSERT_EQ(tui.wait_exit(), 0);
  EXPECT_TRUE(tui.terminal_restored())
      << tui.format("#{alternate_on} #{cursor_flag} #{mouse_any_flag}");
  // The shell goes on on a clean screen: its line and nothing of the interface.
  ASSERT_TRUE(tui.wait_for_text("vantor exited with 0")) << tui.last;
  std::vector<std::string> left;
  for (const std::string& line : lines_of(tui.last))
    if (line.find_first_not_of(' ') != std::string::npos) left.push_back(line);
  EXPECT_EQ(left, std::vector<std::string>{"vantor exited with 0"}) << tui.last;
}

std::vector<TermAndWidth> terminals_and_widths() {
  std::vector<TermAndWidth> cases;
  const std::pair<int, int> sizes[] = {{60, 16},  {80, 24},  {100, 30},
                                       {120, 40}, {160, 45}, {220, 50}};
  for (const char* term : {"vt100", "linux", "xterm-256color", "screen-256color"})
    for (auto [w, h] : sizes) cases.push_back({term, w, h});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TermsAndSizes, EveryTerminal, ::testing::ValuesIn(terminals_and_widths()),
                         [](const ::testing::TestParamInfo<TermAndWidth>& info) {
                           std::string name = info.param.term;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_" + std::to_string(info.param.width);
                         });

// ---- A slow Ollama.

// A stand-in Ollama that holds every answer to its model list until the test
// releases it: an Ollama busy for longer than the interface's first look.
class HeldOllama {
 public:
  HeldOllama()
      : server_([this](const FakeRequest& r) {
          if (r.target != "/api/tags") return FakeResponse::json(404, R"({"error":"not found"})");
          std::unique_lock lock(mutex_);
          ++asked_;
          released_cv_.wait(lock, [this] { return released_; });
          return FakeResponse::json(200, R"({"models":[{"name":"gemma2:27b"}]})");
        }) {}
  ~HeldOllama() { release(); }  // before the server joins its workers
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::string host() const { return server_.url(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  int asked_ = 0;
  FakeHttpServer server_;
};

// The install marks of the rows shown.
std::vector<std::string> install_marks(const std::string& screen) {
  std::vector<std::string> marks;
  for (const std::string& line : lines_of(screen)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i].rfind("●", 0) == 0) marks.push_back(words[i + 1]);
  }
  return marks;
}

// An Ollama that answers after the first look (3 s), or after "r" was
// pressed too (10 s), is waited for and said to be waited for; its answer
// then decides, and "r" asks again. The stand-in holds its answer until
// released, so no test waits for a clock.
TEST_F(TuiEndToEnd, ASlowOllamaIsWaitedForNotTakenForMissing) {
  for (bool held_through_r : {false, true}) {
    e2e::TempDir d;
    HeldOllama held;
    auto vars = env();
    vars["OLLAMA_HOST"] = held.host();
    vars["HOME"] = d.path;
    TmuxVantor tui(d, 120, 40, vars);
    ASSERT_TRUE(tui.wait_for_text("Ollama: … (等待应答)")) << tui.last;
    ASSERT_TRUE(tui.wait_for_table()) << tui.last;
    // Not decided while it waits: no row says it cannot be had.
    for (const std::string& mark : install_marks(tui.last)) EXPECT_EQ(mark, "…") << tui.last;
    if (held_through_r) {
      tui.keys({"r"});
      ASSERT_TRUE(tui.wait_for_text("Still refreshing installed models...")) << tui.last;
      const int row = highlighted_row(tui.last);
      tui.keys({"j"});  // keys are answered meanwhile
      ASSERT_TRUE(tui.wait_for([&](const std::string& s) { return highlighted_row(s) == row + 1; }))
          << tui.last;
      EXPECT_NE(tui.last.find("Ollama: … (等待应答)"), std::string::npos) << tui.last;
    }
    held.release();
    ASSERT_TRUE(tui.wait_for_text("Ollama: ✓ (已安装 1)")) << tui.last;
    // Now decided: the rows are checked with Ollama counted in.
    ASSERT_TRUE(tui.wait_for([](const std::string& s) {
      const auto marks = install_marks(s);
      return !marks.empty() && std::find(marks.begin(), marks.end(), "…") == marks.end();
    })) << tui.last;
    EXPECT_NE(std::find(install_marks(tui.last).begin(), install_marks(tui.last).end(), "O"),
              install_marks(tui.last).end())
        << tui.last;
    // "r" asks again whatever was found, and says when it is done.
    const int asked = held.asked();
    tui.keys({"r"});
    ASSERT_TRUE(tui.wait_for_text("Installed models refreshed")) << tui.last;
    EXPECT_GT(held.asked(), asked);
    tui.keys({"q"});
    EXPECT_EQ(tui.wait_exit(), 0);
  }
}

// ---- SIGQUIT.

// Quit from outside, in the table or on the loading screen (a vendor tool
// that does not answer holds detection there), puts the terminal back:
// the normal screen, the cursor, no mouse reporting.
TEST_F(TuiEndToEnd, SigquitRestoresTheTerminal) {
  for (bool loading : {false, true}) {
    e2e::TempDir d;
    auto vars = env();
    const std::string release = d.path + "/release";
    if (loading) {
      const std::string bin = d.path + "/bin";
      fs::create_directories(bin);
      std::ofstream(bin + "/nvidia-smi")
          << "#!/bin/sh\nuntil [ -e " << shell_quote(release) << " ]; do sleep 0.02; done\n"
          << "exec " << shell_quote(e2e::fixtures_dir() + "/hardware/workstation/nvidia-smi")
          << " \"$@\"\n";
      fs::permissions(bin + "/nvidia-smi", fs::perms::owner_all);
      vars["PATH"] = bin + ":" + vars["PATH"];
    }
    TmuxVantor tui(d, 100, 30, vars);
    ASSERT_TRUE(tui.wait_for_text(loading ? "正在检测系统硬件..." : "模型 (")) << tui.last;
    EXPECT_EQ(tui.format("#{alternate_on}"), "1");
    const int pid = tui.vantor_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGQUIT);
    if (loading) std::ofstream(release) << "go";
    EXPECT_EQ(tui.wait_exit(), 128 + SIGQUIT) << loading;
    EXPECT_TRUE(tui.terminal_restored())
        << loading << ": " << tui.format("#{alternate_on} #{cursor_flag} #{mouse_any_flag}");
  }
}

// ---- The search box, F1, an empty result.

TEST_F(TuiEndToEnd, SearchCursorF1AndAnEmptyResult) {
  TmuxVantor tui(dir, 120, 40, env());
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
  tui.keys({"F1"});
  ASSERT_TRUE(tui.wait_for_text("  按键 (")) << tui.last;
  tui.keys({"F1"});
  ASSERT_TRUE(tui.wait_for([](const std::string& s) {
    return s.find("  按键 (") == std::string::npos;
  })) << tui.last;

  // Typed "abc", two to the left, "X": inserted where the cursor is.
  tui.keys({"/"});
  tui.type("abc");
  ASSERT_TRUE(tui.wait_for_text("│abc ")) << tui.last;
  tui.keys({"Left", "Left"});
  tui.type("X");
  ASSERT_TRUE(tui.wait_for_text("│aXbc ")) << tui.last;
  tui.keys({"Home"});
  tui.type("<");
  tui.keys({"End"});
  tui.type(">");
  ASSERT_TRUE(tui.wait_for_text("│<aXbc> ")) << tui.last;
  // The terminal's cursor stands after what was typed last.
  const auto box = tui.last.find("│<aXbc> ");
  ASSERT_NE(box, std::string::npos);
  EXPECT_EQ(tui.format("#{cursor_x}"), std::to_string(1 + 6)) << tui.last;

  // Nothing matches: the table says so, in its first row.
  ASSERT_TRUE(tui.wait_for_text("没有与 “<aXbc>” 匹配的模型")) << tui.last;
  EXPECT_EQ(shown_and_total(tui.last).first, 0) << tui.last;
  // F1 opens the help in the search box too, where "?" is typed.
  tui.keys({"F1"});
  ASSERT_TRUE(tui.wait_for_text("  按键 (")) << tui.last;
  tui.keys({"Escape"});
  tui.keys({"Escape", "q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

// ---- A measured model.

// After `vantor bench` of a model that Ollama ran at Q4_K_M (32 tok/s), the
// table estimates its row at another quantization: "b" scales that estimate,
// the cell marks the measurement as of another quantization ("◇"), and the
// detail view gives the calibrated estimate of the quantization that ran,
// which agrees with the measurement.
TEST_F(TuiEndToEnd, AMeasurementOfAnotherQuantizationIsSaidAndItsEstimateAgrees) {
  FakeHttpServer bench_ollama([](const FakeRequest& r) {
    if (r.target == "/api/version") return FakeResponse::json(200, R"({"version":"0.9.1"})");
    if (r.target == "/api/tags")
      return FakeResponse::json(
          200, R"({"models":[{"name":"llama3.1:8b","details":{"quantization_level":"Q4_K_M"}}]})");
    if (r.target == "/api/generate")  // 128 tokens in 4 s
      return FakeResponse::json(200,
                                R"({"done":true,"eval_count":128,"eval_duration":4000000000,)"
                                R"("prompt_eval_count":100,"prompt_eval_duration":100000000})");
    return FakeResponse::json(404, "{}");
  });
  auto vars = env();
  vars["OLLAMA_HOST"] = bench_ollama.url();
  vars["XDG_STATE_HOME"] = dir.path + "/state";
  e2e::RunOptions bench;
  for (const auto& [k, v] : vars) bench.env[k] = v;
  const auto measured = e2e::run_vantor({"bench", "llama3.1:8b"}, bench);
  ASSERT_EQ(measured.status, 0) << measured.out << measured.err;

  TmuxVantor tui(dir, 160, 45, vars);
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
  tui.keys({"/"});
  tui.type("llama-3.1-8b-instruct");
  ASSERT_TRUE(tui.wait_for([](const std::string& s) { return shown_and_total(s).first == 1; }))
      << tui.last;
  tui.keys({"Escape", "b"});
  ASSERT_TRUE(tui.wait_for_text("tok/s 已按本机实测校准")) << tui.last;
  ASSERT_TRUE(tui.wait_for_text("◇32 ")) << tui.last;
  EXPECT_EQ(highlighted_line(tui.last).find("Q4_K_M"), std::string::npos)
      << "the row is estimated at another quantization";
  tui.keys({"Enter"});
  ASSERT_TRUE(tui.scroll_to("J", "同量化预估:")) << tui.last;
  EXPECT_NE(tui.last.find("同量化预估:  32.0 tok/s  (Q4_K_M, 实测的量化; 上面的预估按 "),
            std::string::npos)
      << tui.last;
  EXPECT_NE(tui.last.find("◆ 32.0 ± 0.0 tok/s"), std::string::npos) << tui.last;
  tui.keys({"q", "q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

// ---- Status messages.

// A message has its own place beside whole hints, and goes when the view does.
TEST_F(TuiEndToEnd, AMessageStaysInItsViewAndPlace) {
  TmuxVantor tui(dir, 100, 30, env());
  ASSERT_TRUE(tui.wait_for_table()) << tui.last;
  tui.keys({"m"});
  ASSERT_TRUE(tui.wait_for_text("Marked '")) << tui.last;
  const std::vector<std::string> items = hint_items(tui.last);
  EXPECT_NE(std::find(items.begin(), items.end(), "?:帮助"), items.end()) << tui.last;
  for (const std::string& item : items)
    EXPECT_TRUE(item.find(':') != std::string::npos && item.back() != ':') << item;
  tui.keys({"Enter"});
  ASSERT_TRUE(tui.wait_for([](const std::string& s) {
    return s.find("最佳量化:") != std::string::npos && s.find("Marked '") == std::string::npos;
  })) << tui.last;
  tui.keys({"q", "q"});
  EXPECT_EQ(tui.wait_exit(), 0);
}

TEST(TuiWithoutTerminal, FailsAtOnceWithTheMessage) {
  auto r = e2e::run_vantor({}, {.stdin_text = "q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error running TUI: standard input and output must be a terminal\n");
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
