// Harness of the line-protocol fuzz targets (tiskel, ombray, frennik): a server thread on
// 127.0.0.1 greets each connection with the first answer of the input and sends each further
// answer once the client has sent something, then closes (an empty answer closes at once). The plug-in's
// whole dialogue runs against it into a reply buffer of exactly its size, which must end NUL-terminated.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace line_peer {

class TLinePeer {
 public:
  TLinePeer() {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(Listener, 16) != 0 || getsockname(Listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      std::abort();
    Port = ntohs(a.sin_port);
    std::thread([this] { Run(); }).detach();
  }

  void SetAnswers(std::vector<std::string> A) {
    std::lock_guard<std::mutex> lock(M);
    Answers = std::move(A);
  }

  int Port = 0;

 private:
  static bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  static bool SendAll(int fd, const std::string &s) {
    for (size_t sent = 0; sent < s.size();) {
      const ssize_t n = send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  void Run() {
    char buf[4096];
    for (;;) {
      const int c = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::vector<std::string> answers;
      {
        std::lock_guard<std::mutex> lock(M);
        answers = Answers;
      }
      for (size_t i = 0; i < answers.size(); ++i) {
        // An empty answer hangs up: nothing would come for the client to wait for.
        if (answers[i].empty()) break;
        // Each answer after the greeting waits for the client's next line or block.
        if (i && (!WaitReadable(c, 2000) || recv(c, buf, sizeof buf, 0) <= 0)) break;
        if (!SendAll(c, answers[i])) break;
      }
      shutdown(c, SHUT_WR);
      while (WaitReadable(c, 1000) && recv(c, buf, sizeof buf, 0) > 0) {
      }
      close(c);
    }
  }

  int Listener = -1;
  std::mutex M;
  std::vector<std::string> Answers;
};

inline TLinePeer &Peer() {
  static TLinePeer *peer = new TLinePeer();  // lives for the process
  return *peer;
}

// Input: byte 0 holds the target's options, byte 1 chooses the reply buffer's size; the rest
// are the server's answers separated by NUL bytes. Run gets the options, the peer's port and
// the reply buffer with its size.
template <typename F>
int RunOne(const uint8_t *Data, size_t Size, F Run) {
  if (Size < 2) return 0;
  static const int32_t kSizes[] = {2, 16, 64, 300, 5130, 15370};
  const int32_t replySize = kSizes[Data[1] % (sizeof kSizes / sizeof kSizes[0])];
  std::vector<std::string> answers(1);
  for (size_t i = 2; i < Size; ++i) {
    if (Data[i] == 0)
      answers.emplace_back();
    else
      answers.back() += static_cast<char>(Data[i]);
  }
  TLinePeer &peer = Peer();
  peer.SetAnswers(std::move(answers));
  std::vector<char> reply(static_cast<size_t>(replySize), '#');
  Run(Data[0], peer.Port, reply.data(), replySize);
  if (!std::memchr(reply.data(), '\0', reply.size())) std::abort();
  return 0;
}

}  // namespace line_peer
