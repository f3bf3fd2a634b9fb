#include "hardware/cgroup_memory.hpp"

#include <vector>

#include "util/text.hpp"

namespace vantor {
namespace {

// Limits at or above 2^60 bytes (an exbibyte) are "no limit" written as a
// number, like cgroup v1's page-rounded LONG_MAX.
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 60;

struct Mount {
  std::string root;   // the cgroup path the mount shows at its mount point
  std::string point;  // where it is mounted
};

struct Hierarchy {
  bool v2 = false;
  std::string limit_file, usage_file;
};

// Mountinfo escapes blanks in paths as octal (\040); cgroup paths seldom
// have them, but decode so a path with one still resolves.
std::string unescape_mount_path(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool lists(std::string_view comma_list, std::string_view item) {
  for (auto piece : split(comma_list, ','))
    if (piece == item) return true;
  return false;
}

// The cgroup2 mount, or the cgroup v1 mount that carries the memory controller.
std::optional<Mount> find_mount(std::string_view mountinfo, bool v2) {
  for (auto line : split_lines(mountinfo)) {
    auto w = words(line);
    // id parent major:minor root point options [optional...] - fstype source super-options
    std::size_t dash = 0;
    while (dash < w.size() && w[dash] != "-") ++dash;
    // The super options (w[dash + 3]) must be there too: a cut line has none.
    if (dash < 5 || dash + 4 > w.size()) continue;
    const std::string_view fstype = w[dash + 1];
    if (v2 ? fstype != "cgroup2" : (fstype != "cgroup" || !lists(w[dash + 3], "memory"))) continue;
    return Mount{unescape_mount_path(w[3]), unescape_mount_path(w[4])};
  }
  return std::nullopt;
}

// The process's cgroup path in that hierarchy.
std::optional<std::string> own_path(std::string_view self_cgroup, bool v2) {
  for (auto line : split_lines(self_cgroup)) {
    auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (v2 ? (line.substr(0, first) == "0" && controllers.empty()) : lists(controllers, "memory"))
      return std::string(path);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_number(const FileReader& read_file, const std::string& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return parse_unsigned(trim(*text));
}

// The smallest limit from the process's cgroup up to the hierarchy's root.
std::optional<MemoryLimit> smallest_limit(std::string_view self_cgroup, std::string_view mountinfo,
                                          const FileReader& read_file, const Hierarchy& h) {
  auto mount = find_mount(mountinfo, h.v2);
  auto path = own_path(self_cgroup, h.v2);
  if (!mount || !path) return std::nullopt;
  // Seen from the mount, the cgroup path starts below the mount's own root.
  std::string rel = *path;
  const bool below_root = rel.starts_with(mount->root) &&
                          (rel.size() == mount->root.size() || rel[mount->root.size()] == '/');
  if (mount->root != "/" && below_root) rel = rel.substr(mount->root.size());
  while (rel.size() > 1 && rel.back() == '/') rel.pop_back();
  // Only an absolute path names a directory under the mount point; the walk
  // up to the root below cuts at each '/'.
  if (rel == "/" || !rel.starts_with('/')) rel.clear();
  // A container without its own cgroup namespace names a path the mount does
  // not show; its own cgroup is then the mount's root.
  if (!rel.empty() && !read_file(mount->point + rel + "/" + h.limit_file)) rel.clear();

  std::optional<MemoryLimit> best;
  while (true) {
    const std::string dir = mount->point + rel;
    const std::string file = dir + "/" + h.limit_file;
    auto limit = read_number(read_file, file);
    if (limit && *limit < kNoLimitFrom && (!best || *limit < best->limit_bytes)) {
      best = MemoryLimit{*limit, read_number(read_file, dir + "/" + h.usage_file).value_or(0),
                         std::string(h.v2 ? "cgroup v2 " : "cgroup v1 ") + file};
    }
    if (rel.empty()) break;
    rel.resize(rel.rfind('/'));
  }
  return best;
}

}  // namespace

std::optional<MemoryLimit> find_cgroup_memory_limit(std::string_view self_cgroup,
                                                    std::string_view mountinfo,
                                                    const FileReader& read_file) {
  const Hierarchy v2{true, "memory.max", "memory.current"};
  const Hierarchy v1{false, "memory.limit_in_bytes", "memory.usage_in_bytes"};
  auto a = smallest_limit(self_cgroup, mountinfo, read_file, v2);
  auto b = smallest_limit(self_cgroup, mountinfo, read_file, v1);
  if (a && b) return a->limit_bytes <= b->limit_bytes ? a : b;
  return a ? a : b;
}

}  // namespace vantor
