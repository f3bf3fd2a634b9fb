#include "tui_ui/tty_terminal.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "tui_ui/key_decoder.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

// Last: the terminal description's header defines a macro for every capability name.
#include <ncursesw/term.h>

namespace vantor {
namespace {

// The 16 standard colours as xterm shows them, for the nearest-colour search.
constexpr std::array<std::array<int, 3>, 16> kPalette16 = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

// The six values a channel can take in the colour cube, palette entries 16 to 231. The steps are
// uneven, so the nearest one is searched for, not computed.
constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// How long the rest of an escape sequence may take to arrive: bytes a
// terminal sends for one key come together, a person types slower.
constexpr std::chrono::milliseconds kEscapeDelay{25};

// Mouse reporting: button events, in the SGR encoding.
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1006h";
// Switches the modes off in the reverse order of switching them on.
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1000l";

// Squared distance: only the order of distances matters, so no root is needed. The largest value,
// 3 * 255 * 255 = 195075, fits an int.
int distance2(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// Returns an index, not a level. A tie keeps the lower one: 115 is 20 away from both 95 and 135
// and gives index 1.
int nearest_cube_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  return best;
}

// Named colours in palette order: Black is 0 ... White is 15.
int named_index(NamedColor c) { return static_cast<int>(c) - static_cast<int>(NamedColor::Black); }

// The first code point of a UTF-8 grapheme (for the terminal's width of it).
wchar_t first_code_point(std::string_view s) {
  // The lead byte's top bits give the length. `s` must not be empty; a symbol shorter than its
  // lead byte promises gives '?'.
  const auto c = static_cast<unsigned char>(s[0]);
  const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  if (static_cast<int>(s.size()) < len) return L'?';
  // The shift drops the length bits of the lead byte, and each later byte adds six bits. For 模, E6
  // A8 A1 gives 6, then 0x1A8, then 0x6A21.
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return static_cast<wchar_t>(cp);
}

// Takes the packed value apart again: 0x282a36 as a foreground becomes 38;2;40;42;54.
std::string sgr_color(bool foreground, const TerminalColor& c) {
  return fmt::format("\x1b[{};2;{};{};{}m", foreground ? 38 : 48, (c.value >> 16) & 0xFF,
                     (c.value >> 8) & 0xFF, c.value & 0xFF);
}

}  // namespace

// The order matters: fewer than 8 colours ends the choice before COLORTERM is looked at, so that
// variable cannot give colour to a terminal without it. Counts between the steps round down, so 88
// colours are used as 16.
ColorDepth color_depth(int colors, bool rgb_flag, std::optional<std::string_view> colorterm) {
  if (colors < 8) return ColorDepth::None;
  // Terminals with direct colour say so in COLORTERM even where their
  // description (xterm-256color, tmux-256color ...) does not.
  if (rgb_flag || colors >= 0x1000000 || colorterm == "truecolor" || colorterm == "24bit")
    return ColorDepth::Direct;
  if (colors >= 256) return ColorDepth::Palette256;
  if (colors >= 16) return ColorDepth::Sixteen;
  return ColorDepth::Eight;
}

int nearest_palette16(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  int best = 0;
  for (int i = 1; i < 16; ++i) {
    const auto& p = kPalette16[i];
    const auto& q = kPalette16[best];
    // Strictly smaller, so a tie keeps the lower index.
    if (distance2(r, g, b, p[0], p[1], p[2]) < distance2(r, g, b, q[0], q[1], q[2])) best = i;
  }
  return best;
}

// Compares the best cube colour with the best grey, and a tie goes to the cube. For (40, 42, 54)
// the cube offers entry 17 (0, 0, 95) at distance 5045; the mean 45 gives grey step 4, level 48,
// at distance 136, so the result is 236. The result is never below 16.
int nearest_palette256(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int ri = nearest_cube_level(r), gi = nearest_cube_level(g), bi = nearest_cube_level(b);
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cube_d = distance2(r, g, b, kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
  // The grey ramp 232-255 runs from 8 to 238 in steps of 10.
  const int mean = (r + g + b) / 3;
  // Adding 5 rounds to the nearest step. White has mean 255 and gives 25, which is cut to the last
  // step, 23.
  int step = (mean - 8 + 5) / 10;
  step = step < 0 ? 0 : step > 23 ? 23 : step;
  const int grey = 8 + 10 * step;
  const int grey_d = distance2(r, g, b, grey, grey, grey);
  return grey_d < cube_d ? 232 + step : cube;
}

// An empty result stands for the terminal's own colour: put_pen() writes nothing for it after its
// reset. Named colours stay palette entries even with direct colour, so they follow the user's
// palette.
TerminalColor terminal_color(UiColor color, ColorDepth depth) {
  using K = TerminalColor::Kind;
  if (color.is_reset() || depth == ColorDepth::None) return {};
  if (!color.is_rgb) {
    const int index = named_index(color.named);
    // Eight colours have no bright half, so a bright entry folds onto its plain one: 9 becomes 1.
    return {K::Palette, depth == ColorDepth::Eight ? index % 8 : index};
  }
  switch (depth) {
    case ColorDepth::Direct:
      return {K::Rgb, (color.r << 16) | (color.g << 8) | color.b};
    case ColorDepth::Palette256:
      return {K::Palette, nearest_palette256(color.r, color.g, color.b)};
    case ColorDepth::Sixteen:
      return {K::Palette, nearest_palette16(color.r, color.g, color.b)};
    case ColorDepth::Eight:
      return {K::Palette, nearest_palette16(color.r, color.g, color.b) % 8};
    case ColorDepth::None:
      break;
  }
  return {};
}

TerminalPen terminal_pen(UiColor fg, UiColor bg, bool bold, ColorDepth depth, bool can_dim) {
  using K = TerminalColor::Kind;
  TerminalPen pen{terminal_color(fg, depth), terminal_color(bg, depth), bold, false};
  const bool few_colours = depth == ColorDepth::Eight || depth == ColorDepth::Sixteen;
  const bool black_fg = pen.fg.kind == K::Palette && pen.fg.value == 0;
  const bool dark_bg =
      pen.bg.kind == K::Default || (pen.bg.kind == K::Palette && pen.bg.value == 0);
  if (!few_colours || !black_fg || !dark_bg) return pen;
  if (depth == ColorDepth::Sixteen) {
    pen.fg.value = 8;
    return pen;
  }
  pen.fg = {};
  pen.dim = can_dim;
  return pen;
}

std::string without_padding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "$<") == 0) {
      const std::size_t close = text.find('>', i + 2);
      const std::string_view inside =
          close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      // A delay is a number, perhaps with a fraction, and the flags * and /.
      const bool delay = !inside.empty() && std::isdigit(static_cast<unsigned char>(inside[0])) &&
                         inside.find_first_not_of("0123456789.*/") == std::string_view::npos;
      if (delay) {
        i = close;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// ---- ScreenWriter.

ScreenWriter::ScreenWriter(OutputCaps caps) : caps_(std::move(caps)) {}

void ScreenWriter::put_pen(std::string& out, const Pen& pen) {
  if (pen_ == pen) return;
  // From a clean slate: a reset, then what the cell needs.
  out += caps_.reset;
  if (pen.bold) out += caps_.bold;
  if (pen.dim) out += caps_.dim;
  for (bool fg : {true, false}) {
    const TerminalColor& c = fg ? pen.fg : pen.bg;
    if (c.kind == TerminalColor::Kind::Palette)
      out += (fg ? caps_.palette_fg : caps_.palette_bg)(c.value);
    if (c.kind == TerminalColor::Kind::Rgb) out += sgr_color(fg, c);
  }
  pen_ = pen;
}

std::string ScreenWriter::update(const CellBuffer& frame, std::optional<Position> cursor) {
  std::string out;
  const bool repaint = !have_shown_ || shown_.width != frame.width || shown_.height != frame.height;
  if (repaint) {
    out += caps_.reset;
    out += caps_.clear;
    pen_.reset();
    at_.reset();
  }
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const Cell& cell = *frame.cell(x, y);
      if (cell.is_continuation()) continue;
      if (!repaint && cell == *shown_.cell(x, y)) continue;
      // Writing the bottom-right cell would scroll a terminal that wraps there.
      if (caps_.wraps_at_last_cell && x == frame.width - 1 && y == frame.height - 1) continue;
      const Cell* next = frame.cell(x + 1, y);
      const bool wide = next != nullptr && next->is_continuation();
      if (at_ != Position{x, y}) out += caps_.move(x, y);
      put_pen(out, terminal_pen(cell.fg, cell.bg, cell.bold, caps_.depth, !caps_.dim.empty()));
      out += cell.symbol;
      if (all_ascii(cell.symbol)) {
        at_ = Position{x + 1, y};
        continue;
      }
      // A character the buffer counts as wide but the terminal as narrow
      // would leave its second cell stale: blank it.
      if (wide && ::wcwidth(first_code_point(cell.symbol)) < 2) out += ' ';
      at_.reset();
    }
  }
  shown_ = frame;
  have_shown_ = true;

  if (cursor) {
    if (repaint || !out.empty() || cursor_ != cursor) out += caps_.move(cursor->x, cursor->y);
    if (cursor_shown_ != true) out += caps_.show_cursor;
    cursor_shown_ = true;
    at_ = cursor;
  } else if (cursor_shown_ != false) {
    out += caps_.hide_cursor;
    cursor_shown_ = false;
  }
  cursor_ = cursor;
  return out;
}

