/*
 * Wraps the POSIX calls for running programs, reading and writing files and reading the
 * environment. Captured runs share one path: spawn_with_pipes starts the child, read_ready empties
 * its pipes into the result, and wait_for reaps it once reading is over. run_captured blocks in
 * poll until the output ends, while run_program_limited wakes at short intervals to check the time
 * limit and the caller, and has GroupStopper signal the process group. Failures to start or read
 * come back in the returned value.
 */
#include "util/system.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vantor {
namespace {

// The array borrows the strings' buffers, so program and args must outlive it. The casts fit the
// char* type posix_spawnp asks for, and the closing null ends the list.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit code and gives -1, the same as a failed waitpid.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One read from each pipe that poll() found ready, kept up to `cap` bytes
// per sink (more is read and dropped); a pipe at its end is taken out of
// `fds`. Returns how many pipes ended.
int read_ready(pollfd (&fds)[2], std::string* const (&sinks)[2], char (&buf)[65536],
               std::size_t cap) {
  int ended = 0;
  for (int i = 0; i < 2; ++i) {
    // poll leaves revents at 0 for a negative fd, so an ended pipe is passed over. POLLHUP and
    // POLLERR count as ready too, since a read is what tells leftover output from the end.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      // Taking the smaller of cap and size first keeps the subtraction from wrapping. With cap 10,
      // 8 bytes held and 5 read, room is 2 and 3 bytes are dropped.
      std::size_t room = cap - std::min(cap, sinks[i]->size());
      sinks[i]->append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    // End of file and read errors both land here. The descriptor is taken out of polling but not
    // closed; close_pipes does that from its own copy.
    fds[i].fd = -1;
    ++ended;
  }
  return ended;
}

// Reads both pipes until they close; output beyond the cap is drained and dropped.
void drain(int out_fd, int err_fd, std::string& out, std::string& err, std::size_t cap) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = err_fd >= 0 ? 2 : 1;
  if (err_fd < 0) fds[1].fd = -1;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    open_count -= read_ready(fds, sinks, buf, cap);
  }
}

// A started program with its output pipes, or why it did not start.
struct Spawned {
  pid_t pid = 0;
  int out_fd = -1;
  int err_fd = -1;  // -1 unless the error output is captured
  std::optional<std::string> start_error;

  void close_pipes() {
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
  }
};

