/*
 * Walks a relative path one folder at a time, optionally making each, and checks its type and
 * owner before going deeper, so the first failure ends the walk with nothing made below it.
 */
#include "util/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vantor {

Result<void> private_dirs(const std::string& base, std::string_view relative, bool create) {
  std::string at = base;
  for (std::string_view part : split(relative, '/')) {
    if (part.empty()) continue;
    at += "/";
    at += part;
    if (create && ::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
      return make_error(fmt::format("cannot create {}: {}", at, std::strerror(errno)));
    struct stat st {};
    // lstat, unlike stat, reports a link itself, so a link to a folder fails the S_ISDIR test.
    if (::lstat(at.c_str(), &st) != 0)
      return make_error(fmt::format("cannot use {}: {}", at, std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
      return make_error(fmt::format("{} is not a folder (a link or a file is in its place)", at));
    if (st.st_uid != ::geteuid()) return make_error(fmt::format("{} belongs to another user", at));
  }
  return {};
}

}  // namespace vantor
