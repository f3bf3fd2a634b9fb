#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port that answers
// from a handler, for tests of the HTTP clients. It can answer slowly, cut a
// body short, stream it in pieces, or never answer at all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantor::testkit {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  // A header's value; empty when it was not sent.
  std::string header(const std::string& lower_name) const {
    for (const auto& [k, v] : headers)
      if (k == lower_name) return v;
    return {};
  }
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> chunks;  // body pieces, written one after another
  std::chrono::milliseconds chunk_delay{0};
  bool content_length = true;      // send Content-Length of the whole body
  std::size_t declared_extra = 0;  // claim this many more bytes than are sent (a body cut short)
  bool never_answer = false;       // read the request, then stay silent until the server stops
  // Send this many chunks, then stay silent until the server stops (a stalled transfer).
  std::optional<std::size_t> stall_after;
  // After the chunks, this many zero bytes in 64 KiB pieces (a large file
  // without holding it; the client may hang up at any point).
  std::uint64_t zeros_after = 0;

  // A file as a server serves it: with `ranges`, a "Range: bytes=A-B" request
  // gets 206 and those bytes (B clipped to the end); otherwise, or without a
  // Range header, 200 and the whole file. Sent in 64 KiB pieces.
  static FakeResponse file(const std::string& bytes, const FakeRequest& request,
                           bool ranges = true) {
    FakeResponse r;
    std::size_t from = 0, to = bytes.empty() ? 0 : bytes.size() - 1;
    const std::string range = request.header("range");
    if (ranges && range.rfind("bytes=", 0) == 0) {
      const auto dash = range.find('-');
      from = std::stoull(range.substr(6, dash - 6));
      if (dash + 1 < range.size())
        to = std::min<std::size_t>(to, std::stoull(range.substr(dash + 1)));
      r.status = 206;
      r.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(to) + "/" +
                                                std::to_string(bytes.size())});
    }
    for (std::size_t at = from; at <= to && at < bytes.size(); at += 65536)
      r.chunks.push_back(bytes.substr(at, std::min<std::size_t>(65536, to + 1 - at)));
    return r;
  }

  static FakeResponse json(int status, std::string body) {
    FakeResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.chunks = {std::move(body)};
    return r;
  }
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  // The handler runs on worker threads, so with several connections at once it can run
  // concurrently and must lock any state it shares.
  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket is listening and port_ is set.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~FakeHttpServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // Once the accept thread has ended no worker can be added, so the lists taken below are
    // complete.
    accept_thread_.join();
    std::vector<std::thread> workers;
    {
      // Workers take the lock on their way out, so join them without holding it.
      std::lock_guard lock(mutex_);
      // Wakes workers blocked in recv or send; each still closes its own descriptor in finish.
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Returns a copy taken under the lock, since workers may still be appending.
  std::vector<FakeRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      // Held across both additions, and finish takes the same lock, so a quick worker cannot look
      // for its descriptor before it is listed.
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL turns a client that hung up into a failed send rather than a SIGPIPE that
      // would end the test process.
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    std::string data;
    char buf[8192];
    std::size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return finish(fd);
      data.append(buf, static_cast<std::size_t>(n));
    }
    FakeRequest req;
    std::string head = data.substr(0, header_end);
    auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    req.method = head.substr(0, sp1);
    req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t body_len = 0;
    for (std::size_t p = 0; (p = head.find("\r\n", p)) != std::string::npos;) {
      p += 2;
      std::string line = head.substr(p, head.find("\r\n", p) - p);
      std::string lower;
      for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.starts_with("content-length:")) body_len = std::stoul(line.substr(15));
      if (auto colon = line.find(':'); colon != std::string::npos) {
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        req.headers.emplace_back(lower.substr(0, colon), value);
      }
    }
    req.body = data.substr(header_end + 4);
    while (req.body.size() < body_len) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    FakeResponse res = handler_(req);
    if (res.never_answer) {
      while (!stopping_ && ::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      return finish(fd);
    }
    std::uint64_t total = res.declared_extra + res.zeros_after;
    for (const auto& c : res.chunks) total += c.size();
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " X\r\nConnection: close\r\n";
    for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    if (res.content_length) out += "Content-Length: " + std::to_string(total) + "\r\n";
    out += "\r\n";
    if (!send_all(fd, out)) return finish(fd);
    std::size_t sent = 0;
    for (const auto& chunk : res.chunks) {
      if (res.stall_after && sent == *res.stall_after) {
        while (!stopping_ && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        return finish(fd);
      }
      if (res.chunk_delay.count()) std::this_thread::sleep_for(res.chunk_delay);
      if (stopping_ || !send_all(fd, chunk)) return finish(fd);
      ++sent;
    }
    const std::string zeros(65536, '\0');
    for (std::uint64_t left = res.zeros_after; left > 0 && !stopping_;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      if (!send_all(fd, zeros.substr(0, n))) break;
      left -= n;
    }
    finish(fd);
  }

  void finish(int fd) {
    std::lock_guard lock(mutex_);
    for (auto it = open_fds_.begin(); it != open_fds_.end(); ++it) {
      if (*it == fd) {
        // Delisted and closed under one lock, so the destructor cannot shut down a descriptor
        // number that has since been reused.
        open_fds_.erase(it);
        break;
      }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<FakeRequest> requests_;
};

}  // namespace vantor::testkit
