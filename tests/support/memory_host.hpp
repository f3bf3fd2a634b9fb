#pragma once
// Used only by tests: a Host whose files, folders, environment, clock and
// programs are tables in memory, for tests of the core where a real file
// system adds nothing. It answers as the system host does (util/host_test
// holds the two side by side); it has no links and no FIFOs, and its locks
// only record that they are held, so tests of those keep the real host.
// `failing` makes every operation on a path fail with the system's error,
// as a file of another user or a full disk would.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "util/host.hpp"

namespace vantor::testkit {

class MemoryHost : public Host {
 public:
  std::map<std::string, std::string> files;  // by path
  // Files longer than their text: the rest reads as zeros, as a sparse file
  // does (a 40 GB model's header is all a test needs to hold).
  std::map<std::string, std::uint64_t> sizes;
  std::set<std::string> dirs;                // "/" is always there
  std::map<std::string, std::errc> failing;  // by path
  std::map<std::string, std::string> env;
  std::chrono::system_clock::time_point clock{};
  // Answers by command line (program and arguments joined by single spaces).
  std::map<std::string, ProgramResult> programs;
  std::vector<std::string> ran;  // command lines in the order they were run
  std::set<std::string> held;    // locks held now

  // A file, with the folders above it.
  void add_file(const std::string& path, std::string text) {
    add_dir(parent(path));
    files[path] = std::move(text);
  }
  // A file of `size` bytes that starts with `head`.
  void add_sparse_file(const std::string& path, std::string head, std::uint64_t size) {
    sizes[path] = size;
    add_file(path, std::move(head));
  }
  // A folder, with the folders above it.
  void add_dir(const std::string& path) {
    for (std::string at = path; !at.empty() && at != "/"; at = parent(at)) dirs.insert(at);
  }

