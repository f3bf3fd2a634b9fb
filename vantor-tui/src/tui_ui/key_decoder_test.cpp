#include "tui_ui/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor {
namespace {

using K = KeyCode;

KeyEvent k(K code, KeyModifiers m = {}) { return key_press(code, m); }
KeyEvent f(int n, KeyModifiers m = {}) {
  KeyEvent e = key_press(K::F, m);
  e.f_number = static_cast<std::uint8_t>(n);
  return e;
}
constexpr KeyModifiers kShift{true, false, false};
constexpr KeyModifiers kCtrl{false, true, false};
constexpr KeyModifiers kAlt{false, false, true};

// Every event of `bytes`, fed in one piece, the input going idle at the end.
std::vector<TerminalEvent> decode_all(const std::string& bytes,
                                      std::vector<std::pair<std::string, KeyEvent>> extra = {}) {
  KeyDecoder d(std::move(extra));
  d.feed(bytes);
  std::vector<TerminalEvent> out;
  while (auto e = d.next(false)) out.push_back(*e);
  while (auto e = d.next(true)) out.push_back(*e);
  return out;
}

std::string describe(const TerminalEvent& e) {
  if (std::holds_alternative<OtherEvent>(e)) return "other";
  if (std::holds_alternative<ResizeEvent>(e)) return "resize";
  const KeyEvent& key = std::get<KeyEvent>(e);
  std::string s = key.code == K::Char ? "char " + std::to_string(static_cast<int>(key.ch))
                                      : "code " + std::to_string(static_cast<int>(key.code));
  if (key.code == K::F) s += " F" + std::to_string(key.f_number);
  if (key.modifiers.shift) s += " +shift";
  if (key.modifiers.control) s += " +ctrl";
  if (key.modifiers.alt) s += " +alt";
  return s;
}

std::string describe(const std::vector<TerminalEvent>& events) {
  std::string s;
  for (const auto& e : events) s += "[" + describe(e) + "]";
  return s;
}

struct Case {
  const char* terminal;
  std::string bytes;
  std::vector<TerminalEvent> events;
};

// The sequences of the terminals people run the interface in, whatever TERM says.
TEST(KeyDecoder, SequencesOfEveryCommonTerminal) {
  const Case cases[] = {
      // xterm, normal and application cursor mode, with modifiers.
      {"xterm", "\x1b[A\x1b[B\x1b[C\x1b[D", {k(K::Up), k(K::Down), k(K::Right), k(K::Left)}},
      {"xterm app mode",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {k(K::Up), k(K::Down), k(K::Right), k(K::Left)}},
      {"xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", {k(K::Home), k(K::End), k(K::Home), k(K::End)}},
      {"xterm",
       "\x1b[5~\x1b[6~\x1b[3~\x1b[Z",
       {k(K::PageUp), k(K::PageDown), k(K::Delete), k(K::BackTab)}},
      {"xterm modifiers",
       "\x1b[1;5A\x1b[1;2H\x1b[3;3~",
       {k(K::Up, kCtrl), k(K::Home, kShift), k(K::Delete, kAlt)}},
      {"xterm F keys",
       "\x1bOP\x1bOS\x1b[15~\x1b[24~\x1b[1;2P",
       {f(1), f(4), f(5), f(12), f(1, kShift)}},
      // tmux, screen, PuTTY and the Linux console: Home and End numbered.
      {"tmux/screen/PuTTY/linux", "\x1b[1~\x1b[4~", {k(K::Home), k(K::End)}},
      {"PuTTY F1-F4", "\x1b[11~\x1b[14~", {f(1), f(4)}},
      {"linux F1-F5", "\x1b[[A\x1b[[E", {f(1), f(5)}},
      // rxvt: Home and End numbered 7 and 8, modifiers as final bytes.
      {"rxvt", "\x1b[7~\x1b[8~", {k(K::Home), k(K::End)}},
      {"rxvt modifiers",
       "\x1b[7^\x1b[8$\x1b[5@\x1b[a\x1bOd",
       {k(K::Home, kCtrl), k(K::End, kShift), k(K::PageUp, {true, true, false}), k(K::Up, kShift),
        k(K::Left, kCtrl)}},
      // Control bytes and characters.
      {"controls",
       "\r\n\t\x7f\x08",
       {k(K::Enter), k(K::Enter), k(K::Tab), k(K::Backspace), k(K::Backspace)}},
      {"Control+letters", "\x15\x04\x03", {key_ctrl(U'u'), key_ctrl(U'd'), key_ctrl(U'c')}},
      {"UTF-8", "j编📦", {key_char(U'j'), key_char(U'编'), key_char(U'📦')}},
      {"keypad in application mode", "\x1bOM\x1bOq", {k(K::Enter), key_char(U'1')}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(decode_all(c.bytes)), describe(c.events)) << c.terminal;
}

// Esc then a key within the escape delay is that key with Alt; a lone Esc is
// Esc once the input has gone idle; nothing unknown ever becomes Esc and loose
// characters.
TEST(KeyDecoder, AltFormsAndUnknownSequences) {
  const Case cases[] = {
      {"Alt+b",
       "\x1b"
       "b",
       {key_char(U'b', kAlt)}},
      {"Alt+G and Alt+digit",
       "\x1bG\x1b"
       "5",
       {key_char(U'G', kAlt), key_char(U'5', kAlt)}},
      {"Alt+Enter, Alt+Backspace", "\x1b\r\x1b\x7f", {k(K::Enter, kAlt), k(K::Backspace, kAlt)}},
      {"Alt+arrow as Esc and the arrow's sequence", "\x1b\x1b[A", {k(K::Up, kAlt)}},
      {"Alt+UTF-8", "\x1b编", {key_char(U'编', kAlt)}},
      {"Alt+[ and Alt+O alone", "\x1b[", {key_char(U'[', kAlt)}},
      {"lone Esc once idle", "\x1b", {k(K::Esc)}},
      {"Esc Esc", "\x1b\x1b", {k(K::Esc, kAlt)}},
      {"three Escs are no key", "\x1b\x1b\x1b", {OtherEvent{}}},
      {"a run of Escs, then Alt+key",
       "\x1b\x1b\x1b\x1b"
       "b",
       {OtherEvent{}, key_char(U'b', kAlt)}},
      {"a run of Escs, then an arrow", "\x1b\x1b\x1b\x1b[A", {OtherEvent{}, k(K::Up)}},
      {"Insert is no key here", "\x1b[2~", {OtherEvent{}}},
      {"unknown number", "\x1b[99~j", {OtherEvent{}, key_char(U'j')}},
      {"unknown final", "\x1b[1;5Yq", {OtherEvent{}, key_char(U'q')}},
      {"private and intermediate bytes", "\x1b[?25h\x1b[1 q", {OtherEvent{}, OtherEvent{}}},
      {"SGR mouse report", "\x1b[<0;12;5M\x1b[<0;12;5m", {OtherEvent{}, OtherEvent{}}},
      {"old mouse report and its three raw bytes", "\x1b[M !!q", {OtherEvent{}, key_char(U'q')}},
      {"focus reports", "\x1b[I\x1b[O", {OtherEvent{}, OtherEvent{}}},
      {"unknown SS3", "\x1bOzq", {OtherEvent{}, key_char(U'q')}},
      {"cut short and idle", "\x1b[1;", {OtherEvent{}}},
      {"a control byte inside a sequence", "\x1b[1\x03", {OtherEvent{}, key_ctrl(U'c')}},
      {"invalid UTF-8", "\xff\xc3q", {OtherEvent{}, OtherEvent{}, key_char(U'q')}},
      {"overlong lead, stray continuation, surrogate",
       "\xc0\xaf\xed\xa0\x80",
       {OtherEvent{}, OtherEvent{}, OtherEvent{}}},
  };
  for (const Case& c : cases) {
    const std::vector<TerminalEvent> got = decode_all(c.bytes);
    EXPECT_EQ(describe(got), describe(c.events)) << c.terminal;
    // The bug this guards against: an Esc key followed by what came after it.
    if (c.bytes.size() > 1 && c.bytes[0] == '\x1b' && !got.empty()) {
      const auto* key = std::get_if<KeyEvent>(&got.front());
      EXPECT_FALSE(key && key->code == K::Esc && !key->modifiers.alt) << c.terminal;
    }
  }
}

TEST(KeyDecoder, ASequenceSplitAcrossReadsWaitsForItsRest) {
  KeyDecoder d;
  d.feed("\x1b");
  EXPECT_FALSE(d.next(false).has_value());  // Esc, or the start of a sequence?
  d.feed("[");
  EXPECT_FALSE(d.next(false).has_value());
  d.feed("4");
  EXPECT_FALSE(d.next(false).has_value());
  d.feed("~j");
  EXPECT_EQ(describe(*d.next(false)), describe(k(K::End)));
  EXPECT_EQ(describe(*d.next(false)), describe(key_char(U'j')));
  EXPECT_FALSE(d.has_pending());

  d.feed("\xe7\xbc");  // two bytes of "编"
  EXPECT_FALSE(d.next(false).has_value());
  d.feed("\x96");
  EXPECT_EQ(describe(*d.next(false)), describe(key_char(U'编')));

  d.feed("\x1b");
  EXPECT_FALSE(d.next(false).has_value());
  EXPECT_EQ(describe(*d.next(true)), describe(k(K::Esc)));  // the escape delay passed
  EXPECT_FALSE(d.has_pending());
}

TEST(KeyDecoder, TheTerminalDescriptionsOwnKeysComeFirst) {
  // A terminal whose description sends Home as ESC [ 2 0 0 z (made up).
  const auto events = decode_all("\x1b[200z\x1b[1~", {{"\x1b[200z", k(K::Home)}});
  EXPECT_EQ(describe(events), describe(std::vector<TerminalEvent>{k(K::Home), k(K::Home)}));
}

// A flood of Escs (a paste of junk, a stuck key) once went one level deeper
// per Esc and overflowed the stack. However it is cut into reads, it is
// decoded without piling up, never becomes an Esc press (each would close a
// view, the last one quit), and the key after it comes through.
TEST(KeyDecoder, AFloodOfEscsIsNoKeyAndIsNeverHeldWhole) {
  const std::string flood(1 << 20, '\x1b');
  for (std::size_t piece : {std::size_t{4096}, std::size_t{4095}, std::size_t{31}, std::size_t{2},
                            std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    KeyDecoder d;
    std::size_t most_held = 0, keys = 0;
    auto take = [&](bool idle) {
      while (auto e = d.next(idle)) {
        if (auto* key = std::get_if<KeyEvent>(&*e)) {
          ++keys;
          EXPECT_EQ(describe(*key), describe(key_char(U'j'))) << "after the flood";
        }
      }
    };
    for (std::size_t at = 0; at < flood.size(); at += piece) {
      d.feed(std::string_view(flood).substr(at, piece));
      take(false);
      most_held = std::max(most_held, d.pending_bytes());
    }
    EXPECT_LT(most_held, 64u);
    take(true);  // the input goes idle: what is left of the run is no key either
    EXPECT_FALSE(d.has_pending());
    EXPECT_EQ(keys, 0u);
    d.feed("j");
    take(false);
    EXPECT_EQ(keys, 1u);
  }
  // The input pauses within the flood (the pasting program was slow): the
  // Escs after the pause are still the run. Only a pause with nothing held
  // ends it; an Esc after that is Esc again.
  KeyDecoder d;
  auto events = [&](std::string_view bytes, bool pause) {
    d.feed(bytes);
    std::string out;
    while (auto e = d.next(false)) out += describe(*e) + ";";
    // The escape delay passes with bytes held (a longer pause would find none).
    while (pause && d.has_pending())
      if (auto e = d.next(true)) out += describe(*e) + ";";
    return out;
  };
  EXPECT_EQ(events(std::string(100, '\x1b'), true), "other;other;");
  EXPECT_EQ(events("\x1b\x1b", true), "other;");
  EXPECT_EQ(events("\x1b", true), "other;");
  EXPECT_FALSE(d.next(true));  // nothing held, and the input still quiet
  EXPECT_EQ(events("\x1b", true), describe(k(K::Esc)) + ";");

  // Straight into the pure decoder: one unknown key for everything but the
  // last Esc, which may begin a key.
  const Decoded whole = decode_key(flood, false);
  EXPECT_TRUE(std::holds_alternative<OtherEvent>(*whole.event));
  EXPECT_EQ(whole.length, flood.size() - 1);
}

}  // namespace
}  // namespace vantor
