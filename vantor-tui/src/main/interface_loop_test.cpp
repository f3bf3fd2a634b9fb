#include "main/interface_loop.hpp"

#include <gtest/gtest.h>

#include <deque>

#include <fmt/format.h>

#include "tui_fixtures.hpp"
#include "tui_ui/frame.hpp"

namespace vantor {
namespace {

using testkit::make_app;
using testkit::ScriptedProviders;

// A terminal that plays scripted events and keeps every frame it was given,
// and writes down the order of what the loop asked of it.
class FakeTerminal : public Terminal {
 public:
  TerminalSize screen{100, 30};
  std::deque<Result<std::optional<TerminalEvent>>> events;  // an empty queue: nothing arrives
  std::vector<CellBuffer> frames;
  std::vector<std::optional<Position>> cursors;
  std::vector<std::string> log;
  std::function<void()> on_wait;  // runs inside each wait, as the clock would

  TerminalSize size() override { return screen; }
  Result<void> draw(const CellBuffer& frame, std::optional<Position> cursor) override {
    log.push_back("draw");
    frames.push_back(frame);
    cursors.push_back(cursor);
    return {};
  }
  Result<std::optional<TerminalEvent>> wait_event(std::chrono::milliseconds timeout) override {
    log.push_back("wait " + std::to_string(timeout.count()));
    if (on_wait) on_wait();
    if (events.empty()) return std::optional<TerminalEvent>();
    auto next = std::move(events.front());
    events.pop_front();
    return next;
  }
  void key(KeyEvent k) { events.push_back(std::optional<TerminalEvent>(k)); }
  void event(TerminalEvent e) { events.push_back(std::optional<TerminalEvent>(std::move(e))); }
};

TEST(InterfaceLoop, DrawsThenHandlesOneEventPerPassUntilQuit) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  FakeTerminal term;
  term.key(key_char('j'));
  term.key(key_char('j'));
  term.events.push_back(std::optional<TerminalEvent>());  // a quiet pass
  term.key(key_char('q'));
  ASSERT_TRUE(run_interface_loop(app, term).ok());
  EXPECT_TRUE(app.should_quit);
  EXPECT_EQ(term.log, (std::vector<std::string>{"draw", "wait 50", "draw", "wait 50", "draw",
                                                "wait 50", "draw", "wait 50"}));
  // Each frame shows the state after the previous event.
  ASSERT_EQ(term.frames.size(), 4u);
  auto highlighted_row = [](const CellBuffer& f) {
    for (int y = 0; y < f.height; ++y)
      if (row_text(f, y).find("▶") != std::string::npos) return y;
    return -1;
  };
  const int first = highlighted_row(term.frames[0]);
  ASSERT_GE(first, 0);
  EXPECT_EQ(highlighted_row(term.frames[1]), first + 1);
  EXPECT_EQ(highlighted_row(term.frames[2]), first + 2);
  EXPECT_EQ(highlighted_row(term.frames[3]), first + 2);
  EXPECT_EQ(app.selected, 2u);
}

TEST(InterfaceLoop, OnlyKeyPressesReachTheState) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  FakeTerminal term;
  KeyEvent release = key_char('j');
  release.kind = KeyEventKind::Release;
  KeyEvent repeat = key_char('j');
  repeat.kind = KeyEventKind::Repeat;
  term.key(release);
  term.key(repeat);
  term.event(ResizeEvent{});
  term.event(OtherEvent{});
  term.key(key_char('q'));
  ASSERT_TRUE(run_interface_loop(app, term).ok());
  EXPECT_EQ(app.selected, 0u);
  EXPECT_EQ(term.frames.size(), 5u);
}

TEST(InterfaceLoop, FramesFollowTheTerminalSize) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  FakeTerminal term;
  term.screen = {80, 24};
  term.event(ResizeEvent{});
  term.key(key_char('q'));
  term.on_wait = [&] { term.screen = {120, 40}; };
  ASSERT_TRUE(run_interface_loop(app, term).ok());
  ASSERT_EQ(term.frames.size(), 2u);
  EXPECT_EQ(term.frames[0].width, 80);
  EXPECT_EQ(term.frames[1].width, 120);
  EXPECT_EQ(term.frames[1].height, 40);
}

TEST(InterfaceLoop, SearchModeAsksForTheCursorAndNormalModeHidesIt) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  FakeTerminal term;
  term.key(key_char('/'));
  term.key(key_char('q'));  // typed into the search, not quitting
  term.key(key_press(KeyCode::Esc));
  term.key(key_char('q'));
  ASSERT_TRUE(run_interface_loop(app, term).ok());
  ASSERT_EQ(term.cursors.size(), 4u);
  EXPECT_FALSE(term.cursors[0]);
  EXPECT_TRUE(term.cursors[1]);
  EXPECT_TRUE(term.cursors[2]);
  EXPECT_FALSE(term.cursors[3]);
  EXPECT_EQ(app.filters.search.text, "q");
}

