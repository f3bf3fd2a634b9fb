// Random key events in random modes must never break the state's invariants.

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "transfer_support.hpp"
#include "tui_app/text_edit.hpp"
#include "tui_app/tui_app.hpp"
#include "tui_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

// An ASSERT leaves only this function, not the test, so the event loop has to ask HasFatalFailure
// after each call. The trace puts the step number into the failure message.
void expect_invariants(const TuiApp& app, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(app.filters.providers.checked.size(), app.filters.providers.values.size());
  ASSERT_EQ(app.filters.use_cases.checked.size(), app.filters.use_cases.values.size());
  ASSERT_EQ(app.filters.capabilities.checked.size(), app.filters.capabilities.values.size());
  ASSERT_EQ(app.filters.quants.checked.size(), app.filters.quants.values.size());
  ASSERT_EQ(app.filters.run_modes.checked.size(), app.filters.run_modes.labels.size());
  ASSERT_EQ(app.filters.param_buckets.checked.size(), app.filters.param_buckets.values.size());
  // With no rows the selection must rest at 0, as apply_filters leaves it, because there is no
  // valid row for it to name.
  if (app.filtered.empty()) {
    ASSERT_EQ(app.selected, 0u);
  } else {
    ASSERT_LT(app.selected, app.filtered.size());
  }
  ASSERT_LE(app.filters.search.cursor, app.filters.search.text.size());
  ASSERT_TRUE(is_char_boundary(app.filters.search.text, app.filters.search.cursor));
  // A transfer's task and kind are set and cleared together; one without the other is a
  // half-finished state.
  ASSERT_EQ(app.transfer.task.has_value(), app.transfer.kind.has_value());
  ASSERT_LE(app.background.availability_pending.size(), kMaxPendingChecks);

  // The rows are exactly the fits that pass the filters, in order.
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < app.fits.size(); ++i)
    if (passes_filters(app, app.fits[i])) expected.push_back(i);
  // A handler that changes a filter, an installed flag or the order of the fits without calling
  // apply_filters afterwards fails here, since `filtered` would still hold the old indices.
  ASSERT_EQ(app.filtered, expected);

  // Column 0 is the marker, which the column cursor never enters, so its range is 1 to 13.
  ASSERT_GE(app.column_cursor, 1u);
  ASSERT_LE(app.column_cursor, kColumnCount);
  for (std::size_t i : app.compare_rows) ASSERT_LT(i, app.fits.size());
  if (app.plan.fit) {
    ASSERT_LT(*app.plan.fit, app.fits.size());
  }
  if (app.view == View::Plan) {
    ASSERT_LE(active_plan_input(app).cursor, active_plan_input(app).text.size());
  }
  if (!app.picker.choices.empty()) {
    ASSERT_LT(app.picker.choice, app.picker.choices.size());
  }
}

// Of ten equal draws, three give a special key, one Ctrl-u or Ctrl-d, one an arbitrary code point
// and five a character from kChars.
KeyEvent random_key(std::mt19937& rng) {
  // A repeated character is drawn more often. The non-ASCII ones take two or three bytes in UTF-8,
  // which tests the byte cursor, and U+3000 also separates search terms.
  static const std::u32string kChars =
      U"jkgGhlPUCVvfasirdddtmxcpq/ 0123456789.-_Qzé编程\u0301\u3000?JK";
  static const KeyCode kCodes[] = {
      KeyCode::Enter, KeyCode::Esc,     KeyCode::Backspace, KeyCode::Delete,
      KeyCode::Left,  KeyCode::Right,   KeyCode::Up,        KeyCode::Down,
      KeyCode::Home,  KeyCode::End,     KeyCode::PageUp,    KeyCode::PageDown,
      KeyCode::Tab,   KeyCode::BackTab, KeyCode::F,         KeyCode::Other};
  KeyEvent e;
  switch (rng() % 10) {
    case 0:
    case 1:
    case 2:
      e = key_press(kCodes[rng() % std::size(kCodes)]);
      break;
    case 3:
      e = key_ctrl(rng() % 2 ? U'u' : U'd');
      break;
    case 4:
      // The range ends at 0x11000F, so it covers the surrogates and sixteen values past U+10FFFF,
      // all of which insert_char must refuse.
      e = key_char(static_cast<char32_t>(rng() % 0x110010));  // any value, valid or not
      break;
    default:
      e = key_char(kChars[rng() % kChars.size()]);
  }
  if (rng() % 8 == 0) e.modifiers.alt = true;
  if (rng() % 20 == 0) e.kind = rng() % 2 ? KeyEventKind::Release : KeyEventKind::Repeat;
  return e;
}