// ---- TtyTerminal.

struct TtyTerminal::State {
  termios saved{};
  // Lets restore() run from both a failed open() and the destructor but act only once.
  bool restored = false;
  KeyDecoder decoder;
  ScreenWriter writer;
  TerminalSize last_size;
  int empty_reads = 0;  // readable input that gave no byte, in a row
  std::string leave;    // what restore() writes

  State(KeyDecoder d, ScreenWriter w) : decoder(std::move(d)), writer(std::move(w)) {}
};

namespace {

// A string capability of the description, empty when it has none; padding
// is left out, here and in what tiparm() makes of it.
std::string capability(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return without_padding(s);
}

// The description's own key strings, for keys of terminals the built-in tables do not know.
std::vector<std::pair<std::string, KeyEvent>> described_keys() {
  std::vector<std::pair<std::string, KeyEvent>> keys;
  const std::pair<const char*, KeyCode> named[] = {
      {"kcuu1", KeyCode::Up},     {"kcud1", KeyCode::Down},   {"kcub1", KeyCode::Left},
      {"kcuf1", KeyCode::Right},  {"khome", KeyCode::Home},   {"kend", KeyCode::End},
      {"kpp", KeyCode::PageUp},   {"knp", KeyCode::PageDown}, {"kdch1", KeyCode::Delete},
      {"kcbt", KeyCode::BackTab}, {"kent", KeyCode::Enter},
  };
  for (const auto& [cap, code] : named) {
    std::string s = capability(cap);
    // Only sequences of at least two bytes that begin with Escape are taken. A single byte would
    // clash with a typed character or the Escape key itself.
    if (s.size() > 1 && s[0] == '\x1b') keys.emplace_back(std::move(s), key_press(code));
  }
  for (int f = 1; f <= 12; ++f) {
    std::string s = capability(fmt::format("kf{}", f).c_str());
    if (s.size() < 2 || s[0] != '\x1b') continue;
    KeyEvent e = key_press(KeyCode::F);
    e.f_number = static_cast<std::uint8_t>(f);
    keys.emplace_back(std::move(s), e);
  }
  return keys;
}

OutputCaps output_caps(ColorDepth depth) {
  OutputCaps caps;
  caps.depth = depth;
  caps.clear = capability("clear");
  const std::string cup = capability("cup");
  caps.move = [cup](int x, int y) { return without_padding(tiparm(cup.c_str(), y, x)); };
  caps.reset = capability("sgr0");
  caps.bold = capability("bold");
  caps.dim = capability("dim");
  caps.show_cursor = capability("cnorm");
  caps.hide_cursor = capability("civis");
  caps.wraps_at_last_cell = capability("rmam").empty() && tigetflag(const_cast<char*>("am")) > 0;
  if (depth == ColorDepth::Direct) {
    // Direct colour may not be in the description at all: plain ECMA-48
    // sequences, which every such terminal reads.
    caps.palette_fg = [](int n) {
      return n < 8 ? fmt::format("\x1b[{}m", 30 + n) : fmt::format("\x1b[{}m", 90 + n - 8);
    };
    caps.palette_bg = [](int n) {
      return n < 8 ? fmt::format("\x1b[{}m", 40 + n) : fmt::format("\x1b[{}m", 100 + n - 8);
    };
  } else {
    const std::string setaf = capability("setaf");
    const std::string setab = capability("setab");
    caps.palette_fg = [setaf](int n) { return without_padding(tiparm(setaf.c_str(), n)); };
    caps.palette_bg = [setab](int n) { return without_padding(tiparm(setab.c_str(), n)); };
  }
  return caps;
}

}  // namespace