// Starts `program` (found on PATH) reading /dev/null, its stdout on a pipe and
// its stderr on another or on /dev/null; `own_group` puts it in a process
// group of its own, so the whole group can be stopped.
Spawned spawn_with_pipes(const std::string& program, const std::vector<std::string>& args,
                         bool capture_stderr, bool own_group) {
  Spawned spawned;
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of the started program; the copies that dup2 makes on 1 and
  // 2 lack the flag and survive.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    spawned.start_error = std::strerror(errno);
    return spawned;
  }
  if (capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) {
    spawned.start_error = std::strerror(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return spawned;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (capture_stderr)
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which lets kill(-pid) reach the
    // child and the descendants that stay in its group.
    posix_spawnattr_setpgroup(&attr, 0);
  }

  auto argv = make_argv(program, args);
  int rc = posix_spawnp(&spawned.pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copies of the write ends must go, or the reads would never see the end of the output.
  close(out_pipe[1]);
  if (capture_stderr) close(err_pipe[1]);
  spawned.out_fd = out_pipe[0];
  spawned.err_fd = capture_stderr ? err_pipe[0] : -1;
  // posix_spawnp returns the error number instead of setting errno. The pipes are closed here, so
  // callers can return at once when start_error is set.
  if (rc != 0) {
    spawned.close_pipes();
    spawned.start_error = std::strerror(rc);
  }
  return spawned;
}

ProgramResult run_captured(const std::string& program, const std::vector<std::string>& args,
                           std::size_t max_output, bool capture_stderr) {
  ProgramResult result;
  Spawned child = spawn_with_pipes(program, args, capture_stderr, false);
  if (child.start_error) {
    result.start_error = *child.start_error;
    return result;
  }
  // Reading comes before waiting: a child blocked on a full pipe would not exit, and wait_for
  // would hang.
  drain(child.out_fd, child.err_fd, result.output, result.error_output, max_output);
  child.close_pipes();
  result.started = true;
  result.exit_status = wait_for(child.pid);
  return result;
}

// Stops a program group that ran too long or is no longer wanted: SIGTERM,
// then SIGKILL once `grace` has passed without its pipes closing.
struct GroupStopper {
  pid_t group = 0;
  std::chrono::steady_clock::time_point term_sent{};
  bool term = false;
  bool killed = false;

  void stop() {
    if (term) return;
    ::kill(-group, SIGTERM);
    term = true;
    term_sent = std::chrono::steady_clock::now();
  }
  void kill_if_late(std::chrono::milliseconds grace) {
    if (!term || killed || std::chrono::steady_clock::now() - term_sent < grace) return;
    ::kill(-group, SIGKILL);
    killed = true;
  }
};

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ProgramResult run_program_limited(const std::string& program, const std::vector<std::string>& args,
                                  const ProgramLimits& limits, std::size_t max_output) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kSlice{100};
  constexpr std::chrono::milliseconds kGrace{2000};
  ProgramResult result;
  Spawned child = spawn_with_pipes(program, args, limits.capture_stderr, true);
  if (child.start_error) {
    result.start_error = *child.start_error;
    return result;
  }
  result.started = true;

  const Clock::time_point deadline = Clock::now() + limits.timeout;
  const pid_t pid = child.pid;
  GroupStopper stopper{pid};
  pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.error_output};
  int open_count = limits.capture_stderr ? 2 : 1;
  char buf[65536];
  while (open_count > 0) {
    // Once SIGTERM is sent neither test runs again, so at most one of timed_out and stopped is
    // set; the time limit is tested first.
    if (!stopper.term) {
      if (limits.timeout.count() > 0 && Clock::now() >= deadline) {
        result.timed_out = true;
        stopper.stop();
      } else if (limits.keep_going && !limits.keep_going()) {
        result.stopped = true;
        stopper.stop();
      }
    }
    stopper.kill_if_late(kGrace);
    // The 100 ms wait bounds how late a time limit, a no from keep_going or the end of the grace
    // period is noticed while the program is silent.
    int ready = poll(fds, 2, static_cast<int>(kSlice.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    open_count -= read_ready(fds, sinks, buf, max_output);
  }
  child.close_pipes();
  // Whatever the group left behind goes with it; the program itself is reaped.
  if (stopper.term) ::kill(-pid, SIGKILL);
  // Reaping comes after the group SIGKILL: until then the child's pid stays taken, so the group
  // number cannot pass to unrelated processes.
  result.exit_status = wait_for(pid);
  return result;
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          std::size_t max_output) {
  return run_captured(program, args, max_output, false);
}

ProgramResult run_program_capturing_stderr(const std::string& program,
                                           const std::vector<std::string>& args,
                                           std::size_t max_output) {
  return run_captured(program, args, max_output, true);
}

ProgramResult run_program_inheriting(const std::string& program,
                                     const std::vector<std::string>& args) {
  ProgramResult result;
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    result.start_error = std::strerror(rc);
    return result;
  }
  result.started = true;
  result.exit_status = wait_for(pid);
  return result;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // An empty file gives an empty string: inserting no characters sets the failbit of ss, which
  // str() does not look at.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

std::optional<std::size_t> read_file_range(const std::string& path, std::uint64_t offset, char* out,
                                           std::size_t length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::size_t got = 0;
  bool ok = true;
  while (got < length) {
    // pread takes the position explicitly and may return less than asked, so each turn continues
    // at offset + got; 0 means the end of the file and keeps what was read.
    ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return got;
}

std::optional<std::uint64_t> regular_file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> find_program(const std::string& name,
                                        const std::optional<std::string>& path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  // Without PATH, execvp searches the C library's default path.
  const std::string dirs = path.value_or("/bin:/usr/bin");
  std::size_t start = 0;
  while (true) {
    std::size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry stands for the current folder: on /bin::/usr/bin the name x is tried as
    // /bin/x, x and /usr/bin/x.
    std::string candidate = dir.empty() ? name : dir + "/" + name;
    // Folders usually carry the execute bit too, so access alone would accept one.
    if (is_regular(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // After a short write the loop goes on with the rest: 10 bytes of which 4 were taken leave the
    // last 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace vantor
