#pragma once
// One entry point per command flow. Each runs to completion on the calling
// thread and returns the process exit status.

#include <cstdint>
#include <optional>

#include "main/cli.hpp"

namespace vantor {

using ContextLimit = std::optional<std::uint32_t>;

int run_interface_command(const Cli& cli, ContextLimit cap);  // no subcommand
int run_classic_command(const Cli& cli, ContextLimit cap);    // --cli / --json, no subcommand
int run_list_command(const Cli& cli);
int run_search_command(const Cli& cli);
int run_system_command(const Cli& cli);
int run_fit_command(const Cli& cli, ContextLimit cap);
int run_info_command(const Cli& cli, ContextLimit cap);
int run_diff_command(const Cli& cli, ContextLimit cap);
int run_plan_command(const Cli& cli, ContextLimit cap);
int run_recommend_command(const Cli& cli, ContextLimit cap);
int run_download_command(const Cli& cli);
int run_hf_search_command(const Cli& cli);
int run_run_command(const Cli& cli);
int run_serve_command(const Cli& cli, ContextLimit cap);

}  // namespace vantor
