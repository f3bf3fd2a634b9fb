#pragma once
// Replacing a file that another program may read at any moment (a feature
// file that Node Feature Discovery polls, for example). A reader sees the old
// file or the new one, never a part of either.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantor {

// Writes `content` into a hidden temporary file beside `path`, flushes it to
// disk and renames it over `path`. The new file is readable by everyone (mode
// 0644). On failure the temporary file is removed, `path` is left as it was,
// and the message is "cannot write {path}: {cause}".
Result<void> replace_file(const std::string& path, std::string_view content);

// The process id in the name of a temporary file replace_file makes for a
// file named `target_name` (both names without folder); nothing for any other name.
std::optional<long> temporary_file_writer(std::string_view file_name, std::string_view target_name);

}  // namespace vantor
