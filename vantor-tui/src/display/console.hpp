#pragma once
// Writing finished report text to the standard streams. Reports are built as
// whole strings first so tests can compare them; these put them out.

#include <string_view>

namespace vantor {

// Writes `text` to stdout and flushes; a failed write ends the program with
// "Error: failed to write to standard output" and status 1.
void write_stdout(std::string_view text);

// Writes `text` to stdout and flushes; false when that failed. For callers
// that must stop work in progress before ending with stdout_failed().
bool try_write_stdout(std::string_view text);

// Ends the program as a failed write to stdout does.
[[noreturn]] void stdout_failed();

// Writes `text` to stderr.
void write_stderr(std::string_view text);

}  // namespace vantor
