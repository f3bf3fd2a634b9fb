#pragma once
// What every key of the interface does, mode by mode, and what the marks of
// the table's "安装" column mean: in Chinese for the help screen ("?") and in
// English for the manual page; and the status bar's key hints. The keys'
// texts all come from the key map (key_map.hpp), so none can disagree with
// what the key does.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui_app/key_map.hpp"
#include "tui_app/tui_app.hpp"

namespace vantor {

struct KeyHelp {
  std::string_view keys;        // as the help screen shows them ("↑↓ / j k")
  std::string_view meaning;     // Chinese
  std::string_view keys_en;     // the same keys for an English reader
  std::string_view meaning_en;  // English
};

// Where the keys of `mode` are looked up; with the help screen open, there.
KeyContext key_context(InputMode mode);
KeyContext key_context(const TuiApp& app);

// The keys of `mode`; `runtimes` is whether a local runtime (Ollama, MLX or
// llama.cpp) is present, which adds the download keys to the table's, and
// `measured` whether this machine has measurements, which adds the
// calibration key, and `architectures` whether any model's architecture is
// known, which adds the exact-memory key.
std::vector<KeyHelp> key_help(InputMode mode, bool runtimes, bool measured = false,
                              bool architectures = false);

// The status bar's key hints for the state: the hints of the context's
// rows that are shown now, which of them is the key that leaves, and the
// hint of "?" where it opens the help (empty where it does not).
struct KeyHints {
  std::vector<std::string> items;
  std::size_t leave = 0;
  std::string_view help;
};
KeyHints key_hints(const TuiApp& app);

// The modes whose keys differ, each once, with an English title: the
// manual's sections.
struct ModeHelp {
  InputMode mode;
  std::string_view title_en;
};
std::vector<ModeHelp> documented_modes();

struct MarkHelp {
  std::string_view mark;
  std::string_view meaning;
  std::string_view mark_en;  // the mark as text can show it
  std::string_view meaning_en;
};

// The marks of the "安装" column.
std::vector<MarkHelp> install_mark_help();

// What "tok/s*" stands for, in Chinese and English.
inline constexpr std::string_view kSpeedHeaderHelp = "按本机硬件估算的生成速度，并非实测";
inline constexpr std::string_view kSpeedHeaderHelpEn =
    "the generation speed estimated for this machine's hardware, not measured";

}  // namespace vantor
