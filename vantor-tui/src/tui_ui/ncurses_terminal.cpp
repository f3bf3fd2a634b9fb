/*
 * Drives a real terminal through ncurses: it takes over standard input and output, paints cell
 * buffers and turns what is typed into events. open() checks the terminal, sets the input modes
 * and returns the object; draw() and wait_event() then work on the global stdscr until restore()
 * or the destructor gives the terminal back. Painting passes each cell's colours through
 * terminal_color_number() to a cached colour pair, using the depth found at start-up. Input goes
 * from wget_wch through decode_input(), which uses no terminal state and so can be tested alone.
 */
#include "tui_ui/ncurses_terminal.hpp"

// Must come before curses.h, which declares the wide-character calls used below, such as wget_wch
// and setcchar, under this macro.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <poll.h>
#include <unistd.h>
#include <wchar.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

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

// Channel values of the 6x6x6 colour cube. The first gap is 95 and the others 40, so a plain
// division cannot find the nearest level.
constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// The squared distance is enough because results are only compared; its largest value, 3 * 255 *
// 255 = 195075, fits an int.
int distance2(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// Returns the level's index, not its value. A tie keeps the lower level: 115 is 20 away from both
// 95 and 135 and gives 1.
int nearest_cube_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  return best;
}

// Named colours in palette order: Black is 0 ... White is 15.
int named_index(NamedColor c) { return static_cast<int>(c) - static_cast<int>(NamedColor::Black); }

// UTF-8 to code points; invalid bytes become U+FFFD.
std::wstring to_wide(std::string_view text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; a stray continuation byte or a byte from
    // 0xF8 up gives 0.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Also catches a sequence cut off by the end of the text, so the loop below cannot read past
    // it.
    if (len == 0 || i + len > text.size()) {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    // The mask strips the length bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives
    // U+00E9.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      ok = ok && (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    out.push_back(ok ? static_cast<wchar_t>(cp) : L'\uFFFD');
    // After a bad sequence, move on by a single byte, since the next one may start a valid
    // character.
    i += ok ? len : 1;
  }
  return out;
}

// Call after start_color(), which sets COLORS. tigetflag returns 0 or -1 when there is no such
// flag, hence the test for a positive value and the fallback to the colour count.
ColorDepth depth_of_terminal() {
  if (!has_colors()) return ColorDepth::Eight;
  int rgb = tigetflag(const_cast<char*>("RGB"));
  if (rgb > 0 || COLORS >= 0x1000000) return ColorDepth::Direct;
  if (COLORS >= 256) return ColorDepth::Palette256;
  if (COLORS >= 16) return ColorDepth::Sixteen;
  return ColorDepth::Eight;
}

}  // namespace

// Strict comparison lets the lower index win a tie. For ff5555, entry 9 is at 14450 and entry 1 at
// 16950, so the result is 9.
int nearest_palette16(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  int best = 0;
  for (int i = 1; i < 16; ++i) {
    const auto& p = kPalette16[i];
    const auto& q = kPalette16[best];
    if (distance2(r, g, b, p[0], p[1], p[2]) < distance2(r, g, b, q[0], q[1], q[2])) best = i;
  }
  return best;
}

