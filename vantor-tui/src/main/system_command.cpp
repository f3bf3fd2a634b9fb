// `system`: detect the machine and report it, as text or as the summary document.
#include "display/summary_json.hpp"
#include "hardware/system_profile.hpp"
#include "main/commands.hpp"

namespace vantor {

int run_system_command(const Cli& cli) {
  SystemProfile profile = detect_with_memory_option(cli.memory);
  if (cli.json)
    print_system_json(profile);
  else
    print_system_report(profile);
  return 0;
}

}  // namespace vantor
