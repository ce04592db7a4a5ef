// The socket layer: WinSock numbers for errno and resolver failures, time-outs, refused
// destinations, and the pump hook.
#include "platform/winsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/common/test_util.h"

namespace {

// Errno values become WinSock codes: the three wait outcomes share 10060 (WSAETIMEDOUT), a broken
// pipe counts as a reset like ECONNRESET, and 0 stays 0. Resolver failures take 11001 to 11004,
// except EAI_SYSTEM, which maps the errno given beside it.
TEST(WinsockErrors, OneTableForErrnoAndResolver) {
  struct {
    int err, wsa;
  } errnos[] = {{EAGAIN, 10060},        {EINPROGRESS, 10060}, {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
                {ECONNRESET, 10054},    {EPIPE, 10054},       {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
                {EADDRNOTAVAIL, 10049}, {EINVAL, 10022},      {EMFILE, 10024},      {0, 0}};
  for (auto c : errnos) EXPECT_EQ(WsaErrorFromErrno(c.err), c.wsa) << c.err;
  EXPECT_EQ(WsaErrorFromResolver(EAI_NONAME, 0), 11001);
  EXPECT_EQ(WsaErrorFromResolver(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(WsaErrorFromResolver(EAI_FAIL, 0), 11003);
  EXPECT_EQ(WsaErrorFromResolver(EAI_NODATA, 0), 11004);
  EXPECT_EQ(WsaErrorFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
}

// A listening socket on 127.0.0.1 with a small backlog, never accepting.
struct Listener {
  // Binding port 0 lets the kernel choose, read back by getsockname; backlog 0 keeps the accept
  // queue small so the connect time-out test can fill it.
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int fd;
  int port;
};

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// Returns the connected socket, or the WinSock error negated with the socket closed, so a negative
// result is always a failure code.
int Connected(int port, int timeoutMs) {
  int s = WsSocket();
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(WsBindAny(s), 0);
  EXPECT_EQ(WsSetTimeouts(s, timeoutMs, timeoutMs), 0);
  if (WsConnect(s, Loopback(), port) != 0) {
    WsClose(s);
    return -WSAGetLastError();
  }
  return s;
}

TEST(Winsock, RefusedAndForbiddenDestinations) {
  int s = WsSocket();
  WsSetTimeouts(s, 1000, 1000);
  EXPECT_EQ(WsConnect(s, Loopback(), FreeTcpPort()), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  WsClose(s);
  // Address 0 and ports 0, -1 and 65536 are refused with WSAEADDRNOTAVAIL.
  for (auto [addr, port] :
       {std::pair<uint32_t, int>{0, 80}, {Loopback(), 0}, {Loopback(), 65536}, {Loopback(), -1}}) {
    s = WsSocket();
    EXPECT_EQ(WsConnect(s, addr, port), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    WsClose(s);
  }
}

TEST(Winsock, ReceiveTimeOutIs10060) {
  Listener l;
  // The listener never sends, so the 300 ms receive time-out expires.
  int s = Connected(l.port, 300);
  ASSERT_GE(s, 0);
  char b[16];
  EXPECT_EQ(WsRecv(s, b, sizeof b), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // WsWait returns 0 when its 100 ms pass without readiness, setting the same error.
  EXPECT_EQ(WsWait(s, false, 100), 0);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  WsClose(s);
}

TEST(Winsock, ConnectCutShortBySendTimeOutIs10060) {
  // A full accept queue drops further handshakes, so a connect waits until its time-out.
  Listener l;
  std::vector<int> open;
  bool timedOut = false;
  // A few connects complete into the queue while nobody accepts; they stay open to keep it full,
  // and the first one dropped ends the loop with its time-out.
  for (int i = 0; i < 8 && !timedOut; ++i) {
    int r = Connected(l.port, 300);
    if (r >= 0)
      open.push_back(r);
    else {
      EXPECT_EQ(-r, WSAETIMEDOUT);
      timedOut = true;
    }
  }
  EXPECT_TRUE(timedOut);
  for (int s : open) WsClose(s);
}

TEST(Winsock, SendToAClosedPeerFailsWithoutSignal) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The peer is gone before sending; the failure must come back as WSAECONNRESET rather than a
  // SIGPIPE ending the test process.
  close(sv[1]);
  WSAStartup();
  std::vector<char> data(1 << 16, 'x');
  EXPECT_EQ(WsSend(sv[0], data.data(), static_cast<int>(data.size())), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  close(sv[0]);
}

TEST(Winsock, DottedAddresses) {
  EXPECT_EQ(WsInetAddr("127.0.0.1"), Loopback());
  for (const char *bad : {"1.2.3.x", "", "1abc", "255.255.255.255", "1.2.3.4 5"}) {
    // Cleared first, so WSAEINVAL shows that this call rejected each bad form, the all-ones
    // address included.
    WSASetLastError(0);
    EXPECT_EQ(WsInetAddr(bad), INADDR_NONE_NET) << bad;
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  }
}

TEST(Winsock, PumpHookRunsWhileWaitingAndResolving) {
  // Static so the hook lambda can reach it without captures.
  static int pumped;
  pumped = 0;
  SetPumpHook([] {
    ++pumped;
    return true;
  });
  EXPECT_TRUE(RunPumpHook());
  Listener l;
  int s = Connected(l.port, 200);
  ASSERT_GE(s, 0);
  char b[4];
  pumped = 0;
  // The 200 ms wait runs the hook more than once before it ends in failure.
  EXPECT_EQ(WsRecv(s, b, sizeof b), SOCKET_ERROR);
  EXPECT_GT(pumped, 1);
  WsClose(s);
  uint32_t addr = 0;
  EXPECT_EQ(WsResolve("localhost", addr), 0);
  EXPECT_EQ(addr, Loopback());
  // Another thread has no hook.
  std::thread([] { EXPECT_EQ(GetPumpHook(), nullptr); }).join();
  // With the hook cleared RunPumpHook reports false and resolving still works; an empty host gives
  // WSAHOST_NOT_FOUND.
  SetPumpHook(nullptr);
  EXPECT_FALSE(RunPumpHook());
  EXPECT_EQ(WsResolve("localhost", addr), 0);
  EXPECT_EQ(WsResolve("", addr), WSAHOST_NOT_FOUND);
}

// A pump hook that runs a nested loop may return after the deadline; an answer that arrived
// meanwhile is received, not reported as a time-out.
TEST(Winsock, AnswerThatArrivedWhileThePumpOverranTheDeadlineIsReceived) {
  constexpr int kTimeoutMs = 200;
  Listener l;
  int s = Connected(l.port, kTimeoutMs);
  ASSERT_GE(s, 0);
  static int peer;
  peer = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // Later calls see peer < 0 and return false; the one useful call keeps its slice busy until a
  // millisecond past the whole receive time-out.
  SetPumpHook([] {
    // The first slice: the peer answers, then the "dialog" stays open past the deadline.
    if (peer < 0) return false;
    const uint64_t until = MonotonicMs() + kTimeoutMs + 1;
    EXPECT_EQ(send(peer, "ok", 2, MSG_NOSIGNAL), 2);
    close(peer);
    peer = -1;
    while (MonotonicMs() < until) usleep(10000);
    return true;
  });
  char b[4] = {};
  EXPECT_EQ(WsRecv(s, b, sizeof b), 2) << WSAGetLastError();
  EXPECT_EQ(std::string(b, 2), "ok");
  SetPumpHook(nullptr);
  // Still open only if the hook never ran.
  if (peer >= 0) close(peer);
  WsClose(s);
}

TEST(Winsock, TimeoutsReadBack) {
  int s = WsSocket();
  EXPECT_EQ(WsSetTimeouts(s, 1500, 2500), 0);
  EXPECT_EQ(WsRecvTimeout(s), 1500);
  EXPECT_EQ(WsSendTimeout(s), 2500);
  // A negative receive time-out makes the whole call fail.
  EXPECT_EQ(WsSetTimeouts(s, -1, 0), SOCKET_ERROR);
  WsClose(s);
}

}  // namespace