int nearest_palette256(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int ri = nearest_cube_level(r), gi = nearest_cube_level(g), bi = nearest_cube_level(b);
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cube_d = distance2(r, g, b, kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
  // The grey ramp 232-255 runs from 8 to 238 in steps of 10.
  const int mean = (r + g + b) / 3;
  // Adding 5 rounds to the nearest step: a mean of 128 gives 125 / 10 = 12, which is grey 128.
  // Means from 243 up would pass the end of the ramp and are held at 23.
  int step = (mean - 8 + 5) / 10;
  step = step < 0 ? 0 : step > 23 ? 23 : step;
  const int grey = 8 + 10 * step;
  const int grey_d = distance2(r, g, b, grey, grey, grey);
  // A tie goes to the cube. For 282a36 the cube offers (0, 0, 95) at 5045, while grey 48 is at
  // 136, so the result is 232 + 4 = 236.
  return grey_d < cube_d ? 232 + step : cube;
}

int terminal_color_number(UiColor color, ColorDepth depth) {
  if (color.is_reset()) return -1;
  if (!color.is_rgb) {
    int index = named_index(color.named);
    // Folds the bright half onto the base colours: LightRed, 9, becomes 1.
    if (depth == ColorDepth::Eight) return index % 8;
    if (depth == ColorDepth::Direct && index >= 8) {
      // Direct-colour terminals keep only the first eight palette slots.
      const auto& p = kPalette16[index];
      return (p[0] << 16) | (p[1] << 8) | p[2];
    }
    return index;
  }
  switch (depth) {
    case ColorDepth::Direct:
      return (color.r << 16) | (color.g << 8) | color.b;
    case ColorDepth::Palette256:
      return nearest_palette256(color.r, color.g, color.b);
    case ColorDepth::Sixteen:
      return nearest_palette16(color.r, color.g, color.b);
    case ColorDepth::Eight:
      return nearest_palette16(color.r, color.g, color.b) % 8;
  }
  return -1;
}

// The status must be tested first because key codes and characters share numbers: 258 is KEY_DOWN
// as a key code but U+0102 as a character.
TerminalEvent decode_input(int status, std::uint32_t value) {
  if (status == KEY_CODE_YES) {
    switch (value) {
      case KEY_UP:
        return key_press(KeyCode::Up);
      case KEY_DOWN:
        return key_press(KeyCode::Down);
      case KEY_LEFT:
        return key_press(KeyCode::Left);
      case KEY_RIGHT:
        return key_press(KeyCode::Right);
      case KEY_HOME:
        return key_press(KeyCode::Home);
      case KEY_END:
        return key_press(KeyCode::End);
      case KEY_PPAGE:
        return key_press(KeyCode::PageUp);
      case KEY_NPAGE:
        return key_press(KeyCode::PageDown);
      case KEY_BTAB:
        return key_press(KeyCode::BackTab);
      case KEY_DC:
        return key_press(KeyCode::Delete);
      case KEY_BACKSPACE:
        return key_press(KeyCode::Backspace);
      case KEY_ENTER:
        return key_press(KeyCode::Enter);
      case KEY_RESIZE:
        return ResizeEvent{};
      default:
        break;
    }
    if (value >= static_cast<std::uint32_t>(KEY_F(1)) &&
        value <= static_cast<std::uint32_t>(KEY_F(24))) {
      KeyEvent f = key_press(KeyCode::F);
      f.f_number = static_cast<std::uint8_t>(value - KEY_F(0));
      return f;
    }
    return OtherEvent{};
  }
  // These cases come before the Control+letter range, which contains 8, 9, 10 and 13. Control+H,
  // I, J and M therefore arrive as Backspace, Tab and Enter.
  switch (value) {
    case 27:
      return key_press(KeyCode::Esc);
    case '\r':
    case '\n':
      return key_press(KeyCode::Enter);
    case '\t':
      return key_press(KeyCode::Tab);
    case 127:
    case 8:
      return key_press(KeyCode::Backspace);
    default:
      break;
  }
  // Raw mode hands Control+letter over as 1-26; Control+C is then the key "c".
  if (value >= 1 && value <= 26) return key_ctrl(U'a' + (value - 1));
  // Drops what is left of the control characters (0 and 28 to 31), surrogates and values beyond
  // Unicode.
  if (value < 32 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return OtherEvent{};
  return key_char(static_cast<char32_t>(value));
}

struct NcursesTerminal::State {
  SCREEN* screen = nullptr;
  ColorDepth depth = ColorDepth::Eight;
  bool colors = false;
  bool restored = false;
  int empty_reads = 0;  // readable input that gave no key, in a row
  // What is on screen, so that an unchanged frame (most frames while idle)
  // costs a comparison instead of a pass over every cell.
  CellBuffer shown;
  std::optional<Position> shown_cursor;
  // Tells "nothing drawn yet" apart from a first frame that happens to equal the empty buffer.
  bool have_shown = false;
  // Keyed by terminal colour numbers rather than UiColor, so RGB shades that map to the same
  // palette entries share one pair.
  std::map<std::pair<int, int>, int> pairs;
  // Numbering starts at 1 because pair 0 is the terminal's default colours, which pair_for()
  // returns for Reset on Reset.
  int next_pair = 1;

  // The colour pair for a foreground and background, made on first use. When
  // the terminal runs out of pairs the cache starts over; the next frames
  // repaint with the new numbers.
  int pair_for(UiColor fg, UiColor bg) {
    if (!colors) return 0;
    const int f = terminal_color_number(fg, depth);
    const int b = terminal_color_number(bg, depth);
    if (f == -1 && b == -1) return 0;
    auto key = std::make_pair(f, b);
    if (auto it = pairs.find(key); it != pairs.end()) return it->second;
    if (next_pair >= COLOR_PAIRS) {
      pairs.clear();
      next_pair = 1;
    }
    const int pair = next_pair++;
    // The extended call takes int colours; a direct colour such as 0xffffff does not fit the short
    // of init_pair. On failure the cell falls back to the default pair and nothing is cached.
    if (init_extended_pair(pair, f, b) == ERR) return 0;
    pairs.emplace(key, pair);
    return pair;
  }
};

NcursesTerminal::NcursesTerminal(std::unique_ptr<State> state) : state_(std::move(state)) {}

NcursesTerminal::~NcursesTerminal() { restore(); }

Result<std::unique_ptr<NcursesTerminal>> NcursesTerminal::open() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return make_error("standard input and output must be a terminal");
  // Ask terminfo first: with an error slot it reports instead of exiting.
  int err = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
    const char* term = std::getenv("TERM");
    if (!term || !*term) return make_error("TERM is not set");
    return make_error(std::string("unknown terminal type '") + term + "'");
  }
  // The lookup was only a probe; newterm below loads its own terminal description.
  del_curterm(cur_term);

  auto state = std::make_unique<State>();
  // Short so that Esc answers at once; sequences from the terminal arrive together.
  set_escdelay(25);
  state->screen = newterm(nullptr, stdout, stdin);
  if (!state->screen) return make_error("could not initialise the terminal");
  raw();
  noecho();
  nonl();
  // Makes ncurses deliver arrow and function keys as single KEY_ codes instead of raw escape
  // sequences.
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  // Reads return ERR at once when no input is waiting. wait_event() depends on this, as it does
  // its waiting in poll().
  wtimeout(stdscr, 0);
  mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);
  mouseinterval(0);
  curs_set(0);
  // start_color() must precede use_default_colors(), which in turn makes -1 a valid colour number
  // for init_extended_pair().
  if (has_colors() && start_color() == OK) {
    use_default_colors();
    state->colors = true;
    state->depth = depth_of_terminal();
  }
  return std::unique_ptr<NcursesTerminal>(new NcursesTerminal(std::move(state)));
}

