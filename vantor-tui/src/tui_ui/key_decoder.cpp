#include "tui_ui/key_decoder.hpp"

#include <algorithm>
#include <charconv>

namespace vantor {
namespace {

constexpr char kEsc = '\x1b';
// A control sequence longer than this is not one a key sends.
constexpr std::size_t kLongestSequence = 32;

Decoded incomplete() { return Decoded{std::nullopt, 0}; }
Decoded event(TerminalEvent e, std::size_t length) { return Decoded{std::move(e), length}; }
Decoded unknown(std::size_t length) { return Decoded{OtherEvent{}, length}; }

KeyEvent function_key(int n) {
  KeyEvent e = key_press(KeyCode::F);
  e.f_number = static_cast<std::uint8_t>(n);
  return e;
}

// The modifiers of an xterm parameter (1 + shift 1, alt 2, control 4, meta 8).
KeyEvent with_xterm_modifiers(KeyEvent e, int parameter) {
  const int bits = parameter - 1;
  if (bits <= 0) return e;
  e.modifiers.shift = e.modifiers.shift || (bits & 1) != 0;
  e.modifiers.alt = e.modifiers.alt || (bits & (2 | 8)) != 0;
  e.modifiers.control = e.modifiers.control || (bits & 4) != 0;
  return e;
}

KeyEvent with_alt(KeyEvent e) {
  e.modifiers.alt = true;
  return e;
}

// The key of "ESC [ n ~" (and rxvt's "^", "$", "@" forms): the numbers of
// xterm, screen/tmux, rxvt, PuTTY and the Linux console together.
std::optional<KeyEvent> numbered_key(int n) {
  switch (n) {
    case 1:
    case 7:
      return key_press(KeyCode::Home);
    case 3:
      return key_press(KeyCode::Delete);
    case 4:
    case 8:
      return key_press(KeyCode::End);
    case 5:
      return key_press(KeyCode::PageUp);
    case 6:
      return key_press(KeyCode::PageDown);
    default:
      break;
  }
  if (n >= 11 && n <= 15) return function_key(n - 10);  // F1-F5 (rxvt, PuTTY)
  if (n >= 17 && n <= 21) return function_key(n - 11);  // F6-F10
  if (n >= 23 && n <= 26) return function_key(n - 12);  // F11-F14
  if (n >= 28 && n <= 29) return function_key(n - 13);  // F15-F16
  if (n >= 31 && n <= 34) return function_key(n - 14);  // F17-F20
  return std::nullopt;                                  // Insert, and what no terminal sends
}

// The key of a final letter after "ESC [" or "ESC O".
std::optional<KeyEvent> lettered_key(char final) {
  switch (final) {
    case 'A':
      return key_press(KeyCode::Up);
    case 'B':
      return key_press(KeyCode::Down);
    case 'C':
      return key_press(KeyCode::Right);
    case 'D':
      return key_press(KeyCode::Left);
    case 'H':
      return key_press(KeyCode::Home);
    case 'F':
      return key_press(KeyCode::End);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return function_key(final - 'P' + 1);
    default:
      return std::nullopt;
  }
}

std::vector<int> numbers(std::string_view params) {
  std::vector<int> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = params.find(';', start);
    std::string_view piece =
        params.substr(start, end == std::string_view::npos ? params.size() - start : end - start);
    int value = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), value);
    out.push_back(value);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// A control sequence "ESC [ params final" as a key, or unknown.
TerminalEvent csi_event(std::string_view params, char final) {
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return OtherEvent{};  // "<", "?"...
  const std::vector<int> n = numbers(params);
  const int first = n.empty() ? 0 : n[0];
  const int modifier = n.size() > 1 ? n[1] : 0;
  if (final == 'Z') return key_press(KeyCode::BackTab);
  if (auto key = lettered_key(final)) return with_xterm_modifiers(*key, modifier);
  if (final == '~') {
    if (auto key = numbered_key(first)) return with_xterm_modifiers(*key, modifier);
    return OtherEvent{};
  }
  // rxvt: "^" Control, "$" Shift, "@" both; a..d are Shift with an arrow.
  if (final == '^' || final == '$' || final == '@') {
    auto key = numbered_key(first);
    if (!key) return OtherEvent{};
    key->modifiers.control = final != '$';
    key->modifiers.shift = final != '^';
    return *key;
  }
  if (final >= 'a' && final <= 'd' && params.empty()) {
    KeyEvent key = *lettered_key(static_cast<char>(final - 'a' + 'A'));
    key.modifiers.shift = true;
    return key;
  }
  return OtherEvent{};  // focus reports, keypad 5, replies, anything else
}

// "ESC [ ..." from the start of `b` (b[1] is '[').
Decoded decode_csi(std::string_view b, bool idle) {
  if (b.size() < 3) return idle ? event(key_char(U'[', {false, false, true}), 2) : incomplete();
  // The Linux console's F1-F5: ESC [ [ A ... ESC [ [ E.
  if (b[2] == '[') {
    if (b.size() < 4) return idle ? unknown(b.size()) : incomplete();
    if (b[3] >= 'A' && b[3] <= 'E') return event(function_key(b[3] - 'A' + 1), 4);
    return unknown(4);
  }
  // Old-style mouse report: ESC [ M and three raw bytes.
  if (b[2] == 'M') {
    if (b.size() < 6) return idle ? unknown(b.size()) : incomplete();
    return unknown(6);
  }
  std::size_t i = 2;
  while (i < b.size() && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
  const std::size_t params_end = i;
  // rxvt ends Shift forms with "$", which is an intermediate byte elsewhere.
  if (i < b.size() && b[i] == '$' && params_end > 2)
    return event(csi_event(b.substr(2, i - 2), '$'), i + 1);
  while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
  if (i >= b.size()) {
    if (i >= kLongestSequence) return unknown(i);
    return idle ? unknown(b.size()) : incomplete();
  }
  const char final = b[i];
  // A byte that cannot end a sequence: what came before is one unknown key.
  if (final < 0x40 || final > 0x7E) return unknown(i);
  if (i > params_end) return unknown(i + 1);  // intermediates: no key sends these
  return event(csi_event(b.substr(2, params_end - 2), final), i + 1);
}

// "ESC O ..." from the start of `b`.
Decoded decode_ss3(std::string_view b, bool idle) {
  if (b.size() < 3) return idle ? event(key_char(U'O', {false, false, true}), 2) : incomplete();
  std::size_t i = 2;
  while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;  // old modifier forms
  if (i >= b.size()) {
    if (i >= kLongestSequence) return unknown(i);
    return idle ? unknown(b.size()) : incomplete();
  }
  const char final = b[i];
  const int modifier = i > 2 ? numbers(b.substr(2, i - 2)).back() : 0;
  if (auto key = lettered_key(final)) return event(with_xterm_modifiers(*key, modifier), i + 1);
  if (final == 'M') return event(key_press(KeyCode::Enter), i + 1);  // keypad Enter
  // rxvt's Control with an arrow.
  if (final >= 'a' && final <= 'd') {
    KeyEvent key = *lettered_key(static_cast<char>(final - 'a' + 'A'));
    key.modifiers.control = true;
    return event(key, i + 1);
  }
  // The keypad in application mode sends its characters this way.
  static constexpr std::string_view kKeypadFinals = "pqrstuvwxyjklmnoX";
  static constexpr std::string_view kKeypadChars = "0123456789*+,-./=";
  if (auto at = kKeypadFinals.find(final); at != std::string_view::npos)
    return event(key_char(static_cast<char32_t>(kKeypadChars[at])), i + 1);
  if (final < 0x40 || final > 0x7E) return event(key_char(U'O', {false, false, true}), 2);
  return unknown(i + 1);
}

// A key that is not an escape sequence: a control byte or one UTF-8 character.
Decoded decode_plain(std::string_view b, bool idle) {
  const auto c = static_cast<unsigned char>(b[0]);
  switch (c) {
    case '\r':
    case '\n':
      return event(key_press(KeyCode::Enter), 1);
    case '\t':
      return event(key_press(KeyCode::Tab), 1);
    case 0x7F:
    case 0x08:
      return event(key_press(KeyCode::Backspace), 1);
    default:
      break;
  }
  // Raw mode hands Control+letter over as 1-26; Control+C is then the key "c".
  if (c >= 1 && c <= 26) return event(key_ctrl(U'a' + (c - 1)), 1);
  if (c < 0x20) return unknown(1);
  if (c < 0x80) return event(key_char(c), 1);
  const std::size_t len = c >= 0xF0 && c <= 0xF4  ? 4
                          : c >= 0xE0             ? 3
                          : c >= 0xC2 && c < 0xE0 ? 2
                                                  : 0;
  if (len == 0 || c > 0xF4) return unknown(1);
  char32_t cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= b.size()) return idle ? unknown(b.size()) : incomplete();
    const auto cc = static_cast<unsigned char>(b[k]);
    if ((cc & 0xC0) != 0x80) return unknown(k);
    cp = (cp << 6) | (cc & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return unknown(len);
  return event(key_char(cp), len);
}

// A key that begins with Esc and is no Alt form: a key string of the terminal
// description, a control sequence, or Esc itself. Nothing when `b` (which
// begins with Esc) is Esc followed by another key.
std::optional<Decoded> decode_escape_sequence(
    std::string_view b, bool idle, const std::vector<std::pair<std::string, KeyEvent>>& extra) {
  for (const auto& [sequence, key] : extra)
    if (sequence.size() > 1 && b.substr(0, sequence.size()) == sequence)
      return event(key, sequence.size());
  if (b.size() == 1) return idle ? event(key_press(KeyCode::Esc), 1) : incomplete();
  if (b[1] == '[') return decode_csi(b, idle);
  if (b[1] == 'O') return decode_ss3(b, idle);
  return std::nullopt;
}

// No key sends three Escs in a row: a run of them (a flood, pasted junk) is
// one unknown key, however it is cut into reads, and never a string of Esc
// presses that would close every view and quit. The run's last Esc may begin
// a real key, so it is left to begin one; a run longer than any sequence is
// reported without waiting for its end, keeping its last Esc. Nothing when
// `b` (beginning with `escs` Escs) is not such a run after all.
std::optional<Decoded> decode_esc_run(std::string_view b, std::size_t escs, bool idle) {
  if (escs < b.size()) {
    if (escs < 2) return std::nullopt;  // the one Esc left of a run begins the next key
    return unknown(escs - 1);
  }
  if (idle) return unknown(escs);
  if (escs < kLongestSequence) return incomplete();
  return unknown(escs - 1);
}

}  // namespace

Decoded decode_key(std::string_view b, bool idle,
                   const std::vector<std::pair<std::string, KeyEvent>>& extra,
                   bool within_esc_run) {
  if (b.empty()) return incomplete();
  if (b[0] != kEsc) return decode_plain(b, idle);
  const std::size_t escs = std::min(b.find_first_not_of(kEsc), b.size());
  if (escs >= 3 || within_esc_run) {
    if (auto noise = decode_esc_run(b, escs, idle)) return *noise;
  }
  // Esc then a key: that key with Alt (Alt+arrow is ESC and the arrow's
  // sequence). At most two Escs get here, so the loop turns at most twice.
  std::size_t alt = 0;
  for (;;) {
    const std::string_view at = b.substr(alt);
    Decoded key;
    if (at[0] != kEsc) {
      key = decode_plain(at, idle);
    } else if (auto sequence = decode_escape_sequence(at, idle, extra)) {
      key = *sequence;
    } else {
      ++alt;
      continue;
    }
    if (alt == 0 || key.length == 0) return alt == 0 ? key : incomplete();
    if (auto* k = std::get_if<KeyEvent>(&*key.event)) return event(with_alt(*k), key.length + alt);
    return unknown(key.length + alt);
  }
}

KeyDecoder::KeyDecoder(std::vector<std::pair<std::string, KeyEvent>> extra)
    : extra_(std::move(extra)) {
  // The longest sequence first, so that one that begins another does not hide it.
  std::stable_sort(extra_.begin(), extra_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void KeyDecoder::feed(std::string_view bytes) { buffer_.append(bytes); }

std::optional<TerminalEvent> KeyDecoder::next(bool idle) {
  if (buffer_.empty()) {
    // Silence with nothing held: a run of Escs, if one was going on, is over.
    if (idle) in_esc_run_ = false;
    return std::nullopt;
  }
  Decoded d = decode_key(buffer_, idle, extra_, in_esc_run_);
  if (d.length == 0) return std::nullopt;
  const std::size_t taken = std::min(d.length, buffer_.size());
  // A run reported in parts (cut short, or when the input paused within it):
  // Escs that follow before a pause with nothing held still belong to it.
  in_esc_run_ = std::holds_alternative<OtherEvent>(*d.event) && buffer_[0] == kEsc &&
                buffer_.find_first_not_of(kEsc) == std::string::npos;
  buffer_.erase(0, taken);
  return d.event;
}

}  // namespace vantor
