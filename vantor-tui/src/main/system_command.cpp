// `system`: detect the machine and report it, as text or as the summary document.
#include "display/system_report.hpp"
#include "hardware/system_profile.hpp"
#include "json_docs/summary_json.hpp"
#include "main/commands.hpp"

namespace vantor {

int run_system_command(const Cli& cli) {
  SystemProfile profile = detect_machine(cli.memory);
  if (cli.json)
    print_system_json(profile);
  else
    print_system_report(profile);
  return 0;
}

}  // namespace vantor
