// `completions`: the shell completion scripts, and the hidden path they call
// for model names.
#include <chrono>

#include "display/console.hpp"
#include "main/command_line_info.hpp"
#include "main/commands.hpp"
#include "main/completion_scripts.hpp"
#include "providers/ollama.hpp"

namespace vantor {

int run_completions_command(const Cli& cli) {
  // The parser has checked the name already.
  auto shell = parse_shell(cli.completions.shell);
  if (!shell) return 2;
  write_stdout(completion_script(*shell, describe_command_line()));
  return 0;
}

int run_model_completion(std::string_view prefix) {
  // A completion that keeps the shell waiting is worse than one without the
  // installed tags: Ollama gets a few tens of milliseconds, and a bad
  // OLLAMA_HOST is not worth a warning here.
  constexpr std::chrono::milliseconds kOllamaLimit{30};
  OllamaListing listing = list_ollama_models_quickly(
      OllamaProvider{ollama_base_url(system_host()).value}, kOllamaLimit);
  std::string out;
  for (const auto& name :
       complete_model_names(prefix, load_program_catalog(false).models, listing.tags))
    out += name + "\n";
  write_stdout(out);
  return 0;
}

}  // namespace vantor
