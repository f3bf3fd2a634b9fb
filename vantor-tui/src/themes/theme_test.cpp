/*
 * Checks how themes look, how one follows another, and how the chosen one survives on disk. The
 * file tests work on real files: content is put in a temporary directory, load_theme or save_theme
 * runs on it, and the result is read back as raw bytes, as a theme or as a directory listing.
 * Failure cases expect Theme::Default or an untouched directory, since neither function returns an
 * error. The calls are POSIX ones (mkfifo, chmod, fork), and one check depends on not running as
 * root.
 */
#include "themes/theme.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "themes/theme_file.hpp"
#include "transfer_support.hpp"
#include "util/system.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Both the colour test and the save round trip walk this list, so a theme left out of it goes
// unchecked there.
constexpr Theme kAllThemes[] = {Theme::Default, Theme::Dracula, Theme::Solarized,
                                Theme::Nord,    Theme::Monokai, Theme::Gruvbox};

// Binary mode keeps bytes such as "\r\n" as given, and an existing file is truncated first.
void write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Dot files are listed too, so a leftover temporary file shows up. The order is unspecified: sort
// before comparing more than one name.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(ThemeColors, DefaultFollowsTheTerminalPaletteOthersAreRgb) {
  // Lists the colour roles by hand; a role added to ThemeColors is checked only once it is added
  // here.
  auto roles = [](const ThemeColors& c) {
    return std::vector<UiColor>{
        c.bg,           c.fg,           c.muted,        c.border,        c.title,
        c.highlight_bg, c.accent,       c.active,       c.good,          c.warning,
        c.error,        c.info,         c.score_high,   c.score_mid,     c.score_low,
        c.fit_perfect,  c.fit_good,     c.fit_marginal, c.fit_too_tight, c.mode_gpu,
        c.mode_moe,     c.mode_offload, c.mode_cpu,     c.badge_bg,      c.badge_fg};
  };
  for (Theme t : kAllThemes) {
    for (const UiColor& c : roles(theme_colors(t)))
      EXPECT_EQ(c.is_rgb, t != Theme::Default) << theme_name(t);
  }
  // The unfilled background is what lets the terminal's own background show.
  EXPECT_TRUE(theme_colors(Theme::Default).bg.is_reset());
  // Equality covers is_rgb and the named colour as well as the channels; 0x2aa198 splits into r
  // 0x2a, g 0xa1, b 0x98.
  EXPECT_EQ(theme_colors(Theme::Solarized).mode_moe, UiColor::hex(0x2aa198));
  EXPECT_EQ(theme_colors(Theme::Monokai).badge_bg, UiColor::hex(0xfd971f));
}

TEST(Theme, SixStepsVisitEveryThemeOnceAndComeBack) {
  Theme t = Theme::Nord;
  std::vector<std::string_view> seen;
  // The name is recorded before stepping, so the sixth step, from Solarized, must land on Nord
  // again. Starting mid-list also covers the wrap from Gruvbox to Default.
  for (int i = 0; i < 6; ++i) {
    seen.push_back(theme_name(t));
    t = theme_next(t);
  }
  EXPECT_EQ(t, Theme::Nord);
  EXPECT_EQ(seen, (std::vector<std::string_view>{"Nord", "Monokai", "Gruvbox", "默认", "Dracula",
                                                 "Solarized"}));
}

