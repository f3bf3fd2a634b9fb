#pragma once
// Shell completion for vantor: the scripts `vantor completions` prints, made
// from the command-line description, and the model names the scripts ask the
// program for through its hidden completion path.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_line_info.hpp"
#include "models/catalog.hpp"

namespace vantor {

enum class Shell { Bash, Zsh, Fish };
inline constexpr std::array<Shell, 3> kShells = {Shell::Bash, Shell::Zsh, Shell::Fish};

// "bash", "zsh", "fish": the spellings of `vantor completions SHELL`.
std::string_view shell_name(Shell shell);

std::optional<Shell> parse_shell(std::string_view name);

// The completion script for `shell`.
std::string completion_script(Shell shell, const CommandLineInfo& info);

// The first argument of the hidden path the scripts call for model names:
// `vantor __complete-models PREFIX` prints one name a line.
inline constexpr std::string_view kCompleteModelsArg = "__complete-models";

// The names to offer for a model argument that begins with `prefix` (any
// letter case): a catalog name whole when it begins with the prefix, else
// its part after the maker's "maker/" when that does, and the installed
// Ollama tags ("name:tag") that begin with it. Sorted, without repeats.
std::vector<std::string> complete_model_names(std::string_view prefix,
                                              const std::vector<CatalogModel>& catalog,
                                              const std::vector<std::string>& ollama_tags);

}  // namespace vantor
