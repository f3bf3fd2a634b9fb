// `vantor serve` as a process: the listening lines, start-up failures, and a
// graceful shutdown on SIGINT or SIGTERM with idle and half-received connections.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "e2e_support.hpp"
#include "http_test_client.hpp"

namespace {

using vantor::testkit::http_get;
using vantor::testkit::TestConnection;

// Six lines in all, which is why the tests wait for 6 before they compare the whole text.
std::string listening_lines(const std::string& address) {
  return "vantor API server listening on http://" + address +
         "\n"
         "  GET /health\n"
         "  GET /api/v1/system\n"
         "  GET /api/v1/models?limit=20&min_fit=marginal&sort=score\n"
         "  GET /api/v1/models/top?limit=5&use_case=coding&min_fit=good\n"
         "  GET /api/v1/models/<name>\n";
}

// A loopback port nobody listens on right now.
std::uint16_t free_port() {
  // sin_port stays 0, so bind lets the system pick a free port and getsockname reads back which
  // one. Closing the socket gives the port back for the server to bind.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// `vantor serve` running in the background with a chosen HOSTNAME (or none).
class ServeProcess {
 public:
  // The child gets exactly these variables and nothing from the test's own environment. A null
  // hostname leaves HOSTNAME out altogether, which is a different case from setting it to blanks.
  ServeProcess(std::uint16_t port, const char* hostname) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home_.path, "LANG=C.UTF-8"};
    if (hostname) env.push_back(std::string("HOSTNAME=") + hostname);
    std::vector<std::string> args = {VANTOR_BINARY, "serve",  "--host",
                                     "127.0.0.1",   "--port", std::to_string(port)};
    // posix_spawn wants arrays of char* that end in a null pointer. The pointers lead into the
    // strings of env and args, so both vectors must be complete by now and stay unchanged until
    // the spawn returns.
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both original pipe ends out of the child. The copy that dup2 makes as
    // descriptor 1 does not carry the flag, so standard output stays open.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    EXPECT_EQ(posix_spawn(&pid_, VANTOR_BINARY, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent has closed its own write end, so once the child is gone read reports end of file
    // and read_lines need not sit out its timeout.
    out_fd_ = out[0];
  }

  ~ServeProcess() {
    // A process that has already been reaped must not be signalled, as its pid may belong to
    // another one by now. For the rest, waitpid after the kill leaves no zombie behind.
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_fd_);
  }

  // Standard output until it holds `lines` lines or `timeout` passes.
  std::string read_lines(int lines, std::chrono::milliseconds timeout) {
    // One deadline covers the whole call, however many reads it takes.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::count(out_.begin(), out_.end(), '\n') < lines) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_fd_, POLLIN, 0};
      // poll returns 0 on timeout and -1 on error, and both end the wait. The check of left comes
      // first because poll takes a negative timeout as "wait forever".
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      // A read may bring part of a line or several lines, so the loop counts over everything
      // collected. out_ is kept between calls, and the result may hold more than was asked for.
      out_.append(buf, static_cast<std::size_t>(n));
    }
    return out_;
  }

  bool running() {
    if (exit_status_) return false;
    int status = 0;
    // The call that sees the child's end also reaps it, and a second waitpid could not get the
    // status again, so it is kept in exit_status_.
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    // Death by signal becomes 128 plus its number, as in a shell: an unhandled SIGTERM (15) gives
    // 143 and cannot pass for a clean exit.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

  // The exit status, or -1 when the process is still running after `timeout`.
  int wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // running() is asked first and records the status, so a process that has ended is noticed even
    // with a timeout of zero.
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return exit_status_.value_or(-1);
  }

  void signal(int sig) { ::kill(pid_, sig); }

 private:
  e2e::TempDir home_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
  // Empty until running() has reaped the child; the destructor takes that to mean it must still be
  // killed.
  std::optional<int> exit_status_;
};

TEST(Serve, HostMustBeAnIpLiteral) {
  // A name that would resolve is refused just like an IPv6 address with a zone after the percent
  // sign. Standard output stays empty, so no listening line comes before the error.
  for (const std::string host : {"localhost", "::1%lo", "fe80::1%eth0"}) {
    auto r = e2e::run_vantor({"serve", "--host", host, "--port", "1"});
    EXPECT_EQ(r.status, 1) << host;
    EXPECT_EQ(r.out, "") << host;
    EXPECT_EQ(r.err, "Error: invalid --host value: '" + host + "'\n");
  }
}

// Port 0 asks the system for a free port; the listening line names the one bound.
TEST(Serve, PortZeroNamesTheBoundPort) {
  ServeProcess serve(0, "node-a");
  const std::string out = serve.read_lines(6, std::chrono::seconds(30));
  const std::string prefix = "vantor API server listening on http://127.0.0.1:";
  // This has to be an ASSERT: with output shorter than the prefix, the substr below would throw.
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  const std::string port = out.substr(prefix.size(), out.find('\n') - prefix.size());
  ASSERT_NE(port, "0");
  EXPECT_EQ(out, listening_lines("127.0.0.1:" + port));
  auto health = http_get(static_cast<std::uint16_t>(std::stoi(port)), "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"node":{"name":"node-a","os":"linux"},"status":"ok"})");
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait_exit(std::chrono::seconds(10)), 0);
}

// A bind that fails must not first claim to listen.
TEST(Serve, AddressInUseFailsWithoutClaimingToListen) {
  // The test holds the port with a listening socket of its own, which must stay open until vantor
  // has returned.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  auto r = e2e::run_vantor({"serve", "--host", "127.0.0.1", "--port", port});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: bind failed on 127.0.0.1:" + port + ": Address already in use\n");
}

// The signal arrives while a request's headers are half sent: the server stops
// accepting, closes idle connections, answers that request, and exits 0.
TEST(Serve, SignalClosesWaitingConnectionsAndExitsZero) {
  struct Case {
    int signal;
    const char* hostname;
  };
  // Each signal is paired with another way of having no usable host name, blank or unset, and both
  // must give "unknown-node".
  for (const Case c : {Case{SIGINT, "   "}, Case{SIGTERM, nullptr}}) {
    SCOPED_TRACE(strsignal(c.signal));
    const std::uint16_t port = free_port();
    ServeProcess serve(port, c.hostname);
    EXPECT_EQ(serve.read_lines(6, std::chrono::seconds(30)),
              listening_lines("127.0.0.1:" + std::to_string(port)));

    std::optional<vantor::testkit::HttpReply> health;
    // Up to 200 tries 25 ms apart, so about 5 seconds of waiting before the test gives up.
    for (int i = 0; i < 200 && !health; ++i) {
      health = http_get(port, "/health");
      if (!health) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, R"({"node":{"name":"unknown-node","os":"linux"},"status":"ok"})");

    // HTTP/1.1 keeps a connection open after the reply, so once this one is answered the server is
    // waiting on it for a next request.
    TestConnection idle(port);
    idle.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(idle.read_reply());
    TestConnection half(port);
    // The blank line that ends the headers is left out, so the request is incomplete. The pause
    // gives the bytes time to reach the server before the signal does.
    half.send("GET /api/v1/models/top?limit=2 HTTP/1.1\r\nHost: x\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    serve.signal(c.signal);
    // Idle and half-received connections are closed at once, without an answer.
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_FALSE(half.read_reply());
    EXPECT_EQ(serve.wait_exit(std::chrono::seconds(10)), 0);
  }
}

}  // namespace
