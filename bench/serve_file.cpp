// A minimal file server for the download benchmark: every request under
// ".../tree/main" gets a one-file listing, every other request the file itself
// (sent with sendfile, so the server is never the bottleneck). Prints its port.
// With --ranges, a "Range: bytes=A-B" request gets 206 and those bytes (the
// header reads of gguf_inspect.sh); without, the whole file as a server that
// ignores ranges sends it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const bool ranges = argc == 3 && std::string(argv[2]) == "--ranges";
  if (argc != 2 && !ranges) {
    std::fprintf(stderr, "usage: serve_file FILE [--ranges]\n");
    return 2;
  }
  // A client that hangs up early (inspect, once it has the header) must not
  // end the server through sendfile's SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  struct stat st {};
  if (stat(argv[1], &st) != 0) return 1;
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(srv, 16);
  socklen_t len = sizeof addr;
  getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  std::string file = argv[1];
  for (;;) {
    int fd = accept(srv, nullptr, nullptr);
    if (fd < 0) return 1;
    std::thread([fd, file, ranges, size = st.st_size] {
      char buf[8192];
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      if (req.find("/tree/main") != std::string::npos) {
        std::string body =
            "[{\"path\": \"bench-Q4_K_M.gguf\", \"size\": " + std::to_string(size) + "}]";
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      } else {
        off_t off = 0, end = size;  // [off, end)
        std::string head = "HTTP/1.1 200 OK\r\n";
        auto at = req.find("\r\nRange: bytes=");
        if (ranges && at != std::string::npos) {
          off = std::stoll(req.substr(at + 15));
          end = std::min<off_t>(size, std::stoll(req.substr(req.find('-', at + 15) + 1)) + 1);
          head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(off) +
                 "-" + std::to_string(end - 1) + "/" + std::to_string(size) + "\r\n";
        }
        head += "Connection: close\r\nContent-Length: " + std::to_string(end - off) + "\r\n\r\n";
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        int in = open(file.c_str(), O_RDONLY);
        while (off < end && sendfile(fd, in, &off, static_cast<size_t>(end - off)) > 0) {
        }
        close(in);
      }
      shutdown(fd, SHUT_WR);
      while (recv(fd, buf, sizeof buf, 0) > 0) {
      }
      close(fd);
    }).detach();
  }
}
