#include "themes/theme_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "util/atomic_file.hpp"
#include "util/data_file.hpp"
#include "util/file_update.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Far more than a theme's name and any white space around it; a link to a
// device that never ends must not fill the memory.
constexpr std::size_t kThemeFileMaxBytes = std::size_t{4} << 20;

bool usable_dir(const std::optional<std::string>& value) {
  // An empty value would put the file under the current directory.
  return value && !value->empty() && is_valid_utf8(*value);
}

}  // namespace

std::optional<std::string> theme_file_path_from(const std::optional<std::string>& home,
                                                const std::optional<std::string>& userprofile) {
  const std::optional<std::string>* dir = usable_dir(home)          ? &home
                                          : usable_dir(userprofile) ? &userprofile
                                                                    : nullptr;
  if (!dir) return std::nullopt;
  return (fs::path(**dir) / ".config" / "vantor" / "theme").string();
}

std::optional<std::string> theme_file_path() {
  return theme_file_path_from(get_env("HOME"), get_env("USERPROFILE"));
}

Theme load_theme(const std::optional<std::string>& path) {
  if (!path) return Theme::Default;
  // Only a regular file is read: a FIFO at the path would hold the start up
  // until something wrote to it, and a device or directory is no theme file.
  const DataFileRead file = read_data_file(*path, kThemeFileMaxBytes);
  if (file.state != DataFileRead::State::Read) return Theme::Default;
  return parse_theme_text(file.text);
}

Theme parse_theme_text(std::string_view text) {
  if (!is_valid_utf8(text)) return Theme::Default;
  std::string_view name = trim(text);
  static constexpr std::array kStored = {Theme::Dracula, Theme::Solarized, Theme::Nord,
                                         Theme::Monokai, Theme::Gruvbox};
  for (Theme t : kStored)
    if (name == theme_name(t)) return t;
  return Theme::Default;
}

void save_theme(Theme theme, const std::optional<std::string>& path) {
  if (!path) return;
  // A theme file kept elsewhere through a link stays linked: replace what it
  // points to. The whole file is the one setting, so the last save wins and
  // no lock is needed.
  Host& host = system_host();
  auto target = link_target(host, *path);
  if (!target) return;
  (void)host.create_directories(fs::path(*target).parent_path().string());

  // What an interface killed mid-save left beside it goes now.
  host.remove_leftovers(*target);
  // Readers see the old file or the new one; a failure leaves the old one.
  (void)host.replace_file(*target, theme_name(theme));
}

}  // namespace vantor
