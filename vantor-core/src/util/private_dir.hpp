#pragma once
// Folders in a place other users can write to (the models folder under /tmp
// when there is no home): each is made private to the user, and one that
// another user made first, or a link put in its place, is refused, since its
// owner could swap the files vantor writes and later runs.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantor {

// Checks the folders of `relative` below `base` one after another; with
// `create`, makes the missing ones with mode 0700. Each must be a folder (not
// a link) that the effective user owns. The error names the first that is not.
Result<void> private_dirs(const std::string& base, std::string_view relative, bool create);

}  // namespace vantor
