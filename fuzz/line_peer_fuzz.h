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
  std::vector<std::string> answers(1);
  for (size_t i = 2; i < Size; ++i) {
    if (Data[i] == 0)
      answers.emplace_back();
    else
      answers.back() += static_cast<char>(Data[i]);
  }
  TLinePeer &peer = Peer();
  peer.SetAnswers(std::move(answers));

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
  std::vector<char> reply(static_cast<size_t>(replySize), '#');
  Run(Data[0], req, event, reply.data(), replySize);
  if (!std::memchr(reply.data(), '\0', reply.size())) std::abort();
  return 0;
}

}  // namespace line_peer
