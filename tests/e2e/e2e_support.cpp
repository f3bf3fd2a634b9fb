/*
 * Starts child processes in an environment built from scratch, so that tests do not depend on the
 * caller's variables. Both ways of running share the same environment builder: a foreground run
 * feeds standard input, drains two pipes and then reaps the child, while a background program
 * writes to files in its own directory that can be read while it runs. For a background program
 * the process id and the ended flag are the shared state: once a wait has reaped the child, the
 * flag keeps later calls and the destructor from signalling that id.
 */
#include "e2e_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {

std::string fixtures_dir() { return VANTOR_FIXTURES; }

namespace {

// The environment of a child: the clean base with `opts` applied. `path` gets
// the resulting PATH.
std::vector<std::string> child_env(const RunOptions& opts, const std::string& home,
                                   std::string& path) {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"}, {"HOME", home}, {"LANG", "C.UTF-8"}};
  // Options come after the base, so a test can replace or remove even PATH, HOME and LANG.
  for (const auto& [k, v] : opts.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  path = env.count("PATH") ? env["PATH"] : "";
  // Going backwards keeps the caller's order: {"/a", "/b"} over "/usr/bin:/bin" becomes
  // "/b:/usr/bin:/bin" and then "/a:/b:/usr/bin:/bin". With PATH unset and nothing to prepend, the
  // variable stays absent.
  for (auto it = opts.path_prepend.rbegin(); it != opts.path_prepend.rend(); ++it)
    path = *it + (path.empty() ? "" : ":" + path);
  if (!path.empty()) env["PATH"] = path;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  return env_strings;
}

// The pointers refer to the strings' own buffers, so the vector must stay alive and unchanged
// until the spawn call returns. The closing null is the end mark that argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& opts) {
  TempDir home;
  std::string path;
  std::vector<std::string> env_strings = child_env(opts, home.path, path);
  std::vector<char*> envp = pointers(env_strings);

  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // With close-on-exec the child keeps just the copies made by dup2 as 0, 1 and 2. If it inherited
  // the write end of its own input pipe, it would not see end of file there.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid = 0;
  // Look the program up on the controlled PATH, not ours.
  std::string exe = program;
  // posix_spawn does no PATH search, so it is done here and the first executable match wins. For
  // "/a:/b" the entry at 0 to 2 gives "/a/program", then start becomes 3 and the rest gives
  // "/b/program". A name containing a slash is used as it is.
  if (program.find('/') == std::string::npos) {
    for (size_t start = 0; start <= path.size();) {
      size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string candidate = path.substr(start, end - start) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        exe = candidate;
        break;
      }
      start = end + 1;
    }
  }
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up the child's ends: while it held the write ends, the reads below would
  // not reach end of file after the child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("spawn failed: " + program);

  if (!opts.stdin_text.empty()) {
    // The program may exit without reading its input; that write must fail
    // with EPIPE, not kill the test with SIGPIPE (blocked, then taken back).
    sigset_t pipe_signal, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    ssize_t written = write(in_pipe[1], opts.stdin_text.data(), opts.stdin_text.size());
    if (written < 0 && errno == EPIPE) {
      // The zero timeout takes the pending SIGPIPE without waiting. Left pending, it would be
      // delivered as soon as the old mask is restored.
      const timespec now{};
      sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  // This is the child's end of input, and it happens for empty input too, so a program that reads
  // standard input does not hang.
  close(in_pipe[1]);

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + opts.time_limit;
  while (open_count > 0) {
    int wait = -1;
    if (opts.time_limit.count() > 0 && !result.timed_out) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // After the kill the loop goes on without a limit until both pipes close, so what the
        // program printed before is kept. The final status is then 128 + 9 = 137.
        kill(pid, SIGKILL);
        result.timed_out = true;
      } else {
        wait = static_cast<int>(left.count());
      }
    }
    const int ready = poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      // poll skips entries with a negative descriptor, which is how a finished stream is retired.
      // A hang-up may come without POLLIN; the read then returns what is left, or 0 at the end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        continue;
      }
      close(fds[i].fd);
      fds[i].fd = -1;
      --open_count;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult run_vantor(const std::vector<std::string>& args, const RunOptions& opts) {
  return run_program(VANTOR_BINARY, args, opts);
}

BackgroundVantor::BackgroundVantor(const std::vector<std::string>& args, const RunOptions& opts)
    : BackgroundProgram(VANTOR_BINARY, args, opts) {}

// Output goes to files rather than pipes, so the server can't block on a full pipe while the test
// is busy elsewhere. The program must be given as a path, since no PATH search is made, and
// `time_limit` and `stdin_text` have no effect here.
BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args, const RunOptions& opts) {
  std::string path;
  std::vector<std::string> env_strings = child_env(opts, dir_.path, path);
  std::vector<char*> envp = pointers(env_strings);
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argv_strings);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = dir_.path + "/stdout", err = dir_.path + "/stderr";
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("spawn failed: " + program);
}

// The wait after the kill reaps the child, so no zombie is left. A child already reaped is skipped
// because its id may belong to another process by then.
BackgroundProgram::~BackgroundProgram() {
  if (pid_ <= 0 || ended_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string BackgroundProgram::stdout_lines(int lines, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::ifstream in(dir_.path + "/stdout");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is reread from the start on each turn and only newlines count, so a half-written
    // last line does not satisfy the wait. The whole text is returned, which may hold more than
    // `lines` lines.
    if (std::count(text.begin(), text.end(), '\n') >= lines ||
        std::chrono::steady_clock::now() > deadline)
      return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string BackgroundProgram::stderr_text() const {
  std::ifstream in(dir_.path + "/stderr");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool BackgroundProgram::running() {
  if (ended_) return false;
  int status = 0;
  // A successful wait reaps the child and its status is not kept, so a stop after this has
  // returned false for an ended child gives -1.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    ended_ = true;
    return false;
  }
  return true;
}

int BackgroundProgram::terminate(std::chrono::milliseconds timeout) {
  return stop_with(SIGTERM, timeout);
}

int BackgroundProgram::stop_with(int signal, std::chrono::milliseconds timeout) {
  // -1 stands both for a child already reaped and for one that outlasts the timeout. In the second
  // case `ended_` stays false and the destructor kills it.
  if (ended_) return -1;
  kill(pid_, signal);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is 0 in the zeroed address, so the kernel picks a free one and getsockname reads it
  // back. Closing the socket releases it, so the number is not reserved and is best used at once.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace e2e
