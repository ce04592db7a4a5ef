// Harness of the line-protocol fuzz targets (tiskel, ombray, frennik): a scripted server on
// 127.0.0.1 that takes its turn on the client's own thread, whenever the client is about to wait
// for data on its connection (a poll for reading, seen through the link's --wrap=poll). Each wait
// gets the next answer of the input, the first being the greeting; once the answers are used up
// (an empty one ends them too) the server hangs up. So the client never waits out a time-out, a
// run takes as long as the plug-in's own work, and it goes the same way every time.
// The plug-in's whole dialogue runs against it into a reply buffer of exactly its size, which
// must end NUL-terminated.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/records.h"
#include "fuzz/loopback_fuzz.h"
#include "plugins/common/pll.h"

namespace line_peer {

// Set on the fuzzing thread while a run is under way; the wrappers below act only then.
inline thread_local bool t_inRun = false;

class TLinePeer {
 public:
  TLinePeer() {
    Listener = loopback::Listen(Port);
    // Connections are taken as they are there: this thread is also the client's.
    fcntl(Listener, F_SETFL, fcntl(Listener, F_GETFL) | O_NONBLOCK);
  }

  // A run begins: every connection of it is served these answers from the first.
  void Begin(std::vector<std::string> A) {
    Answers = std::move(A);
    t_inRun = true;
  }

  // The run has ended: its connections, served or not, are closed.
  void End() {
    t_inRun = false;
    CloseConversation();
    for (int c; (c = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) Reset(c);
  }

  // The client is about to wait for data on Fd: the server's turn, when Fd is connected to it.
  void ClientWaits(int Fd) {
    int clientPort = 0;
    if (!IsOurClient(Fd, clientPort) || !Follow(clientPort)) return;
    char buf[4096];
    while (recv(Conn, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    int queued = 0;
    if (Over || (ioctl(Fd, FIONREAD, &queued) == 0 && queued > 0)) return;
    if (Next < Answers.size() && !Answers[Next].empty() && Send(Answers[Next])) {
      ++Next;
      return;
    }
    shutdown(Conn, SHUT_WR);
    Over = true;
  }

  int Port = 0;

 private:
  bool IsOurClient(int Fd, int &ClientPort) const {
    sockaddr_in peer{}, self{};
    socklen_t len = sizeof peer, selfLen = sizeof self;
    if (getpeername(Fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != Port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
      return false;
    if (getsockname(Fd, reinterpret_cast<sockaddr *>(&self), &selfLen) != 0) return false;
    ClientPort = ntohs(self.sin_port);
    return true;
  }

  // Makes Conn the server's end of the client's connection at ClientPort (a new connection
  // starts the answers over); false when it has not arrived.
  bool Follow(int ClientPort) {
    if (Conn >= 0 && ConnPort == ClientPort) return true;
    CloseConversation();
    for (;;) {
      sockaddr_in a{};
      socklen_t len = sizeof a;
      const int c = accept4(Listener, reinterpret_cast<sockaddr *>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) return false;
      if (ntohs(a.sin_port) == ClientPort) {
        Conn = c;
        ConnPort = ClientPort;
        return true;
      }
      Reset(c);  // an earlier connection of the run that its client has left
    }
  }

  // The whole answer now or not at all: the client that would read it is this thread.
  bool Send(const std::string &S) const {
    return send(Conn, S.data(), S.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(S.size());
  }

  void CloseConversation() {
    if (Conn >= 0) Reset(Conn);
    Conn = -1;
    ConnPort = 0;
    Next = 0;
    Over = false;
  }

  // Closes with a reset, so that a client that closed first leaves no port in TIME_WAIT: tens of
  // thousands of runs would use up the ports that the next connections are bound to.
  static void Reset(int Fd) {
    const linger abort{1, 0};
    setsockopt(Fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(Fd);
  }

  int Listener = -1;
  std::vector<std::string> Answers;
  int Conn = -1;
  int ConnPort = 0;
  size_t Next = 0;    // the answer to send next
  bool Over = false;  // the server has hung up
};

inline TLinePeer &Peer() {
  static TLinePeer *peer = new TLinePeer();  // lives for the process
  return *peer;
}

// Input: byte 0 holds the target's options, byte 1 chooses the reply buffer's size; the rest
// are the server's answers separated by NUL bytes. Run gets the options, a request for the
// peer (the target fills in the query), an event of user alice with password s3cret for host
// www of example.jp, and the reply buffer with its size.
template <typename F>
int RunOne(const uint8_t *Data, size_t Size, F Run) {
  if (Size < 2) return 0;
  static const int32_t kSizes[] = {2, 16, 64, 300, 5130, 15370};
  const int32_t replySize = kSizes[Data[1] % (sizeof kSizes / sizeof kSizes[0])];
  TLinePeer &peer = Peer();

  HTTP_REQUEST req;
  std::memset(&req, 0, sizeof req);
  SetField(req.Host, "127.0.0.1");
  req.Port = peer.Port;
  EVENT_DATA event;
  std::memset(&event, 0, sizeof event);
  SetField(event.User, "alice");
  SetField(event.Password, "s3cret");
  SetField(event.Host, "www");
  SetField(event.Domain, "example.jp");
  peer.Begin(loopback::SplitAtNul(Data, Size, 2));
  loopback::WithReplyBuffer(
      replySize, [&](char *Reply, int32_t ReplySize) { Run(Data[0], req, event, Reply, ReplySize); });
  peer.End();
  return 0;
}

// Starts the peer and gives the plug-in a time-out of one second (nothing here waits it out).
inline void StartPlugIn() {
  Peer();
  PLL_Setup(0, 1);
}

// RunOne through the plug-in's export; SetUp fills in the request and the event.
template <typename F>
int RunUpdate(const uint8_t *Data, size_t Size, F SetUp) {
  return RunOne(Data, Size,
                [&](uint8_t Options, HTTP_REQUEST &Req, EVENT_DATA &Event, char *Reply, int32_t ReplySize) {
                  SetUp(Options, Req, Event);
                  PLL_UpdateExecute(&Req, &Event, Reply, ReplySize);
                });
}

}  // namespace line_peer

// The targets link with --wrap=poll,--wrap=nanosleep (fuzz/CMakeLists.txt).
extern "C" int __real_poll(pollfd *Fds, nfds_t Count, int TimeoutMs);
extern "C" int __real_nanosleep(const timespec *Wait, timespec *Left);

extern "C" int __wrap_poll(pollfd *Fds, nfds_t Count, int TimeoutMs) {
  if (line_peer::t_inRun)
    for (nfds_t i = 0; i < Count; ++i)
      if (Fds[i].events & POLLIN) line_peer::Peer().ClientWaits(Fds[i].fd);
  return __real_poll(Fds, Count, TimeoutMs);
}

// The plug-ins pause before each read to let a real server finish its answer; this server's
// answers are whole in the socket before the client reads, so a run skips the pauses.
extern "C" int __wrap_nanosleep(const timespec *Wait, timespec *Left) {
  if (line_peer::t_inRun) return 0;
  return __real_nanosleep(Wait, Left);
}