TEST(ThemeFilePath, HomeThenUserprofileEachOnlyWhenUsable) {
  struct Case {
    std::optional<std::string> home, userprofile;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/home/a", "/users/b", "/home/a/.config/vantor/theme"},
      {std::nullopt, "/users/b", "/users/b/.config/vantor/theme"},
      {std::string("/home/\xff"), "/users/b", "/users/b/.config/vantor/theme"},
      // An empty HOME would put the file under the current directory.
      {"", "/users/b", "/users/b/.config/vantor/theme"},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(theme_file_path_from(c.home, c.userprofile), c.path)
        << c.home.value_or("<unset>") << " | " << c.userprofile.value_or("<unset>");
}

TEST(ThemeFilePath, ReadsTheEnvironment) {
  testkit::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(theme_file_path(), "/home/someone/.config/vantor/theme");
  // With HOME unset the lookup falls through to USERPROFILE, so that must be unset as well for the
  // result to be empty.
  testkit::ScopedEnv no_home("HOME", std::nullopt);
  testkit::ScopedEnv no_profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(theme_file_path(), std::nullopt);
}

TEST(LoadTheme, FileContents) {
  struct Case {
    std::string content;
    Theme theme;
  };
  // Trimming touches only the ends, so "Solarized\nNord" keeps its inner line break and matches no
  // name. The 1 MiB cases stay under the 4 MiB read limit, so their result comes from parsing, not
  // from a refused read.
  const Case cases[] = {
      {"Nord\n", Theme::Nord},
      {"nord", Theme::Default},
      {"  Dracula \r\n", Theme::Dracula},
      {"\xc2\xa0Monokai\xe3\x80\x80", Theme::Monokai},  // Unicode spaces are trimmed too
      {"Gruvbox", Theme::Gruvbox},
      {"Solarized\nNord", Theme::Default},
      {"默认", Theme::Default},
      {"", Theme::Default},
      {"Nord\xff", Theme::Default},  // not UTF-8
      {"Nord" + std::string(1 << 20, ' '), Theme::Nord},
      {std::string(1 << 20, 'N'), Theme::Default},
  };
  TempDir dir;
  std::string path = dir.path + "/theme";
  for (const Case& c : cases) {
    write(path, c.content);
    EXPECT_EQ(load_theme(path), c.theme) << c.content.substr(0, 40);
  }
}

TEST(LoadTheme, RandomBytesMissingFileDirectoryFifoOrNoPathGiveDefault) {
  TempDir dir;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(12);
  std::string noise(4096, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  write(dir.path + "/noise", noise);
  EXPECT_EQ(load_theme(dir.path + "/noise"), Theme::Default);
  EXPECT_EQ(load_theme(dir.path + "/missing"), Theme::Default);
  fs::create_directories(dir.path + "/a-dir");
  EXPECT_EQ(load_theme(dir.path + "/a-dir"), Theme::Default);
  EXPECT_EQ(load_theme(std::nullopt), Theme::Default);
  // A FIFO nobody writes to: reading it would wait for ever.
  ASSERT_EQ(::mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(load_theme(dir.path + "/fifo"), Theme::Default);
  // A link to a regular file is read through.
  write(dir.path + "/real", "Nord");
  fs::create_symlink(dir.path + "/real", dir.path + "/link");
  EXPECT_EQ(load_theme(dir.path + "/link"), Theme::Nord);
}

TEST(SaveTheme, WritesTheBareNameAndLoadsItBack) {
  TempDir dir;
  std::string path = dir.path + "/deep/er/theme";  // parents are created
  // The first pass creates the directories and the file, the later ones replace it. Default is
  // stored under its own name too and loads back because no stored name matches it.
  for (Theme t : kAllThemes) {
    save_theme(t, path);
    EXPECT_EQ(read_file(path), std::string(theme_name(t)));
    EXPECT_EQ(load_theme(path), t);
  }
  // The replacement happens by rename; no temporary file stays behind.
  EXPECT_EQ(entries(dir.path + "/deep/er"), std::vector<std::string>{"theme"});
}

TEST(SaveTheme, ReplacesALongerFileWhole) {
  TempDir dir;
  std::string path = dir.path + "/theme";
  // Overwriting in place without truncating would leave "Nordrized and a lot more text".
  write(path, "Solarized and a lot more text");
  save_theme(Theme::Nord, path);
  EXPECT_EQ(read_file(path), "Nord");
}

TEST(SaveTheme, ALinkedThemeFileStaysALink) {
  TempDir dir;
  write(dir.path + "/dotfiles/theme", "Nord");
  fs::create_directories(dir.path + "/home");
  fs::create_symlink(dir.path + "/dotfiles/theme", dir.path + "/home/theme");
  // A rename onto the link's own path would turn it into a regular file and leave the target at
  // "Nord".
  save_theme(Theme::Monokai, dir.path + "/home/theme");
  EXPECT_TRUE(fs::is_symlink(dir.path + "/home/theme"));
  EXPECT_EQ(read_file(dir.path + "/dotfiles/theme"), "Monokai");
  EXPECT_EQ(load_theme(dir.path + "/home/theme"), Theme::Monokai);
}

TEST(SaveTheme, FailuresAreSilentAndLeaveNoDebris) {
  TempDir dir;
  // A directory where the file should be.
  std::string taken = dir.path + "/taken";
  fs::create_directories(taken + "/inside");
  // A file cannot be renamed over a directory, so the save fails at its last step; the listing
  // shows that its temporary file went too.
  save_theme(Theme::Dracula, taken);
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"taken"});

  // A home that cannot hold directories (a plain file; works even as root).
  write(dir.path + "/home-file", "x");
  // The path runs through a regular file, so creating .config/vantor fails. save_theme ignores
  // that result and still tries the replacement, which must fail quietly as well.
  std::optional<std::string> path = theme_file_path_from(dir.path + "/home-file", std::nullopt);
  save_theme(Theme::Dracula, path);
  EXPECT_EQ(load_theme(path), Theme::Default);

  // A read-only directory (only meaningful when not running as root).
  std::string ro = dir.path + "/ro";
  fs::create_directories(ro);
  ::chmod(ro.c_str(), 0500);
  // Mode 0500 lets the directory be listed but no file be created in it. Root bypasses these bits
  // and the save would succeed, hence the check of the user id below.
  save_theme(Theme::Gruvbox, ro + "/theme");
  ::chmod(ro.c_str(), 0700);
  if (::geteuid() != 0) {
    EXPECT_TRUE(entries(ro).empty());
  }

  save_theme(Theme::Nord, std::nullopt);  // no path: nothing to do
}

// What an interface killed in the middle of a save left beside the file
// goes at the next save; a save still running elsewhere keeps its file.
TEST(SaveTheme, LeftoversOfAKilledSaveAreRemoved) {
  TempDir dir;
  // Yields a pid that has just ended. The child leaves by _exit, so it runs none of the test
  // program's exit handlers; without the wait it would remain a zombie and its pid would still
  // exist.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // The two names differ only in the pid, so that alone decides which file is removed.
  const std::string dead = ".theme.tmp-" + std::to_string(gone) + "-Ab12Cd";
  const std::string alive = ".theme.tmp-" + std::to_string(::getpid()) + "-Ab12Cd";
  write(dir.path + "/" + dead, "Nor");
  write(dir.path + "/" + alive, "Dra");
  save_theme(Theme::Nord, dir.path + "/theme");
  std::vector<std::string> left = entries(dir.path);
  // '.' sorts before 't', which puts the surviving temporary file first.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{alive, "theme"}));
  EXPECT_EQ(load_theme(dir.path + "/theme"), Theme::Nord);
}

}  // namespace
}  // namespace vantor
