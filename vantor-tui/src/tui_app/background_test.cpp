/*
 * Drives a TuiApp through key presses and polling passes and checks the work it does in the
 * background: availability checks, lookups, transfers, refreshes and file reads. Jobs put their
 * answers in a queue, and poll_background takes them on the calling thread, so state changes at a
 * known point in each test. A ScriptedProviders object stands in for the network and other
 * programs. The usual order is hold(), start some work, look at the state while it waits,
 * release(), then settle and look again. What the fake should answer has to be set before the job
 * that reads it is released.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "providers/mlx.hpp"
#include "tui_app/tui_app.hpp"
#include "tui_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;
using A = DownloadAvailability;

// Makes n models with distinct names, which the set comparisons below rely on: n = 3 gives
// m/Model-000, m/Model-001 and m/Model-002. They carry no GGUF source and no Ollama tag.
std::vector<CatalogModel> numbered_catalog(std::size_t n) {
  std::vector<CatalogModel> c;
  for (std::size_t i = 0; i < n; ++i) {
    // Falling sizes keep catalog order as score order.
    c.push_back(dense_model(fmt::format("m/Model-{:03}", i), 1.0));
    c.back().parameter_count = fmt::format("{}", i);
  }
  return c;
}

// Polls until every check has answered and none is left to start.
void settle_all(TuiApp& app) {
  // One settle may not be enough, because checks run in batches and each finished batch makes room
  // for more rows. The limit of 100 rounds turns checks that go on forever into a test failure
  // instead of a hang.
  for (int i = 0; i < 100; ++i) {
    settle(app);
    check_availability(app);
    // Read after check_availability on purpose: pending being empty then means that the call found
    // no row left to start, not just that the last batch has ended.
    if (app.background.availability_pending.empty()) return;
  }
  ADD_FAILURE() << "checks keep starting";
}

// Takes the names and drops the results. A set makes the comparison independent of the order in
// which the answers came in.
std::set<std::string> checked_names(const TuiApp& app) {
  std::set<std::string> names;
  for (const auto& [name, result] : app.background.availability) names.insert(name);
  return names;
}

std::set<std::string> pending_names(const TuiApp& app) {
  return {app.background.availability_pending.begin(), app.background.availability_pending.end()};
}

// Names of the table rows first to last, both included, so 0 and 11 give twelve names. A row is a
// position in app.filtered, which in turn holds the index into app.fits. The caller must keep last
// below the number of filtered rows, since nothing here checks it.
std::set<std::string> row_names(const TuiApp& app, std::size_t first, std::size_t last) {
  std::set<std::string> names;
  for (std::size_t row = first; row <= last; ++row)
    names.insert(app.fits[app.filtered[row]].model->name);
  return names;
}

// The expected window ends at the cursor once the cursor is past the first screen: cursor 50 on 24
// rows gives 50 - 24 + 1 = 27 as the first row, and cursor 40 on 35 rows gives 6. A table shorter
// than the screen is checked whole, wherever the cursor is.
TEST(Availability, ChecksCoverTheRowsOnScreen) {
  struct Case {
    std::size_t rows, screen_rows, cursor, first, last;
  };
  const Case cases[] = {
      {100, 24, 0, 0, 23},
      {100, 24, 50, 27, 50},
      {100, 24, 99, 76, 99},
      {5, 24, 0, 0, 4},
      {5, 24, 4, 0, 4},
      // A taller table: every row on it, not only the first 24.
      {100, 35, 0, 0, 34},
      {100, 35, 40, 6, 40},
      {100, 3, 50, 48, 50},
  };
  for (const Case& c : cases) {
    TuiApp app =
        make_app(std::make_shared<ScriptedProviders>(), no_runtimes(), numbered_catalog(c.rows));
    // The checks begun by construction must be finished before the map is cleared. An answer
    // landing later would put one of the first rows back and spoil the comparison for a cursor far
    // down.
    settle_all(app);
    app.background.availability.clear();  // forget what construction checked at row 0
    app.viewport.table_rows = c.screen_rows;
    app.selected = c.cursor;
    settle_all(app);
    EXPECT_EQ(checked_names(app), row_names(app, c.first, c.last))
        << c.rows << " rows, " << c.screen_rows << " on screen, cursor " << c.cursor;
  }
}

TEST(Availability, AtMostTwelvePendingAndFreedSlotsRefilledInTheSamePass) {
  auto fake = std::make_shared<ScriptedProviders>();
  fake->hold();  // checks ask the hub and wait there
  RuntimeStatus rt = no_runtimes();
  // With llama.cpp there and no GGUF source in the catalog, each check has to ask the hub, so
  // hold() is enough to keep all of them pending.
  rt.llamacpp_available = true;
  TuiApp app = make_app(fake, rt, numbered_catalog(100));
  EXPECT_EQ(pending_names(app), row_names(app, 0, 11));
  for (int pass = 0; pass < 3; ++pass) poll_background(app);
  EXPECT_EQ(pending_names(app), row_names(app, 0, 11));  // no thirteenth check
  EXPECT_TRUE(app.background.availability.empty());

  fake->release();
  // Waits without polling until all twelve answers are queued. A poll in between would take some
  // of them early and start replacements, and the single pass below would no longer show a full
  // exchange. The wait gives up after 10000 rounds of at least a millisecond.
  for (int i = 0; i < 10000 && app.background.results.waiting() < 12; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Held again before the poll, so that the checks it starts stay pending and can be compared with
  // rows 12 to 23.
  fake->hold();
  // Drains the twelve answers and starts the next rows in the same pass, so a
  // pass that leaves nothing pending has checked every row on screen.
  poll_background(app);
  EXPECT_EQ(checked_names(app), row_names(app, 0, 11));
  EXPECT_EQ(pending_names(app), row_names(app, 12, 23));
  fake->release();
  settle(app);
  EXPECT_EQ(checked_names(app), row_names(app, 0, 23));
}

TEST(Availability, DecisionTable) {
  // A tag makes the Ollama half of the result, and a GGUF source or a hub repository the GGUF
  // half; each half counts only when its runtime is present. The repo column scripts the hub's
  // answer, so it matters only where asks_hub is true: the first row has a repository and still
  // expects OllamaOnly, because llama.cpp is missing.
  struct Case {
    bool answered, program, llamacpp, gguf_source, tag, repo;
    A result;
    bool asks_hub;
  };
  const Case cases[] = {
      // Ollama only: no hub query at all; the tag is the catalog's.
      {true, false, false, false, true, true, A::OllamaOnly, false},
      {true, false, false, true, false, true, A::Unavailable, false},
      {false, true, false, false, false, false, A::Unavailable, false},
      // Both, and the catalog names a GGUF source: no hub query.
      {true, false, true, true, true, false, A::Both, false},
      {false, true, true, true, false, false, A::GgufOnly, false},
      // Both, no GGUF source: the hub decides.
      {true, false, true, false, true, true, A::Both, true},
      {true, false, true, false, false, true, A::GgufOnly, true},
      {true, false, true, false, true, false, A::OllamaOnly, true},
      {true, false, true, false, false, false, A::Unavailable, true},
      // llama.cpp only.
      {false, false, true, true, true, false, A::GgufOnly, false},
      {false, false, true, false, true, true, A::GgufOnly, true},
      {false, false, true, false, true, false, A::Unavailable, true},
      // Nothing.
      {false, false, false, true, true, true, A::Unavailable, false},
  };
  const std::string name = "org/Subject-7B";
  for (const Case& c : cases) {
    // A new fake for each row keeps the recorded hub questions of one case out of the next.
    auto fake = std::make_shared<ScriptedProviders>();
    if (c.repo) fake->repos[name] = "someone/Subject-7B-GGUF";
    RuntimeStatus rt = no_runtimes();
    rt.ollama_answered = c.answered;
    rt.ollama_program = c.program;
    rt.llamacpp_available = c.llamacpp;
    CatalogModel m = dense_model(name, 7.0);
    if (c.gguf_source) m.gguf_sources.push_back({"catalog/Subject-7B-GGUF", "catalog"});
    if (c.tag) m.ollama_tag = "subject:7b";
    TuiApp app = make_app(fake, rt, {m});
    settle_all(app);
    std::string label = fmt::format("O={}{} L={} G={} T={} R={}", c.answered, c.program, c.llamacpp,
                                    c.gguf_source, c.tag, c.repo);
    // at() throws if the check left no result, so a check that never answered fails here as well
    // as one that answered wrongly.
    EXPECT_EQ(app.background.availability.at(name), c.result) << label;
    // The whole list is compared, so the name must have been asked exactly once, or not at all.
    EXPECT_EQ(fake->hub_questions(), c.asks_hub ? Names{name} : Names{}) << label;
  }
}

TEST(Availability, ANameIsNeverAskedTwice) {
  auto fake = std::make_shared<ScriptedProviders>();
  RuntimeStatus rt = no_runtimes();
  rt.ollama_answered = true;
  rt.llamacpp_available = true;
  TuiApp app = make_app(fake, rt);
  settle_all(app);
  // Counted after all checks have settled; otherwise questions from the first round would look
  // like repeated ones below.
  std::size_t asked = fake->hub_questions().size();
  EXPECT_EQ(asked, 7u);  // the shown models without a GGUF source
  for (KeyEvent k : {key_char('G'), key_char('g'), key_char('r'), key_char('f'), key_char('f')})
    handle_key(app, k);
  settle_all(app);
  // The refresh on r may cause rows to be checked again, but the hub's earlier answers serve for
  // that and the count stays the same.
  EXPECT_EQ(fake->hub_questions().size(), asked);
}

// An Ollama that did not answer at start may be slow: asked again in the
// background, it is pending, and the checks wait for it, until its answer
// (or none) decides; "r" asks again whatever was found before, and a change
// of Ollama's state asks the rows again (the hub only once a name).
TEST(OllamaAnswer, APendingServerIsWaitedForAndDecidesTheChecks) {
  struct Case {
    const char* label;
    bool at_start;  // the start-up listing answered
    bool answers;   // what the later listing says
    A tagged;       // the check of the tagged model (it has a GGUF source) once it has
  };
  const Case cases[] = {
      {"slow at start, then answers", false, true, A::Both},
      {"silent at start and after", false, false, A::GgufOnly},
      {"there at start, gone at r", true, false, A::GgufOnly},
      {"there at start and at r", true, true, A::Both},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<ScriptedProviders>();
    RuntimeStatus rt = no_runtimes();
    rt.ollama_answered = c.at_start;
    rt.llamacpp_available = true;  // so that the hub is asked for models without a source
    TuiApp app = make_app(fake, rt, with_ollama_tag(small_catalog(), "beta/Coder-7B", "coder:7b"));
    settle_all(app);
    // The hub questions of the first round. The count must be the same at the end, although the
    // rows are checked again when Ollama's state changes.
    const std::size_t hub_asked = fake->hub_questions().size();
    // Held before the new listing is asked for, so that the state in between can be seen; the
    // scripted listing below is in place before release() lets the job read it.
    fake->hold();
    fake->ollama_listing.answered = c.answers;
    fake->ollama_listing.count = c.answers ? 2 : 0;
    // There are two ways to a later listing: r when the server answered at the start, and
    // follow_up_runtimes when it did not.
    if (c.at_start) {
      handle_key(app, key_char('r'));
    } else {
      follow_up_runtimes(app);
    }
    poll_background(app);
    // Only a server that was silent at the start becomes pending. One that had answered keeps
    // counting as available until the new listing says otherwise.
    EXPECT_EQ(app.runtimes.ollama_pending, !c.at_start) << c.label;
    EXPECT_EQ(app.runtimes.ollama_available, c.at_start) << c.label;
    if (!c.at_start) {
      // Nothing is decided meanwhile (what was, without Ollama, is forgotten), and keys go on.
      EXPECT_TRUE(app.background.availability.empty()) << c.label;
      EXPECT_TRUE(app.background.availability_pending.empty()) << c.label;
      // The follow-up counts as a refresh underway, so r starts no second one and only reports it.
      handle_key(app, key_char('r'));
      EXPECT_EQ(app.status_message, "Still refreshing installed models...") << c.label;
      handle_key(app, key_char('j'));
      EXPECT_EQ(app.selected, 1u) << c.label;
    }
    fake->release();
    settle_all(app);
    EXPECT_FALSE(app.runtimes.ollama_pending) << c.label;
    EXPECT_EQ(app.runtimes.ollama_available, c.answers) << c.label;
    EXPECT_EQ(app.runtimes.ollama_model_count, c.answers ? 2u : 0u) << c.label;
    // The tagged model has a GGUF source and llama.cpp is there, so the GGUF half holds in all
    // four cases. The later listing alone decides between Both and GgufOnly.
    EXPECT_EQ(app.background.availability.at("beta/Coder-7B"), c.tagged) << c.label;
    EXPECT_EQ(fake->hub_questions().size(), hub_asked) << c.label << ": the hub is not asked again";
  }
}

// ---- Transfers.

class TransferTest : public ::testing::Test {
 protected:
  // Ollama is the only runtime here, so the checks need no hub and the picker offers a single
  // choice. The catalog and the runtime status have to be complete before make_app, which is given
  // both.
  void SetUp() override {
    RuntimeStatus rt = no_runtimes();
    rt.ollama_answered = true;
    catalog.insert(catalog.begin(), dense_model("Qwen/Qwen3-8B", 8.0));
    catalog.front().ollama_tag = "qwen3:8b";
    app = make_app(fake, rt, catalog);
    select_model(app, "Qwen/Qwen3-8B");
  }

  // Starts an Ollama pull of the selected model through the picker.
  void start_pull() {
    // The start is moved into the fake, so a test can call this once. The sender stays in
    // transfer, and through it the test plays the server's side of the pull.
    fake->starts.push_back(std::move(transfer.start));
    handle_key(app, key_char('d'));
    settle(app);  // the picker opens when the model's check has answered
    // A failed ASSERT in a helper leaves only the helper; the test that called it runs on.
    ASSERT_EQ(app.mode, InputMode::DownloadPicker);
    EXPECT_EQ(app.picker.choices, std::vector<DownloadKind>{DownloadKind::Ollama});
    // An Ollama pull starts within the key press itself, so the task is there without another
    // settle. A GGUF download first lists files in the background.
    handle_key(app, key_press(KeyCode::Enter));
    ASSERT_TRUE(app.transfer.task);
  }

  // Also false when no model has that name, so a mistyped name passes an EXPECT_FALSE.
  bool installed(const std::string& name) const {
    for (const FitResult& f : app.fits)
      if (f.model->name == name) return f.installed;
    return false;
  }

  std::shared_ptr<ScriptedProviders> fake = std::make_shared<ScriptedProviders>();
  std::vector<CatalogModel> catalog = small_catalog();
  // Keeps the sending end alive, and with it the channel. Dropping the sender is how a test makes
  // a pull end without a final message.
  ScriptedTransfer transfer = scripted_transfer("qwen3:8b");
  // Declared last and so destroyed first, while the sender and the fake still exist. SetUp
  // replaces this empty app with a real one.
  TuiApp app;
};

TEST_F(TransferTest, PullProgressesAndDoneRefreshes) {
  start_pull();
  EXPECT_EQ(app.status_message, "Pulling qwen3:8b...");
  EXPECT_EQ(app.transfer.progress, 0.0);
  EXPECT_EQ(app.transfer.kind, DownloadKind::Ollama);
  EXPECT_EQ(app.transfer.name, "Qwen/Qwen3-8B");
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_EQ(fake->calls(), Names{"pull qwen3:8b"});

  transfer.sender->send(TransferProgress{"pulling abc", 40.0});
  poll_background(app);
  EXPECT_EQ(app.status_message, "pulling abc");
  EXPECT_EQ(app.transfer.progress, 40.0);
  transfer.sender->send(TransferProgress{"verifying digest", std::nullopt});
  poll_background(app);
  EXPECT_EQ(app.status_message, "verifying digest");
  EXPECT_EQ(app.transfer.progress, 40.0);  // no percentage: the bar stays
  poll_background(app);
  // Each poll with a transfer running adds one tick: the 40 percent message, the digest message
  // and one poll with nothing to read make three.
  EXPECT_EQ(app.transfer.tick, 3u);

  // Set before TransferDone is sent, because the refresh that follows it reads this listing and
  // marks the model as installed.
  fake->ollama_listing = {{"qwen3:8b"}, true, 1};
  transfer.sender->send(TransferDone{});
  poll_background(app);
  EXPECT_EQ(app.status_message, "Download complete via Ollama!");
  EXPECT_FALSE(app.transfer.task);
  EXPECT_FALSE(app.transfer.kind);
  EXPECT_FALSE(app.transfer.progress);
  settle(app);  // the refresh runs in the background and lands later
  // A refresh started by a finished download leaves the message alone, whereas one started with r
  // reports its own end.
  EXPECT_EQ(app.status_message, "Download complete via Ollama!");
  EXPECT_TRUE(installed("Qwen/Qwen3-8B"));
  EXPECT_EQ(app.transfer.name, "Qwen/Qwen3-8B");  // kept after the end
  poll_background(app);
  // The poll that took TransferDone was the fourth tick. The polls after it found no task and
  // added none.
  EXPECT_EQ(app.transfer.tick, 4u);  // no transfer, no tick
}

TEST_F(TransferTest, ErrorEndsWithoutRefresh) {
  start_pull();
  // This listing would show the model as installed if it were read, so the check below can tell an
  // ended transfer from a refreshed one.
  fake->ollama_listing = {{"qwen3:8b"}, true, 1};
  transfer.sender->send(TransferProgress{"pulling", 10.0});
  transfer.sender->send(TransferError{"manifest unknown"});
  // One pass takes both queued messages, and the error, coming last, decides the status.
  poll_background(app);
  EXPECT_EQ(app.status_message, "Error: manifest unknown");
  EXPECT_FALSE(app.transfer.task);
  EXPECT_FALSE(app.transfer.progress);
  EXPECT_FALSE(installed("Qwen/Qwen3-8B"));
  EXPECT_EQ(fake->calls(), Names{"pull qwen3:8b"});
}

TEST_F(TransferTest, ClosedChannelEndsAndRefreshes) {
  start_pull();
  // Closes the channel with neither TransferDone nor TransferError sent. That ends the transfer
  // with a neutral message and, unlike an error, still refreshes the installed lists.
  transfer.sender.reset();
  poll_background(app);
  settle(app);
  EXPECT_EQ(app.status_message, "Pull ended");
  EXPECT_FALSE(app.transfer.task);
  EXPECT_FALSE(app.transfer.kind);
  EXPECT_EQ(fake->calls(),
            (Names{"pull qwen3:8b", "refresh ollama", "scan mlx", "scan gguf /fake/models"}));
}

TEST_F(TransferTest, DownloadKeyDoesNothingWhileATransferRunsAndQQuitsAtOnce) {
  start_pull();
  // A second start is ready, so a download begun by mistake would succeed and show up in the
  // recorded calls.
  fake->starts.push_back(scripted_transfer().start);
  handle_key(app, key_char('j'));
  handle_key(app, key_char('d'));
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_EQ(app.status_message, "Pulling qwen3:8b...");
  EXPECT_EQ(fake->calls(), Names{"pull qwen3:8b"});

  // Quitting neither asks nor waits for the running pull.
  handle_key(app, key_char('q'));
  EXPECT_TRUE(app.should_quit);
}

TEST_F(TransferTest, StartFailureLeavesTheStateIdle) {
  fake->starts.push_back(TransferStart(make_error("connection refused")));
  handle_key(app, key_char('d'));
  settle(app);
  // Space confirms the choice in the picker, as Enter does. The failure is reported in the same
  // key press, with no settle in between.
  handle_key(app, key_char(' '));
  EXPECT_EQ(app.status_message, "Pull failed: connection refused");
  EXPECT_FALSE(app.transfer.task);
  EXPECT_EQ(app.mode, InputMode::Normal);
}

// ---- The download action and the picker.

TEST(DownloadAction, InstalledModelsAreNotOffered) {
  auto fake = std::make_shared<ScriptedProviders>();
  RuntimeStatus rt = no_runtimes();
  rt.llamacpp_available = true;
  // Installed GGUF names are in lower case and without the owner, so seer-11b stands for
  // gamma/Seer-11B, the model in the first row, where the cursor starts.
  rt.gguf_installed = {"seer-11b"};
  TuiApp app = make_app(fake, rt);
  handle_key(app, key_char('d'));
  EXPECT_EQ(app.status_message, "Already installed");
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_FALSE(app.picker.model);
}

TEST(DownloadAction, ChoicesInOrderAndThePicker) {
  struct Case {
    const char* name;
    const char* model;  // gamma/Seer-11B has no GGUF source, alpha/Chatter-4B has one
    bool ollama, llamacpp, tag, repo;
    std::vector<DownloadKind> choices;
    bool asks_hub;  // the model's availability check asked the hub
  };
  using DK = DownloadKind;
  const Case cases[] = {
      {"both", "alpha/Chatter-4B", true, true, true, false, {DK::Ollama, DK::LlamaCpp}, false},
      {"one choice still opens the picker",
       "alpha/Chatter-4B",
       true,
       false,
       true,
       false,
       {DK::Ollama},
       false},
      {"GGUF through the hub", "gamma/Seer-11B", false, true, false, true, {DK::LlamaCpp}, true},
      {"nothing found", "gamma/Seer-11B", true, true, false, false, {}, true},
      {"tag but Ollama missing", "gamma/Seer-11B", false, true, true, false, {}, true},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<ScriptedProviders>();
    RuntimeStatus rt = no_runtimes();
    // The program alone is enough for the Ollama choice; these cases never set ollama_answered.
    rt.ollama_program = c.ollama;
    rt.llamacpp_available = c.llamacpp;
    rt.mlx_available = !c.ollama && !c.llamacpp;
    const std::string name = c.model;
    if (c.repo) fake->repos[name] = "hub/repo";
    TuiApp app =
        make_app(fake, rt, c.tag ? with_ollama_tag(small_catalog(), name, "tag") : small_catalog());
    select_model(app, name);
    settle_all(app);
    const Names hub_asked = fake->hub_questions();
    // Counts this one name, because the checks of other rows may have asked the hub too.
    EXPECT_EQ(std::count(hub_asked.begin(), hub_asked.end(), name), c.asks_hub ? 1 : 0) << c.name;

    // "d" takes the check's answer: no second question.
    fake->forget_questions();
    // The check has already answered, so the picker opens, or the refusal appears, within this
    // call and no settle is needed.
    start_download(app);
    EXPECT_TRUE(fake->hub_questions().empty()) << c.name;
    EXPECT_EQ(app.picker.choices, c.choices) << c.name;
    if (c.choices.empty()) {
      EXPECT_EQ(app.status_message, "No downloadable format found for this model") << c.name;
      EXPECT_EQ(app.mode, InputMode::Normal) << c.name;
      continue;
    }
    EXPECT_EQ(app.mode, InputMode::DownloadPicker) << c.name;
    EXPECT_EQ(app.picker.model, name) << c.name;
    EXPECT_EQ(app.status_message, "Choose download runtime and press Enter") << c.name;
  }
}

// A slow hub: "d" says what it waits for, keys keep working, the picker
// opens when the answer comes.
TEST(DownloadAction, LooksUpInTheBackgroundWhileKeysWork) {
  auto fake = std::make_shared<ScriptedProviders>();
  fake->repos["gamma/Seer-11B"] = "hub/Seer";
  // Held before the app is made, since construction already starts checks that would otherwise get
  // their answers.
  fake->hold();
  RuntimeStatus rt = no_runtimes();
  rt.llamacpp_available = true;
  TuiApp app = make_app(fake, rt);
  select_model(app, "gamma/Seer-11B");
  handle_key(app, key_char('d'));
  EXPECT_EQ(app.status_message, "Looking up download options for gamma/Seer-11B...");
  EXPECT_EQ(app.mode, InputMode::Normal);
  handle_key(app, key_char('d'));
  EXPECT_EQ(app.status_message, "Still looking up download options for gamma/Seer-11B...");
  press(app, {key_char('j'), key_char('j')});
  EXPECT_EQ(app.selected, 2u);
  for (int i = 0; i < 3; ++i) poll_background(app);
  EXPECT_EQ(app.mode, InputMode::Normal);

  fake->release();
  settle(app);
  EXPECT_EQ(app.mode, InputMode::DownloadPicker);
  // The picker opens for the model that was asked about, although the cursor has moved on to row 2
  // meanwhile.
  EXPECT_EQ(app.picker.model, "gamma/Seer-11B");
  EXPECT_EQ(app.picker.choices, std::vector<DownloadKind>{DownloadKind::LlamaCpp});
  EXPECT_EQ(app.background.hub_repos.at("gamma/Seer-11B"), "hub/Seer");
}

TEST(DownloadAction, AnAnswerThatComesInAnotherModeDoesNotOpenThePicker) {
  auto fake = std::make_shared<ScriptedProviders>();
  fake->repos["gamma/Seer-11B"] = "hub/Seer";
  fake->hold();
  RuntimeStatus rt = no_runtimes();
  rt.llamacpp_available = true;
  TuiApp app = make_app(fake, rt);
  select_model(app, "gamma/Seer-11B");
  // The lookup is still waiting when / enters search and x is typed. A picker opening now would
  // take the keys meant for the search text, so the answer only changes the status line.
  press(app, {key_char('d'), key_char('/'), key_char('x')});
  fake->release();
  settle(app);
  EXPECT_EQ(app.mode, InputMode::Search);
  EXPECT_EQ(app.filters.search.text, "x");
  EXPECT_EQ(app.status_message, "Download options for gamma/Seer-11B found: press d to choose");
}

TEST(DownloadAction, PickerMovesConfirmsAndCancels) {
  auto fake = std::make_shared<ScriptedProviders>();
  RuntimeStatus rt = no_runtimes();
  rt.ollama_answered = true;
  rt.llamacpp_available = true;
  TuiApp app =
      make_app(fake, rt, with_ollama_tag(small_catalog(), "alpha/Chatter-4B", "chatter:4b"));
  app.selected = 2;  // alpha/Chatter-4B, GGUF source ggufs/Chatter-4B
  settle_all(app);
  fake->forget_questions();

  // The choice stops at the ends: j goes to 1, the second j stays there, k goes to 0 and j back to
  // 1. If it wrapped around, the same keys would end at 0.
  press(app, {key_char('d'), key_char('j'), key_char('j'), key_char('k'), key_char('j')});
  EXPECT_EQ(app.picker.choice, 1u);
  // In the picker q cancels and clears the picker's state; it does not quit.
  press(app, {key_char('q')});
  EXPECT_EQ(app.status_message, "Download cancelled");
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_TRUE(app.picker.choices.empty());
  EXPECT_EQ(app.picker.choice, 0u);
  EXPECT_FALSE(app.picker.model);

  ScriptedTransfer t = scripted_transfer();
  fake->starts.push_back(std::move(t.start));
  // Down moves from the cleared choice 0 to 1, which is llama.cpp, as Ollama is listed first.
  press(app, {key_char('d'), key_press(KeyCode::Down), key_press(KeyCode::Enter)});
  EXPECT_EQ(app.status_message, "Listing GGUF files of ggufs/Chatter-4B...");
  settle(app);
  EXPECT_EQ(fake->calls(), Names{"gguf /fake/models ggufs/Chatter-4B"});
  EXPECT_TRUE(fake->hub_questions().empty());  // the catalog's first source is used
  EXPECT_EQ(app.status_message, "Downloading GGUF from ggufs/Chatter-4B...");
  EXPECT_EQ(app.transfer.kind, DownloadKind::LlamaCpp);
  EXPECT_EQ(app.transfer.progress, 0.0);
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_FALSE(app.picker.model);

  t.sender->send(TransferDone{});
  poll_background(app);
  EXPECT_EQ(app.status_message, "Download complete via llama.cpp!");
}

TEST(DownloadAction, ConfirmMessages) {
  struct Case {
    const char* name;
    DownloadKind kind;
    std::string model;  // Seer has no GGUF source, Chatter has one
    bool repo;
    std::optional<std::string> start_error;  // the scripted start fails with this
    std::string status;
    Names calls;
  };
  using DK = DownloadKind;
  const Case cases[] = {
      {"GGUF from the hub",
       DK::LlamaCpp,
       "gamma/Seer-11B",
       true,
       std::nullopt,
       "Downloading GGUF from hub/Seer...",
       {"gguf /fake/models hub/Seer"}},
      {"no GGUF repository",
       DK::LlamaCpp,
       "gamma/Seer-11B",
       false,
       std::nullopt,
       "No GGUF repo found in remote registry",
       {}},
      {"GGUF start fails",
       DK::LlamaCpp,
       "alpha/Chatter-4B",
       false,
       "bad name",
       "GGUF download failed: bad name",
       {"gguf /fake/models ggufs/Chatter-4B"}},
      {"no Ollama tag",
       DK::Ollama,
       "gamma/Seer-11B",
       false,
       std::nullopt,
       "Not available in Ollama registry",
       {}},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<ScriptedProviders>();
    if (c.repo) fake->repos[c.model] = "hub/Seer";
    ScriptedTransfer transfer = scripted_transfer();  // kept open while the test looks
    // A start is queued even for cases that should not reach one; the comparison of the recorded
    // calls would show it being used.
    fake->starts.push_back(c.start_error ? TransferStart(make_error(*c.start_error))
                                         : std::move(transfer.start));
    TuiApp app = make_app(fake);
    // The picker's state is set by hand, without a check. That way a choice the picker would not
    // have offered, such as Ollama for a model without a tag, can still be confirmed.
    app.picker.model = c.model;
    app.picker.choices = {c.kind};
    app.mode = InputMode::DownloadPicker;
    handle_key(app, key_press(KeyCode::Enter));
    settle(app);
    EXPECT_EQ(app.status_message, c.status) << c.name;
    EXPECT_EQ(fake->calls(), c.calls) << c.name;
    EXPECT_EQ(app.mode, InputMode::Normal) << c.name;
    // rfind with position 0 tests for a prefix: only a status that begins with "Downloading" goes
    // with a running task, so "GGUF download failed" does not count.
    EXPECT_EQ(app.transfer.task.has_value(), c.status.rfind("Downloading", 0) == 0) << c.name;
  }
}

TEST(DownloadAction, MlxModelsOnAppleDownloadDirectly) {
  std::vector<CatalogModel> catalog = {dense_model("Qwen/Qwen3-8B", 8.0),
                                       dense_model("mlx-community/Some-Model-4bit", 8.0)};
  struct Case {
    std::size_t row;
    bool started;
    std::string status;
  };
  // A name already under mlx-community is used in lower case, and another one goes through
  // mlx_repo_for. The last case repeats row 0 with a start that fails.
  const Case cases[] = {
      {0, true, "Pulling mlx-community/" + mlx_repo_for(named_model("Qwen/Qwen3-8B")) + "..."},
      {1, true, "Pulling mlx-community/some-model-4bit..."},
      {0, false, "MLX pull failed: hf not found"},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<ScriptedProviders>();
    ScriptedTransfer transfer = scripted_transfer();  // kept open while the test looks
    fake->starts.push_back(c.started ? std::move(transfer.start)
                                     : TransferStart(make_error("hf not found")));
    RuntimeStatus rt = no_runtimes();
    rt.mlx_available = true;
    TuiApp app = make_app(fake, rt, catalog, apple_machine(64.0));
    select_model(app, catalog[c.row].name);
    handle_key(app, key_char('d'));
    // Set as soon as d is pressed, before the start has answered; no picker comes in between.
    EXPECT_EQ(app.transfer.starting, catalog[c.row].name);
    settle(app);
    EXPECT_EQ(app.status_message, c.status);
    EXPECT_EQ(app.mode, InputMode::Normal);
    EXPECT_EQ(app.transfer.task.has_value(), c.started);
    EXPECT_EQ(app.transfer.kind.has_value(), c.started);
    if (c.started) {
      EXPECT_EQ(app.transfer.kind, DownloadKind::Mlx);
      // An MLX pull begins with no progress value, where the Ollama and GGUF transfers begin at
      // 0.0.
      EXPECT_FALSE(app.transfer.progress);
    }
  }
}

// ---- Work that waits on the network or another program never holds the keys up.

TEST(BackgroundWork, RefreshRunsWhileKeysWork) {
  auto fake = std::make_shared<ScriptedProviders>();
  RuntimeStatus rt = no_runtimes();
  rt.ollama_answered = true;
  TuiApp app = make_app(fake, rt);
  settle(app);
  // Changed after the app was built, so only the refresh can bring in this count and the installed
  // mark.
  fake->gguf_cache = {{"coder-7b"}, 1};
  fake->hold();
  press(app, {key_char('r')});
  EXPECT_EQ(app.status_message, "Refreshing installed models...");
  press(app, {key_char('j'), key_char('r')});
  EXPECT_EQ(app.selected, 1u);
  EXPECT_EQ(app.status_message, "Still refreshing installed models...");
  for (int i = 0; i < 3; ++i) poll_background(app);
  EXPECT_TRUE(app.background.refreshing);
  fake->release();
  settle(app);
  EXPECT_EQ(app.status_message, "Installed models refreshed");
  EXPECT_EQ(app.runtimes.gguf_count, 1u);
  EXPECT_TRUE(app.fits[*fit_named(app, "beta/Coder-7B")].installed);
}

TEST(BackgroundWork, AGgufDownloadStartsInTheBackground) {
  auto fake = std::make_shared<ScriptedProviders>();
  ScriptedTransfer transfer = scripted_transfer();
  fake->starts.push_back(std::move(transfer.start));
  RuntimeStatus rt = no_runtimes();
  rt.llamacpp_available = true;
  TuiApp app = make_app(fake, rt);
  settle(app);
  fake->hold();  // the file listing waits
  app.picker.model = "alpha/Chatter-4B";
  app.picker.choices = {DownloadKind::LlamaCpp};
  app.mode = InputMode::DownloadPicker;
  press(app, {key_press(KeyCode::Enter)});
  EXPECT_EQ(app.status_message, "Listing GGUF files of ggufs/Chatter-4B...");
  EXPECT_EQ(app.mode, InputMode::Normal);
  // The task exists only once the file listing and the start have both succeeded. Until then the
  // download is known as starting.
  EXPECT_FALSE(app.transfer.task);
  press(app, {key_char('j'), key_char('d')});  // keys work; "d" says a download is starting
  EXPECT_EQ(app.selected, 1u);
  EXPECT_EQ(app.status_message, "The download of alpha/Chatter-4B is starting...");
  fake->release();
  settle(app);
  EXPECT_EQ(app.status_message, "Downloading GGUF from ggufs/Chatter-4B...");
  EXPECT_EQ(app.transfer.kind, DownloadKind::LlamaCpp);
  EXPECT_EQ(app.transfer.name, "alpha/Chatter-4B");
}

TEST(BackgroundWork, ClosingTheInterfaceDoesNotWaitForAJobStillWaiting) {
  auto fake = std::make_shared<ScriptedProviders>();
  fake->hold();
  RuntimeStatus rt = no_runtimes();
  rt.ollama_answered = true;
  // The fake is declared outside the block and outlives the app. The block's end destroys the app
  // while all its jobs are still held, so a destructor that joined them would hang instead of
  // ending within two seconds.
  auto began = std::chrono::steady_clock::now();
  {
    TuiApp app = make_app(fake, rt, numbered_catalog(40));  // twelve checks wait on the tag table
    ASSERT_EQ(app.background.threads.count(), kMaxPendingChecks);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  fake->release();  // the jobs left behind end on their own
}

}  // namespace
}  // namespace vantor

// ---- The detail view reads an installed model's file in the background.

namespace vantor {
namespace {

InstalledFigures figures_from(std::string source) {
  InstalledFigures f;
  f.source = std::move(source);
  return f;
}

// Reads are recorded as "figures", the model, the directory and the token limit. Each match adds
// one, as true converts to 1.
std::size_t figure_reads(const ScriptedProviders& fake) {
  std::size_t n = 0;
  for (const auto& call : fake.calls()) n += call.starts_with("figures ");
  return n;
}

TEST(FileFigures, ReadOnceForTheInstalledModelTheDetailViewShows) {
  auto fake = std::make_shared<ScriptedProviders>();
  // Only this model has scripted figures; the other installed one therefore answers NotFound
  // further down.
  fake->figures.emplace("beta/Coder-7B", figures_from("/fake/models/coder-7b.gguf"));
  RuntimeStatus rt = no_runtimes();
  rt.llamacpp_available = true;
  rt.gguf_installed = {"coder-7b", "seer-11b"};
  // Built with TuiApp::create to pass a limit of 2048 tokens, which the recorded call is checked
  // against.
  TuiApp app = TuiApp::create(small_catalog(), test_machine(), 2048, rt, std::nullopt, fake);
  settle(app);
  select_model(app, "beta/Coder-7B");
  settle(app);
  EXPECT_EQ(figure_reads(*fake), 0u) << "the table alone reads no file";

  fake->hold();
  press(app, {key_press(KeyCode::Enter)});
  poll_background(app);
  EXPECT_TRUE(app.background.file_figures.pending.count("beta/Coder-7B"));
  fake->release();
  settle(app);
  // A reference to the app's own map, so the checks after later reads see the new entries too.
  const auto& read = app.background.file_figures.read;
  ASSERT_TRUE(read.count("beta/Coder-7B"));
  ASSERT_TRUE(read.at("beta/Coder-7B"));
  EXPECT_EQ(read.at("beta/Coder-7B")->source, "/fake/models/coder-7b.gguf");
  // The catalog's 4096 tokens capped at 2048, as the table's analyses take them.
  EXPECT_EQ(fake->calls().back(), "figures beta/Coder-7B /fake/models 2048");
  for (int i = 0; i < 3; ++i) poll_background(app);
  EXPECT_EQ(figure_reads(*fake), 1u);

  // Another installed model without a readable file answers NotFound; a
  // model that is not installed is not asked about.
  select_model(app, "gamma/Seer-11B");
  settle(app);
  EXPECT_EQ(read.at("gamma/Seer-11B").kind(), ErrorKind::NotFound);
  select_model(app, "alpha/Tiny-1B");
  settle(app);
  // The failed read of gamma/Seer-11B is the second one. alpha/Tiny-1B is not installed and adds
  // none.
  EXPECT_EQ(figure_reads(*fake), 2u);
  EXPECT_FALSE(read.count("alpha/Tiny-1B"));
}

TEST(FileFigures, NewInstalledListsForgetWhatWasReadAndDropReadsUnderway) {
  auto fake = std::make_shared<ScriptedProviders>();
  fake->figures.emplace("beta/Coder-7B", figures_from("coder.gguf"));
  RuntimeStatus rt = no_runtimes();
  rt.llamacpp_available = true;
  rt.gguf_installed = {"coder-7b"};
  TuiApp app = make_app(fake, rt);
  settle(app);
  select_model(app, "beta/Coder-7B");
  press(app, {key_press(KeyCode::Enter)});
  settle(app);
  ASSERT_TRUE(app.background.file_figures.read.count("beta/Coder-7B"));

  // The file is deleted while a second read (after a refresh) is underway:
  // the late answer must not bring the old figures back.
  InstalledListsRead lists;
  lists.gguf = {{"coder-7b"}, 1};
  // The list still names coder-7b, yet the figures are dropped, because the file behind the same
  // name may have changed. The next poll therefore starts a second read.
  apply_installed_lists(app, lists);
  EXPECT_TRUE(app.background.file_figures.read.empty());
  fake->hold();
  poll_background(app);
  ASSERT_TRUE(app.background.file_figures.pending.count("beta/Coder-7B"));
  // Empty lists mean that no model is installed any more, while the second read is still held.
  apply_installed_lists(app, InstalledListsRead{});
  fake->release();
  // Until the read's thread has ended, its answer may still be on its way.
  for (int i = 0; i < 5000 && app.background.threads.count() > 0; ++i) {
    poll_background(app);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The thread may have queued its answer after the loop's last poll and then ended, so one more
  // pass is needed to take it.
  poll_background(app);
  EXPECT_TRUE(app.background.file_figures.read.empty());
  // The first read and the dropped one. None follows, since the model no longer counts as
  // installed.
  EXPECT_EQ(figure_reads(*fake), 2u);
}

}  // namespace
}  // namespace vantor
