/*
 * Holds the colour tables of the themes as compile-time constants and maps a Theme value to its
 * table, its successor and its name. The tables are filled by position, so their order must match
 * the field order of ThemeColors. The three functions are separate switches with no shared state,
 * so a new theme needs a case in each of them, and an entry in the list parse_theme_text searches,
 * or its saved name loads as Default.
 */
#include "themes/theme.hpp"

#include <array>
#include <cstdint>

namespace vantor {
namespace {

using N = NamedColor;

// Uses named colours instead of RGB values. With bg as Reset the screen background is not filled.
// All fields have the same type, so two swapped rows would still compile and only show as wrong
// colours.
constexpr ThemeColors kDefault{
    N::Reset,      // bg
    N::Reset,      // fg
    N::DarkGray,   // muted
    N::DarkGray,   // border
    N::Green,      // title
    N::LightBlue,  // highlight_bg
    N::Cyan,       // accent
    N::Yellow,     // active
    N::Green,      // good
    N::Yellow,     // warning
    N::Red,        // error
    N::Cyan,       // info
    N::Green,      // score_high
    N::Yellow,     // score_mid
    N::Red,        // score_low
    N::Green,      // fit_perfect
    N::Yellow,     // fit_good
    N::Magenta,    // fit_marginal
    N::Red,        // fit_too_tight
    N::Green,      // mode_gpu
    N::Cyan,       // mode_moe
    N::Yellow,     // mode_offload
    N::DarkGray,   // mode_cpu
    N::Green,      // badge_bg
    N::Black,      // badge_fg
};

// An RGB theme from its 25 colours written 0xrrggbb, in role order.
constexpr ThemeColors rgb_theme(const std::array<std::uint32_t, 25>& c) {
  // The index is the field's position: c[0] becomes bg, c[5] highlight_bg and c[24] badge_fg. A
  // table with more than 25 values does not compile, but a shorter one does: the missing entries
  // become 0, which is 0x000000.
  return ThemeColors{
      UiColor::hex(c[0]),  UiColor::hex(c[1]),  UiColor::hex(c[2]),  UiColor::hex(c[3]),
      UiColor::hex(c[4]),  UiColor::hex(c[5]),  UiColor::hex(c[6]),  UiColor::hex(c[7]),
      UiColor::hex(c[8]),  UiColor::hex(c[9]),  UiColor::hex(c[10]), UiColor::hex(c[11]),
      UiColor::hex(c[12]), UiColor::hex(c[13]), UiColor::hex(c[14]), UiColor::hex(c[15]),
      UiColor::hex(c[16]), UiColor::hex(c[17]), UiColor::hex(c[18]), UiColor::hex(c[19]),
      UiColor::hex(c[20]), UiColor::hex(c[21]), UiColor::hex(c[22]), UiColor::hex(c[23]),
      UiColor::hex(c[24]),
  };
}

// Rows: bg fg muted border title highlight_bg / accent active good warning error info /
// score_high score_mid score_low / fit_perfect fit_good fit_marginal fit_too_tight /
// mode_gpu mode_moe mode_offload mode_cpu / badge_bg badge_fg.
constexpr ThemeColors kDracula = rgb_theme({
    0x282a36, 0xf8f8f2, 0x6272a4, 0x44475a, 0x50fa7b, 0x44475a,  //
    0x8be9fd, 0xf1fa8c, 0x50fa7b, 0xf1fa8c, 0xff5555, 0x8be9fd,  //
    0x50fa7b, 0xf1fa8c, 0xff5555,                                //
    0x50fa7b, 0xf1fa8c, 0xbd93f9, 0xff5555,                      //
    0x50fa7b, 0x8be9fd, 0xf1fa8c, 0x6272a4,                      //
    0xbd93f9, 0x282a36,
});

// Unlike the other RGB themes, badge_fg here is a light colour of its own and not a repeat of bg.
constexpr ThemeColors kSolarized = rgb_theme({
    0x002b36, 0x839496, 0x586e75, 0x586e75, 0x859900, 0x073642,  //
    0x268bd2, 0xb58900, 0x859900, 0xb58900, 0xdc322f, 0x268bd2,  //
    0x859900, 0xb58900, 0xdc322f,                                //
    0x859900, 0xb58900, 0xd33682, 0xdc322f,                      //
    0x859900, 0x2aa198, 0xb58900, 0x586e75,                      //
    0x268bd2, 0xfdf6e3,
});

// highlight_bg (0x3b4252) differs from border (0x434c5e), so the two can be changed separately.
constexpr ThemeColors kNord = rgb_theme({
    0x2e3440, 0xd8dee9, 0x4c566a, 0x434c5e, 0xa3be8c, 0x3b4252,  //
    0x88c0d0, 0xebcb8b, 0xa3be8c, 0xebcb8b, 0xbf616a, 0x88c0d0,  //
    0xa3be8c, 0xebcb8b, 0xbf616a,                                //
    0xa3be8c, 0xebcb8b, 0xb48ead, 0xbf616a,                      //
    0xa3be8c, 0x88c0d0, 0xebcb8b, 0x4c566a,                      //
    0x81a1c1, 0x2e3440,
});

// border and highlight_bg share 0x49483e, and the badge background 0xfd971f appears in no other
// role.
constexpr ThemeColors kMonokai = rgb_theme({
    0x272822, 0xf8f8f2, 0x75715e, 0x49483e, 0xa6e22e, 0x49483e,  //
    0x66d9ef, 0xe6db74, 0xa6e22e, 0xe6db74, 0xf92672, 0x66d9ef,  //
    0xa6e22e, 0xe6db74, 0xf92672,                                //
    0xa6e22e, 0xe6db74, 0xae81ff, 0xf92672,                      //
    0xa6e22e, 0x66d9ef, 0xe6db74, 0x75715e,                      //
    0xfd971f, 0x272822,
});

constexpr ThemeColors kGruvbox = rgb_theme({
    0x282828, 0xebdbb2, 0x928374, 0x504945, 0xb8bb26, 0x3c3836,  //
    0x83a598, 0xfabd2f, 0xb8bb26, 0xfabd2f, 0xfb4934, 0x83a598,  //
    0xb8bb26, 0xfabd2f, 0xfb4934,                                //
    0xb8bb26, 0xfabd2f, 0xd3869b, 0xfb4934,                      //
    0xb8bb26, 0x83a598, 0xfabd2f, 0x928374,                      //
    0xd65d0e, 0x282828,
});

}  // namespace

// The reference points to a constant with static lifetime, so callers may keep it and nothing is
// copied.
const ThemeColors& theme_colors(Theme theme) {
  switch (theme) {
    case Theme::Default:
      return kDefault;
    case Theme::Dracula:
      return kDracula;
    case Theme::Solarized:
      return kSolarized;
    case Theme::Nord:
      return kNord;
    case Theme::Monokai:
      return kMonokai;
    case Theme::Gruvbox:
      return kGruvbox;
  }
  // Reached only by a value without a case above, such as a number cast to Theme.
  return kDefault;
}

// The cases spell out the declaration order of Theme by hand, so reordering the enum alone does
// not change the cycle. Six steps from any theme lead back to it.
Theme theme_next(Theme theme) {
  switch (theme) {
    case Theme::Default:
      return Theme::Dracula;
    case Theme::Dracula:
      return Theme::Solarized;
    case Theme::Solarized:
      return Theme::Nord;
    case Theme::Nord:
      return Theme::Monokai;
    case Theme::Monokai:
      return Theme::Gruvbox;
    case Theme::Gruvbox:
      return Theme::Default;
  }
  return Theme::Default;
}

// save_theme writes these strings and parse_theme_text compares them exactly, so changing one
// makes files saved under the old name load as Default. The views refer to string literals and
// stay valid.
std::string_view theme_name(Theme theme) {
  switch (theme) {
    case Theme::Default:
      // This name is not in the parser's list; a file holding it yields Default through the
      // parser's final return.
      return "默认";
    case Theme::Dracula:
      return "Dracula";
    case Theme::Solarized:
      return "Solarized";
    case Theme::Nord:
      return "Nord";
    case Theme::Monokai:
      return "Monokai";
    case Theme::Gruvbox:
      return "Gruvbox";
  }
  return "默认";
}

}  // namespace vantor
