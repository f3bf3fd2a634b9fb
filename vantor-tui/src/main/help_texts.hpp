#pragma once
// The help texts of the command line: the one-line short descriptions and the
// long descriptions shown by --help.

#include <string>
#include <string_view>

namespace vantor {

struct CommandHelp {
  std::string_view name;
  std::string_view short_text;
  std::string long_text;
};

// The top level: short description, long description and the long help's last line.
std::string_view top_short_help();
std::string top_long_help();
std::string_view top_long_footer();

// Help of the subcommand `name`; nullptr for an unknown name.
const CommandHelp* command_help(std::string_view name);

}  // namespace vantor
