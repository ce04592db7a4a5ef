// TCP client sockets with the error numbers and blocking behaviour of WinSock 1.1.
// Every call that fails stores a WinSock error number that WSAGetLastError() returns on the
// same thread. Sockets are non-blocking underneath: every wait is a poll() that calls the
// thread's pump hook between short slices, so a window stays responsive while we wait.
#pragma once

#include <cstdint>
#include <string>

// The WinSock error numbers the engine and the plug-ins rely on.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSCALLFAILURE = 10107;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr int INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr uint32_t INADDR_NONE_NET = 0xFFFFFFFFu;

// The last error of this thread (0 after a call that succeeded and cleared it).
int WSAGetLastError();
void WSASetLastError(int Error);

// The one table from errno, and from resolver results (EAI_*, with errno for EAI_SYSTEM),
// to WinSock numbers. Time-outs (ETIMEDOUT, EAGAIN after a receive time-out, EINPROGRESS
// after a connect cut short) are all 10060.
int WsaErrorFromErrno(int Errno);
int WsaErrorFromResolver(int EaiCode, int Errno);

// Per-process start-up (SIGPIPE ignored once) and its counterpart. Always 0.
int WSAStartup();
void WSACleanup();

// A pump hook runs once per wait slice on the thread that installed it; it returns true when
// it handled something. None is installed by default.
using PumpHook = bool (*)();
void SetPumpHook(PumpHook Hook);  // for the calling thread; null removes it
PumpHook GetPumpHook();
bool RunPumpHook();  // runs the thread's hook once; false when there is none

// An overall limit for one exchange on the calling thread: while the scope lives, every socket
// wait of the thread ends (10060) at most LimitMs after the scope began, however often a peer
// that trickles bytes re-arms the per-call time-outs. Scopes nest; the earliest limit wins.
// LimitMs 0 adds no limit.
class WsExchangeScope {
 public:
  explicit WsExchangeScope(long long LimitMs);
  ~WsExchangeScope();
  WsExchangeScope(const WsExchangeScope &) = delete;
  WsExchangeScope &operator=(const WsExchangeScope &) = delete;

 private:
  uint64_t saved_;
};

// A TCP/IPv4 socket, close-on-exec and non-blocking underneath; INVALID_SOCKET on failure.
int WsSocket();
// Binds to any local address and port 0. 0 or SOCKET_ERROR.
int WsBindAny(int Sock);
// Receive and send time-outs in milliseconds (0 = wait without limit), as SO_RCVTIMEO and
// SO_SNDTIMEO. 0 or SOCKET_ERROR.
int WsSetTimeouts(int Sock, int RecvMs, int SendMs);
int WsRecvTimeout(int Sock);  // milliseconds, 0 = none
int WsSendTimeout(int Sock);
// Connects to an IPv4 address (network order) and port. Waits at most the send time-out
// (then 10060). 0.0.0.0 is refused (10049) and so is a port outside 1..65535.
int WsConnect(int Sock, uint32_t AddrNet, int Port);
// Sends all of Data within the send time-out: Len, or SOCKET_ERROR (partial sends included).
int WsSend(int Sock, const void *Data, int Len);
// Receives at most Len bytes within the receive time-out: the count, 0 when the peer closed,
// SOCKET_ERROR on failure (10060 on time-out).
int WsRecv(int Sock, void *Buf, int Len);
// Waits until the socket is readable (Write false) or writable: 1 ready, 0 time-out
// (WSAGetLastError 10060), SOCKET_ERROR on failure. TimeoutMs 0 waits without limit.
int WsWait(int Sock, bool Write, int TimeoutMs);
int WsClose(int Sock);

// Dotted IPv4 text to an address in network order; INADDR_NONE_NET (and WSAEINVAL) when it is
// not one.
uint32_t WsInetAddr(const char *Text);
// The first IPv4 address of a host name (network order). 0, or a WinSock error (11001-11004
// for names that do not resolve). The thread's pump hook runs while the resolver works.
int WsResolve(const char *Name, uint32_t &AddrNet);
// The local host's own name; empty when it cannot be had.
std::string WsGetHostName();
