#include "tui_ui/tty_terminal.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <clocale>
#include <string>

namespace vantor {
namespace {

using Kind = TerminalColor::Kind;

TEST(TerminalColors, NamedColoursArePaletteSlotsAndRgbTheNearestEntry) {
  struct Case {
    UiColor color;
    ColorDepth depth;
    TerminalColor want;
  };
  // In the 256-colour cube an entry is 16 + 36r + 6g + b with levels 0-5, so 0x5f87af (levels 1,
  // 2, 3) is 67. The grey ramp starts at 232 with value 8 and rises by 10, so 0x808080 (128) is
  // 232 + 12 = 244.
  const Case cases[] = {
      {NamedColor::Reset, ColorDepth::Palette256, {}},
      {NamedColor::Reset, ColorDepth::Direct, {}},
      {NamedColor::Black, ColorDepth::Palette256, {Kind::Palette, 0}},
      {NamedColor::Gray, ColorDepth::Sixteen, {Kind::Palette, 7}},
      {NamedColor::DarkGray, ColorDepth::Palette256, {Kind::Palette, 8}},
      {NamedColor::LightBlue, ColorDepth::Sixteen, {Kind::Palette, 12}},
      {NamedColor::LightRed, ColorDepth::Eight, {Kind::Palette, 1}},  // the bright half folds
      {NamedColor::White, ColorDepth::Direct, {Kind::Palette, 15}},   // the palette, in any depth
      {NamedColor::Cyan, ColorDepth::None, {}},
      {UiColor::hex(0x282a36), ColorDepth::Direct, {Kind::Rgb, 0x282a36}},
      {UiColor::hex(0x000005), ColorDepth::Direct, {Kind::Rgb, 5}},  // not palette entry 5
      {UiColor::hex(0x000000), ColorDepth::Palette256, {Kind::Palette, 16}},
      {UiColor::hex(0xffffff), ColorDepth::Palette256, {Kind::Palette, 231}},
      {UiColor::hex(0xff0000), ColorDepth::Palette256, {Kind::Palette, 196}},
      {UiColor::hex(0x5f87af), ColorDepth::Palette256, {Kind::Palette, 67}},   // a cube entry
      {UiColor::hex(0x808080), ColorDepth::Palette256, {Kind::Palette, 244}},  // the grey ramp
      {UiColor::hex(0x282a36), ColorDepth::Palette256, {Kind::Palette, 236}},  // Dracula's bg
      {UiColor::hex(0xff5555), ColorDepth::Sixteen, {Kind::Palette, 9}},
      {UiColor::hex(0x002b36), ColorDepth::Sixteen, {Kind::Palette, 0}},
      {UiColor::hex(0xff5555), ColorDepth::Eight, {Kind::Palette, 1}},
  };
  for (const auto& c : cases) {
    TerminalColor got = terminal_color(c.color, c.depth);
    // The channels are converted to int so that a failure prints them as numbers.
    EXPECT_EQ(got, c.want) << static_cast<int>(c.depth) << " rgb=" << c.color.is_rgb << " "
                           << int(c.color.r) << "," << int(c.color.g) << "," << int(c.color.b)
                           << " got " << static_cast<int>(got.kind) << " " << got.value;
  }
}

TEST(TerminalColors, DepthFromTheDescriptionAndColorterm) {
  struct Case {
    int colors;
    bool rgb;
    std::optional<std::string_view> colorterm;
    ColorDepth want;
  };
  // Direct colour comes from either the RGB flag, a recognised COLORTERM or a count of 0x1000000,
  // and COLORTERM lifts even an 8-colour description. An unrecognised value such as "yes" changes
  // nothing, and -1 colours wins over COLORTERM.
  const Case cases[] = {
      {256, false, std::nullopt, ColorDepth::Palette256},
      {256, false, "truecolor", ColorDepth::Direct},
      {256, false, "24bit", ColorDepth::Direct},
      {8, false, "truecolor", ColorDepth::Direct},
      {256, false, "yes", ColorDepth::Palette256},
      {256, true, std::nullopt, ColorDepth::Direct},
      {0x1000000, false, std::nullopt, ColorDepth::Direct},
      {16, false, std::nullopt, ColorDepth::Sixteen},
      {8, false, std::nullopt, ColorDepth::Eight},
      {-1, false, "truecolor", ColorDepth::None},  // no colours at all
  };
  for (const auto& c : cases)
    EXPECT_EQ(color_depth(c.colors, c.rgb, c.colorterm), c.want)
        << c.colors << " " << c.rgb << " " << c.colorterm.value_or("-");
}

// A foreground that would be black over a background that is most likely
// black is bright black with 16 colours and the dimmed default with 8.
TEST(TerminalColors, NoForegroundComesOutBlackOverTheDefaultBackground) {
  struct Case {
    UiColor fg;
    UiColor bg;
    ColorDepth depth;
    bool can_dim;
    TerminalPen want;
  };
  const TerminalColor black{Kind::Palette, 0}, bright_black{Kind::Palette, 8},
      blue{Kind::Palette, 4}, green{Kind::Palette, 2};
  const Case cases[] = {
      // The Default theme's muted colour on the Linux console and a 16-colour terminal.
      {NamedColor::DarkGray, NamedColor::Reset, ColorDepth::Eight, true, {{}, {}, false, true}},
      {NamedColor::DarkGray, NamedColor::Reset, ColorDepth::Eight, false, {{}, {}, false, false}},
      {NamedColor::DarkGray, NamedColor::Reset, ColorDepth::Sixteen, true, {bright_black, {}}},
      // Solarized's background and a dark RGB text over it.
      {UiColor::hex(0x073642),
       UiColor::hex(0x002b36),
       ColorDepth::Sixteen,
       true,
       {bright_black, black}},
      // Over a background of its own, black stays (the badge's text), and
      // with more colours there is no black to avoid.
      {NamedColor::Black, NamedColor::Green, ColorDepth::Eight, true, {black, green}},
      {NamedColor::DarkGray, NamedColor::LightBlue, ColorDepth::Eight, true, {black, blue}},
      {NamedColor::DarkGray, NamedColor::Reset, ColorDepth::Palette256, true, {bright_black, {}}},
      {NamedColor::Black, NamedColor::Reset, ColorDepth::Direct, true, {black, {}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminal_pen(c.fg, c.bg, false, c.depth, c.can_dim), c.want)
        << static_cast<int>(c.depth) << " fg " << int(c.fg.named) << " bg " << int(c.bg.named);
}

TEST(TerminalDescription, PaddingIsLeftOut) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},  // vt100's clear
      {"\x1b[1m$<2>", "\x1b[1m"},
      {"a$<5*>b$<1.5/>c$<2*/>", "abc"},
      {"$<>", "$<>"},  // no delay: text
      {"$<x>", "$<x>"},
      {"$<5", "$<5"},
      {"cost $5", "cost $5"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_padding(c.in), c.want) << c.in;
}

// Readable escape strings, so that the tests read what the writer sends.
OutputCaps readable_caps(ColorDepth depth = ColorDepth::Palette256) {
  OutputCaps caps;
  caps.depth = depth;
  caps.clear = "<clear>";
  caps.move = [](int x, int y) { return fmt::format("<{},{}>", x, y); };
  caps.reset = "<0>";
  caps.bold = "<b>";
  caps.dim = "<d>";
  caps.palette_fg = [](int n) { return fmt::format("<f{}>", n); };
  caps.palette_bg = [](int n) { return fmt::format("<g{}>", n); };
  caps.show_cursor = "<show>";
  caps.hide_cursor = "<hide>";
  caps.wraps_at_last_cell = false;
  return caps;
}

CellBuffer text_frame(int w, int h, const std::string& first_row) {
  CellBuffer b(w, h);
  put_text(b, 0, 0, first_row, Style{}, w);
  return b;
}

TEST(ScreenWriter, FirstFrameWholeThenOnlyTheCellsThatChanged) {
  ScreenWriter writer(readable_caps());
  EXPECT_EQ(writer.update(text_frame(4, 2, "ab"), std::nullopt),
            "<0><clear><0,0><0>ab  <0,1>    <hide>");
  EXPECT_EQ(writer.update(text_frame(4, 2, "ab"), std::nullopt), "") << "nothing changed";
  EXPECT_EQ(writer.update(text_frame(4, 2, "aX"), std::nullopt), "<1,0>X");
  // A style change is a reset and what the cell needs.
  CellBuffer styled = text_frame(4, 2, "aX");
  styled.cell(3, 1)->fg = NamedColor::Red;
  styled.cell(3, 1)->bg = UiColor::hex(0xff0000);
  styled.cell(3, 1)->bold = true;
  EXPECT_EQ(writer.update(styled, std::nullopt), "<3,1><0><b><f1><g196> ");
  // Dark grey on the terminal's background with eight colours: dimmed.
  ScreenWriter eight(readable_caps(ColorDepth::Eight));
  CellBuffer muted = text_frame(1, 1, "m");
  muted.cell(0, 0)->fg = NamedColor::DarkGray;
  EXPECT_EQ(eight.update(muted, std::nullopt), "<0><clear><0,0><0><d>m<hide>");
  // The cursor: placed and shown, then hidden again.
  EXPECT_EQ(writer.update(styled, Position{1, 1}), "<1,1><show>");
  EXPECT_EQ(writer.update(styled, Position{1, 1}), "");
  EXPECT_EQ(writer.update(styled, std::nullopt), "<hide>");
  // After a resize the screen is repainted whole.
  writer.invalidate();
  EXPECT_EQ(writer.update(text_frame(2, 1, "ok"), std::nullopt), "<0><clear><0,0><0>ok");
}

TEST(ScreenWriter, DirectColourAndWideCharacters) {
  // The interface runs with a UTF-8 character type; the writer asks it for widths.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  ScreenWriter writer(readable_caps(ColorDepth::Direct));
  CellBuffer b(5, 1);
  // The wide character fills columns 0 and 1, so "x" lands in column 2 and two blanks remain of
  // the five cells.
  put_text(b, 0, 0, "编x", Style{UiColor::hex(0x102030), std::nullopt, false}, 5);
  const std::string out = writer.update(b, std::nullopt);
  // RGB as it is; after a character that is not ASCII the cursor is placed again.
  EXPECT_EQ(out, "<0><clear><0,0><0>\x1b[38;2;16;32;48m编<2,0>x<0>  <hide>");
  // Overwriting the wide character with two narrow ones rewrites both cells.
  CellBuffer narrow(5, 1);
  put_text(narrow, 0, 0, "abx", Style{UiColor::hex(0x102030), std::nullopt, false}, 5);
  // The "x" in column 2 is the same in both frames and is not sent. The last update ended with
  // default-coloured blanks, so the colour has to be set again.
  EXPECT_EQ(writer.update(narrow, std::nullopt), "<0,0><0>\x1b[38;2;16;32;48mab");
}

TEST(ScreenWriter, LeavesTheLastCellAloneWhereWritingItWouldScroll) {
  OutputCaps caps = readable_caps();
  caps.wraps_at_last_cell = true;
  ScreenWriter writer(caps);
  // The "b" would go into the bottom-right cell, so it is left out even on the first, whole
  // repaint.
  EXPECT_EQ(writer.update(text_frame(2, 1, "ab"), std::nullopt), "<0><clear><0,0><0>a<hide>");
}

}  // namespace
}  // namespace vantor