TtyTerminal::TtyTerminal(std::unique_ptr<State> state) : state_(std::move(state)) {}

TtyTerminal::~TtyTerminal() { restore(); }

Result<std::unique_ptr<TtyTerminal>> TtyTerminal::open() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return make_error("standard input and output must be a terminal");
  const char* term = std::getenv("TERM");
  int err = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &err) != 0) {
    if (!term || !*term) return make_error("TERM is not set");
    return make_error(std::string("unknown terminal type '") + term + "'");
  }
  // A terminal that cannot place the cursor cannot show a screen.
  if (capability("cup").empty() || tigetflag(const_cast<char*>("hc")) > 0) {
    del_curterm(cur_term);
    return make_error(std::string("terminal type '") + (term ? term : "") +
                      "' cannot place the cursor");
  }
  const char* colorterm = std::getenv("COLORTERM");
  const bool colours = !capability("setaf").empty();
  const ColorDepth depth = color_depth(
      colours ? tigetnum(const_cast<char*>("colors")) : -1, tigetflag(const_cast<char*>("RGB")) > 0,
      colorterm ? std::optional<std::string_view>(colorterm) : std::nullopt);

  auto state =
      std::make_unique<State>(KeyDecoder(described_keys()), ScreenWriter(output_caps(depth)));
  if (::tcgetattr(STDIN_FILENO, &state->saved) != 0) {
    del_curterm(cur_term);
    return make_error(std::string("cannot read the terminal's modes: ") + std::strerror(errno));
  }
  termios raw = state->saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  raw.c_cc[VMIN] = 0;  // reads return what is there, after poll() said something is
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    del_curterm(cur_term);
    return make_error(std::string("cannot set the terminal's modes: ") + std::strerror(errno));
  }

  const bool mouse = !capability("kmous").empty();
  std::string enter = capability("smcup") + capability("civis") + capability("rmam");
  if (mouse) enter += kMouseOn;
  // Without an alternate screen the frame stays where the shell goes on:
  // cleared, the prompt starts on an empty screen.
  const std::string leave_screen =
      capability("smcup").empty() ? capability("clear") : capability("rmcup");
  state->leave = capability("sgr0") + (mouse ? std::string(kMouseOff) : std::string()) +
                 capability("smam") + capability("cnorm") + leave_screen;
  auto terminal = std::unique_ptr<TtyTerminal>(new TtyTerminal(std::move(state)));
  terminal->state_->last_size = terminal->size();
  if (!write_all(STDOUT_FILENO, enter)) {
    terminal->restore();
    return make_error("could not write to the terminal");
  }
  return terminal;
}