// The flag makes a second call, including the destructor's, do nothing. The screen is freed last
// because the calls before it still use it; size(), draw() and wait_event() need stdscr, so call
// them only before this.
void NcursesTerminal::restore() {
  if (!state_ || state_->restored) return;
  state_->restored = true;
  mousemask(0, nullptr);
  curs_set(1);
  endwin();
  std::fflush(stdout);
  delscreen(state_->screen);
  state_->screen = nullptr;
}

TerminalSize NcursesTerminal::size() {
  int h = 0, w = 0;
  getmaxyx(stdscr, h, w);
  return {w, h};
}

Result<void> NcursesTerminal::draw(const CellBuffer& frame, std::optional<Position> cursor) {
  const TerminalSize screen = size();
  // The screen size is part of the test so that a frame which no longer fits the terminal after a
  // resize is painted again.
  if (state_->have_shown && frame == state_->shown && cursor == state_->shown_cursor &&
      screen == TerminalSize{frame.width, frame.height})
    return {};
  const int rows = std::min(frame.height, screen.height);
  const int cols = std::min(frame.width, screen.width);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const Cell& cell = *frame.cell(x, y);
      // The wide character to the left already covers this column; writing here would destroy it.
      if (cell.is_continuation()) continue;
      std::wstring text = to_wide(cell.symbol);
      if (text.size() > CCHARW_MAX) text.resize(CCHARW_MAX);
      const int pair = state_->pair_for(cell.fg, cell.bg);
      cchar_t cc;
      // The pair goes in through the last argument, an ncurses extension for int pair numbers,
      // which replaces the short argument 0. A symbol setcchar refuses is shown as "?".
      if (setcchar(&cc, text.c_str(), cell.bold ? A_BOLD : A_NORMAL, 0, &pair) == ERR)
        setcchar(&cc, L"?", A_NORMAL, 0, &pair);
      mvwadd_wch(stdscr, y, x, &cc);
      // A character the buffer counts as wide but the terminal library as
      // narrow would leave its second cell stale; blank it.
      const Cell* next = frame.cell(x + 1, y);
      if (next && next->is_continuation() && !text.empty() && wcwidth(text[0]) < 2) {
        setcchar(&cc, L" ", A_NORMAL, 0, &pair);
        mvwadd_wch(stdscr, y, x + 1, &cc);
      }
    }
  }
  // Placed after the cell loop because each write moves the cursor. A cursor beyond the clipped
  // area is hidden.
  if (cursor && cursor->x < cols && cursor->y < rows) {
    curs_set(1);
    wmove(stdscr, cursor->y, cursor->x);
  } else {
    curs_set(0);
  }
  wnoutrefresh(stdscr);
  if (doupdate() == ERR) return make_error("could not write to the terminal");
  // Remembered only after a successful update, so a failed frame is not skipped when it is drawn
  // again.
  state_->shown = frame;
  state_->shown_cursor = cursor;
  state_->have_shown = true;
  return {};
}

