// Harness of the line-protocol fuzz targets (tiskel, ombray, frennik): a server thread on
// 127.0.0.1 greets each connection with the first answer of the input and sends each further
// answer once the client has sent something, then closes (an empty answer closes at once).
// The plug-in's whole dialogue runs against it into a reply buffer of exactly its size, which
// must end NUL-terminated.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/records.h"
#include "fuzz/loopback_fuzz.h"
#include "plugins/common/pll.h"

namespace line_peer {

class TLinePeer {
 public:
  TLinePeer() {
    Listener = loopback::Listen(Port);
    std::thread([this] { Run(); }).detach();
  }

  void SetAnswers(std::vector<std::string> A) {
    std::lock_guard<std::mutex> lock(M);
    Answers = std::move(A);
  }

  int Port = 0;

 private:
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
      for (size_t i = 0; i < answers.size() && !answers[i].empty(); ++i) {
        // Each answer after the greeting waits for the client's next line or block.
        if (i && (!loopback::WaitReadable(c, 2000) || recv(c, buf, sizeof buf, 0) <= 0)) break;
        if (!loopback::SendAll(c, answers[i])) break;
      }
      loopback::HangUp(c);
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
// are the server's answers separated by NUL bytes. Run gets the options, a request for the
// peer (the target fills in the query), an event of user alice with password s3cret for host
// www of example.jp, and the reply buffer with its size.
template <typename F>
int RunOne(const uint8_t *Data, size_t Size, F Run) {
  if (Size < 2) return 0;
  static const int32_t kSizes[] = {2, 16, 64, 300, 5130, 15370};
  const int32_t replySize = kSizes[Data[1] % (sizeof kSizes / sizeof kSizes[0])];
  TLinePeer &peer = Peer();
  peer.SetAnswers(loopback::SplitAtNul(Data, Size, 2));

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
  loopback::WithReplyBuffer(
      replySize, [&](char *Reply, int32_t ReplySize) { Run(Data[0], req, event, Reply, ReplySize); });
  return 0;
}

// Starts the peer and gives the plug-in a time-out of one second (a silent peer costs one).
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