// The seed is fixed and the standard defines the output of mt19937, so a failing step can be
// reached again by running the test unchanged. Adding or moving one draw changes everything after
// it.
TEST(RandomKeys, TenThousandEventsKeepEveryInvariant) {
  auto fake = std::make_shared<ScriptedProviders>();
  fake->repos["beta/Thinker-14B"] = "hub/Thinker";
  fake->gguf_cache = {{"coder-7b"}, 1};
  RuntimeStatus rt = no_runtimes();
  rt.ollama_answered = true;
  rt.llamacpp_available = true;
  TempDir dir;
  TuiApp app =
      make_app(fake, rt,
               with_ollama_tag(with_ollama_tag(small_catalog(), "alpha/Chatter-4B", "chatter:4b"),
                               "gamma/Seer-11B", "seer:11b"),
               test_machine(), dir.path + "/theme");

  std::mt19937 rng(20240611);
  std::deque<TransferSender> queued;  // senders of the scripted starts, in order
  std::optional<TransferSender> live;
  for (int step = 0; step < 10000; ++step) {
    // Now and then jump into a random mode, ready or not, or a screen of another size.
    if (rng() % 100 == 0) app.mode = static_cast<InputMode>(rng() % 12);
    if (rng() % 50 == 0) {
      app.viewport =
          Viewport{rng() % 40 + 1, static_cast<int>(rng() % 200), rng() % 30, rng() % 30};
    }
    // Keep transfers startable, and drive the one started last.
    while (fake->starts.size() < queued.size()) {
      // Both queues grow together, so a shorter `starts` means that starts were taken. Their
      // senders leave `queued` in the same order, and the last one taken stays in `live`.
      live = std::move(queued.front());
      queued.pop_front();
    }
    if (fake->starts.size() < 2) {
      ScriptedTransfer t = scripted_transfer();
      queued.push_back(std::move(*t.sender));
      fake->starts.push_back(std::move(t.start));
    }
    // `live` is kept after a done or failed message, so further messages may follow an outcome.
    if (live && rng() % 15 == 0) {
      switch (rng() % 4) {
        case 0:
          live->send(TransferProgress{"step", std::nullopt});
          break;
        case 1:
          live->send(TransferDone{});
          break;
        case 2:
          live->send(TransferError{"failed"});
          break;
        default:
          // Dropping the sender ends the transfer's channel without any outcome being sent.
          live.reset();
      }
    }
    // Polling on only a third of the steps lets messages wait while keys change the state beneath
    // them.
    if (rng() % 3 == 0) poll_background(app);
    if (app.should_quit) app.should_quit = false;
    // Random typing empties the list fast; now and then start filtering afresh.
    if (rng() % 60 == 0) {
      app.filters.search.text.clear();
      app.filters.search.cursor = 0;
      for (auto* boxes : {&app.filters.providers.checked, &app.filters.use_cases.checked,
                          &app.filters.capabilities.checked, &app.filters.quants.checked,
                          &app.filters.run_modes.checked, &app.filters.param_buckets.checked})
        boxes->assign(boxes->size(), true);
      // The boxes and the search text were written directly, past the key handling, so the rows
      // must be rebuilt before the next check.
      apply_filters(app);
    }

    KeyEvent key = random_key(rng);
    handle_key(app, key);
    expect_invariants(app, "step " + std::to_string(step));
    if (::testing::Test::HasFatalFailure()) return;
  }
  settle(app);
}

}  // namespace
}  // namespace vantor
