// Socket steps of the fuzz harnesses' servers on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace loopback {

// A listening socket on 127.0.0.1 at a free port; the process ends when none can be had.
inline int Listen(int &Port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    std::abort();
  Port = ntohs(a.sin_port);
  return fd;
}

inline bool WaitReadable(int Fd, int Ms) {
  pollfd p{Fd, POLLIN, 0};
  return poll(&p, 1, Ms) > 0;
}

inline bool SendAll(int Fd, const std::string &S) {
  for (size_t sent = 0; sent < S.size();) {
    const ssize_t n = send(Fd, S.data() + sent, S.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Ends the server's side, reads what the client still sends until it has gone (or a second
// of silence), and closes.
inline void HangUp(int Fd) {
  char buf[4096];
  shutdown(Fd, SHUT_WR);
  while (WaitReadable(Fd, 1000) && recv(Fd, buf, sizeof buf, 0) > 0) {
  }
  close(Fd);
}

}  // namespace loopback
