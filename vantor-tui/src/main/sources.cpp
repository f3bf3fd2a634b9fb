// What every command starts from: the embedded catalog and the detected machine.
#include <cstdlib>

#include "display/console.hpp"
#include "main/commands.hpp"

namespace vantor {

std::vector<CatalogModel> embedded_catalog() {
  auto catalog = load_catalog();
  if (catalog) return std::move(catalog).value();
  write_stderr(catalog.message() + "\n");
  std::exit(1);
}

void print_warnings(const std::vector<std::string>& warnings) {
  for (const auto& w : warnings) write_stderr(w + "\n");
}

SystemProfile detect_machine(const std::optional<std::string>& memory) {
  auto detected = detect_with_memory_option(memory);
  print_warnings(detected.warnings);
  return std::move(detected.value);
}

}  // namespace vantor
