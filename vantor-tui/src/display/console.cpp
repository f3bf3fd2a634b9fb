/*
 * Puts text on the standard streams; write_stdout joins the two stdout helpers, so a caller using
 * them separately ends with the same message and status.
 */
#include "display/console.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantor {

bool try_write_stdout(std::string_view text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush stands first so that it runs even after a short write.
  return std::fflush(stdout) == 0 && ok;
}

void stdout_failed() {
  std::fputs("Error: failed to write to standard output\n", stderr);
  std::exit(1);
}

void write_stdout(std::string_view text) {
  if (!try_write_stdout(text)) stdout_failed();
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vantor