void TtyTerminal::restore() {
  if (!state_ || state_->restored) return;
  state_->restored = true;
  write_all(STDOUT_FILENO, state_->leave);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &state_->saved);
  del_curterm(cur_term);
}

// A terminal can report a size of zero; then the description's figures are used, and 80 by 24
// where it has none.
TerminalSize TtyTerminal::size() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
    return {ws.ws_col, ws.ws_row};
  const int cols = tigetnum(const_cast<char*>("cols"));
  const int rows = tigetnum(const_cast<char*>("lines"));
  return {cols > 0 ? cols : 80, rows > 0 ? rows : 24};
}

Result<void> TtyTerminal::draw(const CellBuffer& frame, std::optional<Position> cursor) {
  const std::string out = state_->writer.update(frame, cursor);
  if (!out.empty() && !write_all(STDOUT_FILENO, out))
    return make_error("could not write to the terminal");
  return {};
}

// Returns at most one event for each call. An empty result can also mean that a signal came or
// that only part of a key has arrived, not just that the time ran out.
Result<std::optional<TerminalEvent>> TtyTerminal::wait_event(std::chrono::milliseconds timeout) {
  State& s = *state_;
  // Size changes are found by comparing on each call, so one that happens during the poll is
  // reported by the next call.
  const TerminalSize now = size();
  if (now != s.last_size) {
    s.last_size = now;
    s.writer.invalidate();
    return std::optional<TerminalEvent>(ResizeEvent{});
  }
  // One read can bring several keys; those still held by the decoder are handed out before waiting
  // again.
  if (auto event = s.decoder.next(false)) return event;
  // Part of a sequence waits only as long as the rest of it could take to come.
  const auto wait = s.decoder.has_pending() ? std::min(timeout, kEscapeDelay) : timeout;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
  if (ready < 0) {
    if (errno == EINTR) return std::optional<TerminalEvent>();  // a signal: let the loop look
    return make_error(std::string("poll: ") + std::strerror(errno));
  }
  if (ready > 0) {
    // After a hang-up there may still be bytes to read, so input that is ready is taken first.
    if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fd.revents & POLLIN))
      return make_error("the terminal's input was closed");
    char bytes[4096];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && errno != EINTR && errno != EAGAIN)
      return make_error(std::string("read: ") + std::strerror(errno));
    // With VMIN at 0 a read of nothing is not yet proof of an end. The count starts again with
    // each byte received, and the 101st empty read in a row is the error.
    if (n > 0) {
      s.empty_reads = 0;
      s.decoder.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    } else if (n == 0 && ++s.empty_reads > 100) {
      // Readable input that never yields a byte is a closed stream (end of file).
      return make_error("the terminal's input was closed");
    }
  }
  // Passes true only when the wait ran out: no more bytes are coming for a pending sequence, so a
  // lone Escape can be taken as the key.
  return s.decoder.next(ready == 0);
}

}  // namespace vantor
