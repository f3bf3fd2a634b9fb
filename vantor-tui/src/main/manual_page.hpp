#pragma once
// The manual page vantor(1), made at build time from the command-line
// description, the help texts, the interface's key list and the lists of
// environment variables and files, so that no part of it is kept by hand.

#include <string>
#include <string_view>
#include <vector>

#include "main/command_line_info.hpp"

namespace vantor {

struct ManualKey {
  std::string keys;         // "j, k, arrows"
  std::string description;  // English
};

struct ManualKeySection {
  std::string title;  // "Table", "Search box" ...
  std::vector<ManualKey> keys;
};

// The interface's keys, mode by mode, with the marks of its "安装" column, in
// English, from the table its help screen shows.
std::vector<ManualKeySection> interface_key_sections();

// The page in roff (man macros), ASCII only. `date` goes into the title line.
std::string manual_page(const CommandLineInfo& info,
                        const std::vector<ManualKeySection>& interface_keys, std::string_view date);

// The example command lines of the help texts ("vantor fit --json"), in the
// order the commands are listed; the manual's EXAMPLES section shows them.
std::vector<std::string> help_examples(const CommandLineInfo& info);

// Text escaped for roff: backslashes, minus signs, a leading dot or quote, and
// every non-ASCII character as a named glyph.
std::string roff_escape(std::string_view text);

}  // namespace vantor
