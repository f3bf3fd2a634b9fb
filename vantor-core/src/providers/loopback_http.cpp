/*
 * Performs one small HTTP GET over a plain non-blocking socket, with a single deadline and a size
 * bound. The URL is first turned into a numeric socket address, then the request is sent and the
 * answer collected until it is complete or the peer closes. Only then is the collected text
 * checked and its body extracted. Failures at each stage give the caller an empty optional without
 * a reason.
 */
#include "providers/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "util/text.hpp"

namespace vantor {
namespace {

using Clock = std::chrono::steady_clock;

// A URL made ready for connect(): address holds a sockaddr_in or a sockaddr_in6, and length is the
// size of the one in use.
struct Target {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string authority;  // for the Host header
  std::string path;
};

std::optional<Target> parse_target(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  auto slash = url.find('/');
  Target t;
  t.authority = std::string(url.substr(0, slash));
  t.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  // The path is copied into the request line, where a space or line break would end it early or
  // start another header.
  if (t.path.find_first_of(" \r\n") != std::string::npos) return std::nullopt;

  std::string_view authority = t.authority;
  std::string host;
  std::string_view port_text;
  // An IPv6 address contains colons itself, so it needs brackets to set the port apart:
  // "[::1]:8080" gives host "::1" and port 8080.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) port_text = rest.substr(1);
  } else {
    auto colon = authority.find(':');
    host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  // A missing or empty port means 80; an explicit 0 is refused.
  std::uint64_t port = 80;
  if (!port_text.empty()) {
    auto parsed = parse_unsigned(port_text, 65535);
    if (!parsed || *parsed == 0) return std::nullopt;
    port = *parsed;
  }
  // inet_pton reads only numeric addresses, so this one name is translated by hand, to IPv4.
  if (ascii_lower(host) == "localhost") host = "127.0.0.1";

  auto* v4 = reinterpret_cast<sockaddr_in*>(&t.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&t.address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    t.length = sizeof(sockaddr_in);
    return t;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    t.length = sizeof(sockaddr_in6);
    return t;
  }
  return std::nullopt;  // a name: looking it up could stall
}

// Owns the descriptor and closes it on every return path. Copying is deleted because two owners
// would close it twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events`; false once the deadline has passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so interrupted polls do not extend the wait. The cast rounds down:
    // less than one millisecond left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Joins the chunks of a chunked body. For "5\r\nhello\r\n0\r\n\r\n" it reads size 5, appends
// "hello", skips 5 + 2 bytes, then reads size 0 and returns. Input that ends before the zero chunk
// gives nothing.
std::optional<std::string> chunked_body(std::string_view body) {
  std::string out;
  for (;;) {
    auto line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string_view size_text = body.substr(0, line_end);
    // Drops a chunk extension, the optional part after a semicolon.
    size_text = size_text.substr(0, size_text.find(';'));
    std::size_t size = 0;
    // Eight hex digits reach at most 4294967295, which keeps the sum below from overflowing a
    // 64-bit size.
    if (size_text.empty() || size_text.size() > 8) return std::nullopt;
    for (char c : size_text) {
      int digit = std::isxdigit(static_cast<unsigned char>(c))
                      ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                     : (std::tolower(c) - 'a' + 10))
                      : -1;
      if (digit < 0) return std::nullopt;
      size = size * 16 + static_cast<std::size_t>(digit);
    }
    body.remove_prefix(line_end + 2);
    if (size == 0) return out;
    if (body.size() < size + 2) return std::nullopt;
    out.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

// True once `answer` holds a whole answer by its own account, for servers
// that keep the connection open after it.
bool answer_complete(std::string_view answer) {
  auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  // Header names are case-insensitive, so the search runs on a lower-cased copy.
  std::string head = ascii_lower(answer.substr(0, head_end));
  std::size_t body = answer.size() - head_end - 4;
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos)
    return answer.ends_with("\r\n0\r\n\r\n") || body == 5;
  auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;
  // The search starts at + 2 to step over the line break that begins the match itself; 17 is the
  // length of the whole match.
  auto line_end = head.find("\r\n", at + 2);
  auto length = parse_unsigned(trim(std::string_view(head).substr(
      at + 17, (line_end == std::string::npos ? head.size() : line_end) - at - 17)));
  // An unreadable length counts as incomplete, so reading goes on until the peer closes or a limit
  // is hit.
  return length && body >= *length;
}

}  // namespace

// Accepts only a status 200 answer of HTTP/1.x. The body's end comes from the chunks if chunked,
// else from Content-Length, else from the end of the input.
std::optional<std::string> http_answer_body(std::string_view answer) {
  auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> lines = split_lines(answer.substr(0, head_end));
  if (lines.empty()) return std::nullopt;
  auto status = split(lines[0], ' ');
  if (status.size() < 2 || !status[0].starts_with("HTTP/1.") || status[1] != "200")
    return std::nullopt;
  std::string_view body = answer.substr(head_end + 4);
  std::optional<std::uint64_t> length;
  bool chunked = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lower(lines[i].substr(0, colon));
    std::string_view value = trim(lines[i].substr(colon + 1));
    if (name == "content-length") {
      length = parse_unsigned(value);
      if (!length) return std::nullopt;
    }
    if (name == "transfer-encoding") chunked = ascii_lower(value) == "chunked";
  }
  if (chunked) return chunked_body(body);
  if (!length) return std::string(body);
  if (body.size() < *length) return std::nullopt;  // cut short
  // Bytes beyond the announced length are dropped.
  return std::string(body.substr(0, *length));
}

std::optional<std::string> loopback_http_get(std::string_view url, std::chrono::milliseconds limit,
                                             std::size_t max_body) {
  auto target = parse_target(url);
  if (!target) return std::nullopt;
  // Fixed once, so connecting, sending and receiving share the limit instead of each getting their
  // own.
  const auto deadline = Clock::now() + limit;
  Socket sock(::socket(target->address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0) return std::nullopt;
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&target->address), target->length) !=
      0) {
    // A non-blocking connect normally reports EINPROGRESS and finishes later, when the socket
    // becomes writable.
    if (errno != EINPROGRESS || !wait_for(sock.fd(), POLLOUT, deadline)) return std::nullopt;
    // Writable also covers a failed attempt, such as a refused connection; SO_ERROR tells the two
    // apart.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
      return std::nullopt;
  }

  // HTTP/1.0 with "Connection: close" asks the server to mark the end by closing.
  const std::string request = "GET " + target->path + " HTTP/1.0\r\nHost: " + target->authority +
                              "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  std::string_view pending = request;
  while (!pending.empty()) {
    if (!wait_for(sock.fd(), POLLOUT, deadline)) return std::nullopt;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A partial send leaves the rest in pending.
    ssize_t n = ::send(sock.fd(), pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return std::nullopt;
    pending.remove_prefix(static_cast<std::size_t>(n));
  }

  // The head is small; the bound is on the whole answer.
  const std::size_t max_answer = max_body + (64u << 10);
  std::string answer;
  char buf[16384];
  for (;;) {
    if (!wait_for(sock.fd(), POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(sock.fd(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return std::nullopt;
    // The peer has closed; whether the answer was cut short is judged by http_answer_body.
    if (n == 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.size() > max_answer) return std::nullopt;
    if (answer_complete(answer)) break;
  }
  auto body = http_answer_body(answer);
  // The bound while reading left 64 KiB of room for the head, so the body needs its own check.
  if (!body || body->size() > max_body) return std::nullopt;
  return body;
}

}  // namespace vantor