Result<std::optional<TerminalEvent>> NcursesTerminal::wait_event(
    std::chrono::milliseconds timeout) {
  auto read_one = [&]() -> std::optional<TerminalEvent> {
    wint_t value = 0;
    const int status = wget_wch(stdscr, &value);
    if (status == ERR) return std::nullopt;
    // Takes the mouse event off ncurses' queue; decode_input() then reports it as OtherEvent.
    if (status == KEY_CODE_YES && value == KEY_MOUSE) {
      MEVENT ignored;
      getmouse(&ignored);
    }
    return decode_input(status, static_cast<std::uint32_t>(value));
  };
  // Keys ncurses has read ahead (while telling Esc from a sequence) come first.
  if (auto event = read_one()) {
    // A decoded event ends the run of empty reads that would otherwise count towards a closed
    // stream.
    state_->empty_reads = 0;
    return event;
  }
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) return make_error(std::string("poll: ") + std::strerror(errno));
  // A hang-up with POLLIN still set is not an error yet, as unread input may remain.
  if (ready > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fd.revents & POLLIN))
    return make_error("the terminal's input was closed");
  // A resize interrupts the wait; ncurses then reports it as a key.
  if (auto event = read_one()) {
    state_->empty_reads = 0;
    return event;
  }
  // Readable input that never yields a key is a closed stream (end of file).
  if (ready > 0 && ++state_->empty_reads > 100)
    return make_error("the terminal's input was closed");
  // An empty result means the time ran out, a signal came without a key, or the input did not yet
  // make one.
  return std::optional<TerminalEvent>();
}

}  // namespace vantor
