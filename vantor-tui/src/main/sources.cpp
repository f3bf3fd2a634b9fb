// What every command starts from: the catalog and the detected machine.
#include <cstdlib>

#include "display/console.hpp"
#include "main/commands.hpp"
#include "util/host.hpp"

namespace vantor {

void print_warnings(const std::vector<std::string>& warnings) {
  for (const auto& w : warnings) write_stderr(w + "\n");
}

// A catalog that fails to load ends the process with status 1 once its message is on stderr, so
// callers have no error to handle.
CatalogLoad load_program_catalog(bool print_problems) {
  auto catalog = load_catalog_with_user_file(system_host());
  if (!catalog) {
    write_stderr(catalog.message() + "\n");
    std::exit(1);
  }
  if (print_problems) print_warnings(catalog->warnings);
  return std::move(catalog).value();
}

std::vector<CatalogModel> program_catalog() { return load_program_catalog().models; }

// Warnings go to stderr but stop nothing: the caller still gets a profile.
SystemProfile detect_machine(const std::optional<std::string>& memory) {
  auto detected = detect_with_memory_option(memory);
  print_warnings(detected.warnings);
  return std::move(detected.value);
}

}  // namespace vantor
