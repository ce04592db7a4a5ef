// URL parsing and the receive end rules on outside input. The input is: one byte choosing the
// room, a URL up to the first NUL, then the bytes a peer sends (fed through a socketpair).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sockcmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int room = 1 + data[0] * 16;  // up to 4081 bytes
  ++data;
  --size;
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  size_t urlLen = nul ? static_cast<size_t>(nul - data) : size;
  std::string url(reinterpret_cast<const char *>(data), urlLen);
  HTTP_REQUEST req;
  InitHttpRequest(req);
  std::string marker;
  ParseUrl(req, url.c_str(), marker);
  if (!nul) return 0;
  const uint8_t *reply = nul + 1;
  size_t replyLen = size - urlLen - 1;
  if (replyLen > 65536) replyLen = 65536;

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  int big = 1 << 18;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  size_t sent = 0;
  while (sent < replyLen) {
    ssize_t n = write(sv[1], reply + sent, replyLen - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(sv[1]);  // the peer closes: every reception ends
  std::vector<char> buf(static_cast<size_t>(room) + 1);
  int got = ReceiveData(sv[0], nullptr, buf.data(), room);
  if (got < 0 || got > room || buf[static_cast<size_t>(got)] != 0) __builtin_trap();
  close(sv[0]);
  return 0;
}
