// A minimal file server for the download benchmark: every request under
// ".../tree/main" gets a one-file listing, every other request the file itself
// (sent with sendfile, so the server is never the bottleneck). Prints its port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

// Listens on a loopback port, prints its number, then gives each accepted connection a detached
// thread that answers one request and closes. Each thread works on its own copies of the
// descriptor, path and size. The size is read once at startup, so the file must keep its length
// while the server runs.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serve_file FILE\n");
    return 2;
  }
  struct stat st {};
  if (stat(argv[1], &st) != 0) return 1;
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the kernel picks a free one; getsockname below reads it back.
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
    std::thread([fd, file, size = st.st_size] {
      char buf[8192];
      std::string req;
      // The blank line may arrive split across two reads, so the whole text so far is searched.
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
        std::string head =
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(size) +
            "\r\n\r\n";
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        int in = open(file.c_str(), O_RDONLY);
        off_t off = 0;
        // sendfile may send less than asked and advances off itself, so the loop continues from
        // there.
        while (off < size && sendfile(fd, in, &off, static_cast<size_t>(size - off)) > 0) {
        }
        close(in);
      }
      // Ends the sending side first and reads until the peer closes; closing with unread input
      // could reset the connection and lose the tail.
      shutdown(fd, SHUT_WR);
      while (recv(fd, buf, sizeof buf, 0) > 0) {
      }
      close(fd);
    }).detach();
  }
}
