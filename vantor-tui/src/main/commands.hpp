#pragma once
// One entry point per command flow. Each runs to completion on the calling
// thread and returns the process exit status.

#include <cstdint>
#include <optional>
#include <string_view>

#include <vector>

#include "hardware/system_profile.hpp"
#include "main/cli.hpp"
#include "models/catalog.hpp"
#include "models/user_catalog.hpp"

namespace vantor {

// The catalog every command works with: the embedded one, checked when it is
// built (a document that does not parse is a broken build: its message goes
// to stderr and the program ends with status 1), and the person's own file
// merged in. The file's warnings go to stderr unless `print_problems` is false.
CatalogLoad load_program_catalog(bool print_problems = true);
std::vector<CatalogModel> program_catalog();

// Writes each warning as a line on stderr.
void print_warnings(const std::vector<std::string>& warnings);

// Detection with the --memory override; its warning goes to stderr.
SystemProfile detect_machine(const std::optional<std::string>& memory);

int run_interface_command(const Cli& cli, ContextCap cap);  // no subcommand
int run_classic_command(const Cli& cli, ContextCap cap);    // --cli / --json, no subcommand
int run_list_command(const Cli& cli);
int run_search_command(const Cli& cli);
int run_system_command(const Cli& cli);
int run_fit_command(const Cli& cli, ContextCap cap);
int run_info_command(const Cli& cli, ContextCap cap);
int run_diff_command(const Cli& cli, ContextCap cap);
int run_plan_command(const Cli& cli, ContextCap cap);
int run_recommend_command(const Cli& cli, ContextCap cap);
int run_download_command(const Cli& cli);
int run_hf_search_command(const Cli& cli);
int run_run_command(const Cli& cli);
int run_serve_command(const Cli& cli, ContextCap cap);
int run_labels_command(const Cli& cli, ContextCap cap);
int run_fleet_command(const Cli& cli, ContextCap cap);
int run_bench_command(const Cli& cli, ContextCap cap);
int run_completions_command(const Cli& cli);
int run_add_model_command(const Cli& cli);
// The hidden path of the completion scripts: model names beginning with `prefix`.
int run_model_completion(std::string_view prefix);
int run_inspect_command(const Cli& cli, ContextCap cap);

}  // namespace vantor