TEST(InterfaceLoop, UnreadableInputEndsTheLoopWithItsMessage) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  FakeTerminal term;
  term.key(key_char('j'));
  term.events.push_back(make_error("the terminal's input was closed"));
  auto result = run_interface_loop(app, term);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "the terminal's input was closed");
  EXPECT_EQ(term.frames.size(), 2u);
}

TEST(InterfaceLoop, StopRequestLeavesBeforeTheNextFrame) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  FakeTerminal term;
  int passes = 0;
  term.on_wait = [&] { ++passes; };
  ASSERT_TRUE(run_interface_loop(app, term, [&] { return passes >= 3; }).ok());
  EXPECT_EQ(term.frames.size(), 3u);
  EXPECT_FALSE(app.should_quit);
}

// Background results arrive between frames without any key: each pass drains
// the channels before it waits, so an event that came during one wait shows
// on the frame after the next drain.
TEST(InterfaceLoop, BackgroundEventsShowWithoutAKey) {
  auto fake = std::make_shared<ScriptedProviders>();
  TuiApp app = make_app(fake);
  testkit::ScriptedTransfer transfer = testkit::scripted_transfer("tag");
  app.transfer.task = std::move(transfer.start).value();
  app.transfer.kind = DownloadKind::Ollama;
  app.transfer.name = app.fits[app.filtered[0]].model->name;
  FakeTerminal term;
  term.screen = {220, 30};  // room in the status bar for the message beside the help
  int waits = 0;
  term.on_wait = [&] {
    ++waits;
    if (waits == 1) transfer.sender->send(TransferProgress{"pulling", 40.0});
    if (waits == 2) transfer.sender->send(TransferDone{});
    if (waits == 3) term.key(key_char('q'));
  };
  ASSERT_TRUE(run_interface_loop(app, term).ok());
  ASSERT_EQ(term.frames.size(), 3u);
  EXPECT_EQ(app.status_message, "Download complete via Ollama!");
  EXPECT_FALSE(app.transfer.task);
  EXPECT_FALSE(find_text(term.frames[1], "pulling"));  // drawn before the drain
  EXPECT_TRUE(find_text(term.frames[2], "pulling"));
  EXPECT_TRUE(find_text(term.frames[2], "40%"));
}

// What each frame showed reaches the state: the keys that depend on the
// screen, and the availability checks of the rows on it.
TEST(InterfaceLoop, TheFramesViewportReachesTheState) {
  std::vector<CatalogModel> catalog;
  for (int i = 0; i < 60; ++i)
    catalog.push_back(testkit::dense_model(fmt::format("m/Model-{:02}", i), 1.0));
  TuiApp app = make_app(std::make_shared<ScriptedProviders>(), testkit::no_runtimes(), catalog);
  FakeTerminal term;
  term.screen = {80, 45};  // a table of more rows than the 24 checked before the first frame
  term.key(key_press(KeyCode::Enter));
  term.key(key_char('q'));
  term.key(key_char('q'));
  ASSERT_TRUE(run_interface_loop(app, term).ok());
  EXPECT_EQ(app.viewport.table_rows, frame_viewport(app, 80, 45).table_rows);
  EXPECT_GE(app.viewport.table_rows, 34u);
  EXPECT_EQ(app.viewport.table_width, 76);
  testkit::settle(app);
  for (std::size_t row = 0; row < app.viewport.table_rows; ++row)
    EXPECT_TRUE(app.background.availability.count(app.fits[app.filtered[row]].model->name)) << row;

  // In the detail view at 80x24 the lines below the screen can be scrolled to.
  term.screen = {80, 24};
  term.key(key_press(KeyCode::Enter));
  for (int i = 0; i < 40; ++i) term.key(key_char('J'));
  term.key(key_char('q'));
  term.key(key_char('q'));
  app.should_quit = false;
  ASSERT_TRUE(run_interface_loop(app, term).ok());
  const CellBuffer& scrolled = term.frames[term.frames.size() - 3];
  EXPECT_TRUE(find_text(scrolled, "Mem Usage:")) << buffer_to_text(scrolled);
  EXPECT_FALSE(find_text(scrolled, "  提供商:")) << "the top has scrolled away";
}

}  // namespace
}  // namespace vantor
