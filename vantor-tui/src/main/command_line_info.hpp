#pragma once
// A plain description of the command line, read off the parser itself, so the
// shell completion scripts and the manual page cannot drift from what the
// program accepts. Used by `vantor completions` and the manual page generator.

#include <string>
#include <vector>

namespace vantor {

// What a value of an option or argument is, for completion.
enum class ValueKind {
  None,    // a flag: takes no value
  Free,    // any text (a number, a size, a query)
  Choice,  // one of `choices`
  Model,   // a model name: catalog names and installed Ollama tags
  File,    // a path
  Source,  // a path, a hub file or an Ollama tag: completes as a path
};

struct OptionInfo {
  std::vector<std::string> short_names;  // "-n"
  std::vector<std::string> long_names;   // "--limit"
  std::string value_name;                // "LIMIT"; empty for a flag
  std::string help;
  std::string default_value;  // as the help shows it; may be empty
  bool positional = false;    // then value_name is its name ("MODEL")
  bool required = false;
  ValueKind kind = ValueKind::None;
  std::vector<std::string> choices;  // the accepted values, when kind is Choice
};

struct CommandInfo {
  std::string name;  // "fit"; empty for the top level
  std::string short_help;
  std::string long_help;
  std::vector<OptionInfo> options;  // in the order the help lists them, positionals included
};

struct CommandLineInfo {
  CommandInfo top;
  std::vector<CommandInfo> commands;  // in the order of the help's command list
};

// The description of the command line the parser of parse_cli builds.
CommandLineInfo describe_command_line();

// The options of `command` that take no value and are not positional, and
// those that do; the help and version options included.
std::vector<const OptionInfo*> flags_of(const CommandInfo& command);
std::vector<const OptionInfo*> valued_options_of(const CommandInfo& command);
std::vector<const OptionInfo*> positionals_of(const CommandInfo& command);

// Every spelling of an option ("-n", "--limit").
std::vector<std::string> spellings_of(const OptionInfo& option);

}  // namespace vantor
