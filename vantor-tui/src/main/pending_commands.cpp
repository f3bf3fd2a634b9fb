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

int run_interface_command(const Cli&, ContextCap) {
  return not_available("the interactive interface");
}

}  // namespace vantor
