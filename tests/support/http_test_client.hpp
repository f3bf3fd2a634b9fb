#pragma once
// Used only by tests: a blocking HTTP/1.1 client over a loopback socket that
// sends exactly the bytes it is given (malformed ones too) and reads answers
// framed by Content-Length. Every read gives up after a few seconds, so a
// server that hangs fails the test instead of stalling it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantor::testkit {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class TestConnection {
 public:
  // `receive_buffer` > 0 shrinks the receive window, so an answer can stay
  // half-written while the test does not read.
  explicit TestConnection(std::uint16_t port, int timeout_ms = 5000, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~TestConnection() { ::close(fd_); }
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // The status line and headers of the next answer, up to the blank line
  // (for answers without a body, such as HEAD's).
  std::optional<std::string> read_head() {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    std::string head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    return head;
  }

  // Everything until the server closes (or the read times out).
  std::string read_to_close() {
    while (fill()) {
    }
    return std::exchange(pending_, {});
  }

  // The next answer; nothing when the connection closes (or the read times
  // out) before a whole answer arrived.
  std::optional<HttpReply> read_reply() {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    HttpReply reply;
    std::string_view head(pending_.data(), end);
    std::size_t line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    reply.status = std::stoi(std::string(status_line.substr(9, 3)));
    while (line_end != std::string_view::npos) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      reply.headers[name] = std::string(value);
    }
    std::size_t length =
        std::stoul(reply.header("content-length").empty() ? "0" : reply.header("content-length"));
    std::size_t body_start = end + 4;
    while (pending_.size() < body_start + length)
      if (!fill()) return std::nullopt;
    reply.body = pending_.substr(body_start, length);
    pending_.erase(0, body_start + length);
    return reply;
  }

  // One byte of the stream, read on its own (a reader as slow as can be);
  // nothing when the connection closes or the read times out.
  std::optional<char> read_byte() {
    if (!pending_.empty()) {
      char c = pending_.front();
      pending_.erase(0, 1);
      return c;
    }
    char c;
    if (::recv(fd_, &c, 1, 0) != 1) return std::nullopt;
    return c;
  }

  // Waits until the head of the next answer has arrived, leaving it to be
  // read: the server has begun that answer. False when it never comes.
  bool await_head() {
    while (pending_.find("\r\n\r\n") == std::string::npos)
      if (!fill()) return false;
    return true;
  }

  // True when the server closes the connection (after any answers it still
  // sends) before the read timeout.
  bool closed_by_server() {
    for (;;) {
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  bool fill() {
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// One GET on a fresh connection that asks to be closed afterwards.
inline std::optional<HttpReply> http_get(std::uint16_t port, const std::string& target) {
  TestConnection c(port);
  if (!c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
    return std::nullopt;
  return c.read_reply();
}

}  // namespace vantor::testkit