  std::optional<std::string> read_file(const std::string& path) override {
    if (failing.count(path)) return std::nullopt;
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    std::string text = it->second;
    text.resize(size_of(path), '\0');
    return text;
  }
  DataFileRead read_data_file(const std::string& path, std::size_t max_bytes) override {
    DataFileRead out;
    if (auto f = failing.find(path); f != failing.end()) {
      out.state = DataFileRead::State::Unreadable;
      out.cause = std::make_error_code(f->second).message();
      return out;
    }
    if (is_dir(path)) {
      out.state = DataFileRead::State::NotRegular;
      return out;
    }
    if (!files.count(path)) return out;
    out.state =
        size_of(path) > max_bytes ? DataFileRead::State::TooLarge : DataFileRead::State::Read;
    if (out.state == DataFileRead::State::Read) out.text = *read_file(path);
    return out;
  }
  std::optional<std::size_t> read_range(const std::string& path, std::uint64_t offset, char* out,
                                        std::size_t length) override {
    auto it = files.find(path);
    if (failing.count(path) || it == files.end()) return std::nullopt;
    const std::uint64_t size = size_of(path);
    if (offset >= size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
    const std::string& text = it->second;
    const std::size_t given = offset < text.size() ? std::min(n, text.size() - offset) : 0;
    if (given > 0) std::memcpy(out, text.data() + offset, given);
    std::memset(out + given, 0, n - given);
    return n;
  }
  FileStatus status(const std::string& path) override {
    if (failing.count(path)) return {};
    if (is_dir(path)) return {FileStatus::Kind::Directory, 0};
    auto it = files.find(path);
    if (it == files.end()) return {};
    return {FileStatus::Kind::Regular, size_of(path)};
  }
  FileStatus link_status(const std::string& path) override { return status(path); }
  std::string read_link(const std::string& path, std::error_code& ec) override {
    ec = std::make_error_code(status(path).kind == FileStatus::Kind::Missing
                                  ? std::errc::no_such_file_or_directory
                                  : std::errc::invalid_argument);
    return {};
  }
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override {
    if (failing.count(path) || !is_dir(path)) return std::nullopt;
    const std::string prefix = path == "/" ? "/" : path + "/";
    std::set<std::string> names;
    auto add_child = [&](const std::string& p) {
      if (p.size() > prefix.size() && p.starts_with(prefix))
        names.insert(p.substr(prefix.size(), p.find('/', prefix.size()) - prefix.size()));
    };
    for (const auto& [p, text] : files) add_child(p);
    for (const auto& d : dirs) add_child(d);
    return std::vector<std::string>(names.begin(), names.end());
  }
  std::error_code create_directories(const std::string& path) override {
    std::vector<std::string> missing;
    for (std::string at = path; !at.empty() && at != "/"; at = parent(at)) {
      if (auto f = failing.find(at); f != failing.end()) return std::make_error_code(f->second);
      if (files.count(at)) return std::make_error_code(std::errc::not_a_directory);
      if (!is_dir(at)) missing.push_back(at);
    }
    dirs.insert(missing.begin(), missing.end());
    return {};
  }
  std::error_code rename(const std::string& from, const std::string& to) override {
    if (auto ec = writable(to)) return ec;
    if (auto f = failing.find(from); f != failing.end()) return std::make_error_code(f->second);
    auto it = files.find(from);
    if (it == files.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    files[to] = std::move(it->second);
    files.erase(from);
    if (auto size = sizes.extract(from)) sizes[to] = size.mapped();
    return {};
  }
  std::error_code replace_file(const std::string& path, std::string_view content) override {
    if (auto ec = writable(path)) return ec;
    files[path] = std::string(content);
    sizes.erase(path);
    return {};
  }
  void remove_leftovers(const std::string&) override {}  // a replace here is never cut short
  std::unique_ptr<HeldLock> lock(const std::string& path, std::error_code& ec) override {
    ec = writable(path);
    if (ec) return nullptr;
    files.emplace(path, "");
    held.insert(path);
    return std::make_unique<Held>(this, path);
  }

  std::optional<std::string> get_env(const char* name) override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::chrono::system_clock::time_point now() override { return clock; }

  std::optional<std::string> find_program(const std::string& name) override {
    if (name.find('/') != std::string::npos) return name;
    const std::string path = get_env("PATH").value_or("/bin:/usr/bin");
    for (std::size_t start = 0;;) {
      const std::size_t end = path.find(':', start);
      const std::string candidate = path.substr(start, end - start) + "/" + name;
      if (files.count(candidate)) return candidate;
      if (end == std::string::npos) return std::nullopt;
      start = end + 1;
    }
  }
  ProgramResult run(const std::string& program, const std::vector<std::string>& args,
                    bool capture_stderr) override {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    ran.push_back(line);
    auto it = programs.find(line);
    ProgramResult result = it == programs.end() ? ProgramResult{} : it->second;
    if (!capture_stderr) result.error_output.clear();
    return result;
  }
  ProgramResult run_limited(const std::string& program, const std::vector<std::string>& args,
                            const ProgramLimits& limits) override {
    return run(program, args, limits.capture_stderr);
  }

 private:
  struct Held : HeldLock {
    Held(MemoryHost* host, std::string path) : host(host), path(std::move(path)) {}
    ~Held() override { host->held.erase(path); }
    MemoryHost* host;
    std::string path;
  };

  static std::string parent(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
  }
  std::uint64_t size_of(const std::string& path) const {
    auto size = sizes.find(path);
    const std::uint64_t text = files.at(path).size();
    return size == sizes.end() ? text : std::max(text, size->second);
  }
  bool is_dir(const std::string& path) const {
    return path == "/" || path.empty() || dirs.count(path) > 0;
  }
  // Why a file cannot be written at `path`: its folder is missing, or a folder is in its place.
  std::error_code writable(const std::string& path) const {
    if (auto f = failing.find(path); f != failing.end()) return std::make_error_code(f->second);
    if (!is_dir(parent(path))) {
      return std::make_error_code(files.count(parent(path)) ? std::errc::not_a_directory
                                                            : std::errc::no_such_file_or_directory);
    }
    if (is_dir(path)) return std::make_error_code(std::errc::is_a_directory);
    return {};
  }
};

}  // namespace vantor::testkit
