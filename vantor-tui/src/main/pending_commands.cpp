// Commands whose flows are not built yet say so and fail.
#include <cstdio>

#include "main/commands.hpp"

namespace vantor {
namespace {

int not_available(const char* what) {
  std::fprintf(stderr, "Error: %s is not available yet in this build\n", what);
  return 1;
}

}  // namespace

int run_interface_command(const Cli&, ContextLimit) { return not_available("the interactive interface"); }
int run_classic_command(const Cli&, ContextLimit) { return not_available("the classic report"); }
int run_fit_command(const Cli&, ContextLimit) { return not_available("'fit'"); }
int run_info_command(const Cli&, ContextLimit) { return not_available("'info'"); }
int run_diff_command(const Cli&, ContextLimit) { return not_available("'diff'"); }
int run_plan_command(const Cli&, ContextLimit) { return not_available("'plan'"); }
int run_recommend_command(const Cli&, ContextLimit) { return not_available("'recommend'"); }

}  // namespace vantor
