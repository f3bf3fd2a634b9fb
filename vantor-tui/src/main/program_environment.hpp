#pragma once
// What the program reads from outside its command line: the environment
// variables and the files it keeps. One list each, for the manual page and the
// check that every variable the code reads is documented.

#include <span>
#include <string_view>

namespace vantor {

struct DocumentedItem {
  std::string_view name;         // "OLLAMA_HOST", "~/.config/vantor/theme"
  std::string_view description;  // one or two English sentences
};

// Every environment variable the program reads, in the order a reader meets them.
std::span<const DocumentedItem> environment_variables();

// The files and folders the program reads or writes.
std::span<const DocumentedItem> program_files();

}  // namespace vantor
