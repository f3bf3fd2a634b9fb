#pragma once
// Replacing a file that another program may read at any moment (a feature
// file that Node Feature Discovery polls, for example). A reader sees the old
// file or the new one, never a part of either.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.hpp"

namespace vantor {

// Writes `content` into a hidden temporary file beside `path`, flushes it to
// disk and renames it over `path`. The new file is readable by everyone (mode
// 0644). On failure the temporary file is removed, `path` is left as it was,
// and the message is "cannot write {path}: {cause}".
Result<void> replace_file(const std::string& path, std::string_view content);

// As replace_file, giving the system's error alone (none when it worked).
std::error_code try_replace_file(const std::string& path, std::string_view content);

// The process id in the name of a temporary file replace_file makes for a
// file named `target_name` (both names without folder); nothing for any other name.
std::optional<long> temporary_file_writer(std::string_view file_name, std::string_view target_name);

// Removes the temporary files replace_file left beside `path` whose writer is
// no longer running on this machine; how many. util/file_update calls it
// under the lock; a file written whole (the theme) may call it before writing.
std::size_t remove_stale_temporaries(const std::string& path);

}  // namespace vantor
