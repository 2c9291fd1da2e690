// The floor of a file download: a bare loopback HTTP server that answers every request with one
// file through sendfile(2), so the bytes never pass through user space on the sending side.
// What separates a download from a bare read of the file is mostly here: the loopback TCP copy
// and the client's own work. Prints its base URL.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// Serves requests on one connection until the client closes it.
void serve(int conn, const char* path) {
  std::string pending;
  char buf[8192];
  while (true) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
    }
    pending.erase(0, end + 4);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
        std::to_string(st.st_size) + "\r\n\r\n";
    if (::send(conn, head.data(), head.size(), MSG_MORE) != static_cast<ssize_t>(head.size()))
      return;
    off_t off = 0;
    while (off < st.st_size) {
      if (::sendfile(conn, fd, &off, static_cast<size_t>(st.st_size - off)) <= 0) break;
    }
    ::close(fd);
    if (off < st.st_size) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, 64) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("FLOOR_READY http://127.0.0.1:%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  while (true) {
    int conn = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([conn, path = argv[1]] {
      serve(conn, path);
      ::close(conn);
    }).detach();
  }
}
