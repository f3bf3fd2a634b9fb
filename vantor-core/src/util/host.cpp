/*
 * Implements Host on the real machine, mostly by forwarding to the free functions of util and to
 * std::filesystem. What it adds itself is the translation of stat results into FileStatus and an
 * flock whose lifetime is that of the HeldLock it returns. Errors come back as values: an
 * error_code, an empty optional or Kind::Missing.
 */
#include "util/host.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/atomic_file.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Must run straight after the failed call, since a later one, even a close, may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

FileStatus status_of(int rc, const struct stat& st) {
  // The call's result goes first: after a failure `st` says nothing, and the default status is
  // Missing with size 0.
  if (rc != 0) return {};
  if (S_ISREG(st.st_mode))
    return {FileStatus::Kind::Regular, static_cast<std::uint64_t>(st.st_size)};
  if (S_ISDIR(st.st_mode)) return {FileStatus::Kind::Directory, 0};
  // Reached through lstat; stat follows links and reports what they lead to.
  if (S_ISLNK(st.st_mode)) return {FileStatus::Kind::Link, 0};
  return {FileStatus::Kind::Other, 0};
}

// flock on an open descriptor; closing it releases the lock.
class FileLock : public HeldLock {
 public:
  // Takes over the descriptor, which must be open and already locked.
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }
  // A copy would close the same descriptor a second time and let the lock go while the other
  // object still stood for it.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

class SystemHost : public Host {
 public:
  std::optional<std::string> read_file(const std::string& path) override {
    // The qualifier is needed: inside the class the plain name finds this member, not the free
    // function.
    return vantor::read_file(path);
  }
  DataFileRead read_data_file(const std::string& path, std::size_t max_bytes) override {
    return vantor::read_data_file(path, max_bytes);
  }
  std::optional<std::size_t> read_range(const std::string& path, std::uint64_t offset, char* out,
                                        std::size_t length) override {
    return read_file_range(path, offset, out, length);
  }
  FileStatus status(const std::string& path) override {
    struct stat st {};
    return status_of(::stat(path.c_str(), &st), st);
  }
  FileStatus link_status(const std::string& path) override {
    struct stat st {};
    return status_of(::lstat(path.c_str(), &st), st);
  }
  std::string read_link(const std::string& path, std::error_code& ec) override {
    return fs::read_symlink(path, ec).string();
  }
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    // A folder that cannot be opened gives nothing, while an empty one gives an empty list.
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      names.push_back(it->path().filename().string());
    }
    return names;
  }
  std::error_code create_directories(const std::string& path) override {
    std::error_code ec;
    fs::create_directories(path, ec);
    return ec;
  }
  std::error_code rename(const std::string& from, const std::string& to) override {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  }
  std::error_code replace_file(const std::string& path, std::string_view content) override {
    return try_replace_file(path, content);
  }
  void remove_leftovers(const std::string& path) override { remove_stale_temporaries(path); }
  std::unique_ptr<HeldLock> lock(const std::string& path, std::error_code& ec) override {
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which would otherwise hold
    // the lock on after this process let it go. O_NOFOLLOW makes the open fail when a link sits at
    // the lock's own path.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      ec = last_error();
      return nullptr;
    }
    // Blocks until the other holder is done. A signal can interrupt the wait, which is then taken
    // up again and not reported as a failure.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      ::close(fd);
      return nullptr;
    }
    ec.clear();
    return std::make_unique<FileLock>(fd);
  }

  std::optional<std::string> get_env(const char* name) override { return vantor::get_env(name); }
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

  std::optional<std::string> find_program(const std::string& name) override {
    // PATH is read at each call, so a change to the environment takes effect at once.
    return vantor::find_program(name, vantor::get_env("PATH"));
  }
  ProgramResult run(const std::string& program, const std::vector<std::string>& args,
                    bool capture_stderr) override {
    return capture_stderr ? run_program_capturing_stderr(program, args)
                          : run_program(program, args);
  }
  ProgramResult run_limited(const std::string& program, const std::vector<std::string>& args,
                            const ProgramLimits& limits) override {
    return run_program_limited(program, args, limits);
  }
};

}  // namespace

Host& system_host() {
  // Made on the first call, which the language guards against threads arriving together.
  static SystemHost host;
  return host;
}

}  // namespace vantor
