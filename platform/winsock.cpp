/*
 * Gives WinSock-style socket calls on Linux: each failing call stores a WinSock error, translated
 * from errno or resolver codes, in a per-thread last error. Sockets stay non-blocking, and
 * blocking behaviour is built from poll, with the SO_RCVTIMEO and SO_SNDTIMEO values read back as
 * deadlines. A per-thread pump hook, when set, runs between slices of kSliceMs while a call waits,
 * and resolving then moves to a helper thread. WsExchangeScope caps every wait on its thread until
 * it is destroyed.
 */
#include "platform/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/clock.h"

namespace {
thread_local int t_lastError = 0;
thread_local PumpHook t_pump = nullptr;
// A MonotonicMs instant; nested WsExchangeScope objects keep the earliest.
thread_local uint64_t t_exchangeDeadline = 0;  // 0: none

// Long enough not to spin, short enough that a window repaints smoothly.
constexpr int kSliceMs = 20;

int Fail(int wsaError) {
  t_lastError = wsaError;
  return SOCKET_ERROR;
}

int FailErrno() { return Fail(WsaErrorFromErrno(errno)); }

int GetTimeout(int sock, int option) {
  timeval tv{};
  socklen_t len = sizeof tv;
  // A failed query gives 0, which DeadlineFrom treats as no time limit; {2, 500000} gives 2500.
  if (getsockopt(sock, SOL_SOCKET, option, &tv, &len) != 0) return 0;
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// Remaining milliseconds until deadline (0 = no deadline, returns -1 meaning "infinite").
int Remaining(uint64_t deadline) {
  if (deadline == 0) return -1;
  uint64_t now = MonotonicMs();
  // Example: deadline 1000 at now 980 gives 20; at now 1000 or later it gives 0.
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

uint64_t DeadlineFrom(int timeoutMs) {
  // Zero or a negative timeout means no deadline.
  return timeoutMs > 0 ? MonotonicMs() + static_cast<uint64_t>(timeoutMs) : 0;
}

// 1 ready, 0 deadline passed, -1 poll failed (errno set).
int PollUntil(int sock, short events, uint64_t deadline) {
  // The exchange deadline can only shorten the caller's deadline, never lengthen it.
  if (t_exchangeDeadline != 0 && (deadline == 0 || t_exchangeDeadline < deadline))
    deadline = t_exchangeDeadline;
  for (;;) {
    // The socket is looked at once more after the deadline: a pump hook that ran a nested
    // loop may return long after it, with the answer waiting in the socket.
    const int left = Remaining(deadline);
    int wait = left;
    // With a pump hook the wait is cut into slices: 50 ms left gives a 20 ms poll, then the hook,
    // then another pass; 15 ms left gives a 15 ms poll.
    if (t_pump) wait = (left < 0 || left > kSliceMs) ? kSliceMs : left;
    pollfd p{sock, events, 0};
    const int r = poll(&p, 1, wait);
    // poll also reports errors and hang-ups as ready, so the caller's next send or recv sees the
    // failure.
    if (r > 0) return 1;
    if (r < 0) {
      if (errno != EINTR) return -1;
      continue;
    }
    // A poll with 0 ms left that finds nothing ends the wait.
    if (left == 0) return 0;
    if (t_pump) t_pump();
  }
}
}  // namespace

// A limit of zero or less leaves the enclosing deadline as it is; a longer inner limit never
// extends an outer one.
WsExchangeScope::WsExchangeScope(long long LimitMs) : saved_(t_exchangeDeadline) {
  if (LimitMs <= 0) return;
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(LimitMs);
  if (t_exchangeDeadline == 0 || deadline < t_exchangeDeadline) t_exchangeDeadline = deadline;
}

// Restoring the saved value requires scopes on one thread to end in reverse order of creation.
WsExchangeScope::~WsExchangeScope() { t_exchangeDeadline = saved_; }

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int Error) { t_lastError = Error; }

int WsaErrorFromErrno(int Errno) {
  switch (Errno) {
    case 0:
      return 0;
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAEBADF;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    // A blocking call that gave up: receive time-out, connect cut short, plain time-out.
    case EAGAIN:
    case EINPROGRESS:
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case EALREADY:
      return WSAEALREADY;
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EDESTADDRREQ:
      return WSAEDESTADDRREQ;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EPROTOTYPE:
      return WSAEPROTOTYPE;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
      return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
      return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
      return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
      return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ENETRESET:
      return WSAENETRESET;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EISCONN:
      return WSAEISCONN;
    case ENOTCONN:
      return WSAENOTCONN;
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETOOMANYREFS:
      return WSAETOOMANYREFS;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case ELOOP:
      return WSAELOOP;
    case ENAMETOOLONG:
      return WSAENAMETOOLONG;
    case EHOSTDOWN:
      return WSAEHOSTDOWN;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      // Any errno without a WinSock match becomes WSASYSCALLFAILURE.
      return WSASYSCALLFAILURE;
  }
}

int WsaErrorFromResolver(int EaiCode, int Errno) {
  switch (EaiCode) {
    case 0:
      return 0;
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
#endif
    case EAI_MEMORY:
      return WSAENOBUFS;
    case EAI_SYSTEM:
      // EAI_SYSTEM carries its cause in errno, saved by the caller just after the lookup.
      return Errno ? WsaErrorFromErrno(Errno) : WSANO_RECOVERY;
    default:
      return WSANO_RECOVERY;
  }
}

int WSAStartup() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A write to a connection the peer has closed must fail, not end the process
    // (OpenSSL writes to the socket without MSG_NOSIGNAL).
    struct sigaction old {};
    // The handler is changed only when it is still the default, so a SIGPIPE handler the program
    // set itself is kept.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  });
  return 0;
}

void WSACleanup() {}

void SetPumpHook(PumpHook Hook) { t_pump = Hook; }
PumpHook GetPumpHook() { return t_pump; }
// False when this thread has no hook.
bool RunPumpHook() { return t_pump ? t_pump() : false; }

int WsSocket() {
  // Created non-blocking; WsSend, WsRecv and WsConnect build their blocking behaviour from poll.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return FailErrno();
  t_lastError = 0;
  return s;
}

int WsBindAny(int Sock) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel choose a free port.
  a.sin_port = 0;
  if (bind(Sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return FailErrno();
  return 0;
}

int WsSetTimeouts(int Sock, int RecvMs, int SendMs) {
  if (RecvMs < 0 || SendMs < 0) return Fail(WSAEINVAL);
  // Example: 1500 ms gives {1, 500000}; 0 means no time limit, both for the kernel and for
  // DeadlineFrom.
  timeval r{RecvMs / 1000, (RecvMs % 1000) * 1000};
  timeval s{SendMs / 1000, (SendMs % 1000) * 1000};
  if (setsockopt(Sock, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return FailErrno();
  if (setsockopt(Sock, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) != 0) return FailErrno();
  return 0;
}

int WsRecvTimeout(int Sock) { return GetTimeout(Sock, SO_RCVTIMEO); }
int WsSendTimeout(int Sock) { return GetTimeout(Sock, SO_SNDTIMEO); }

int WsConnect(int Sock, uint32_t AddrNet, int Port) {
  // Linux would take 0.0.0.0 as this machine; WinSock refuses it as a destination.
  if (AddrNet == 0 || Port <= 0 || Port > 65535) return Fail(WSAEADDRNOTAVAIL);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = AddrNet;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  int fl = fcntl(Sock, F_GETFL);
  if (fl < 0) return FailErrno();
  // O_NONBLOCK is forced so connect returns at once and the wait below follows the send timeout
  // and pump hook.
  if (!(fl & O_NONBLOCK) && fcntl(Sock, F_SETFL, fl | O_NONBLOCK) != 0) return FailErrno();
  if (connect(Sock, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return 0;
  // EINTR also counts as in progress, since the connection attempt goes on after an interrupted
  // connect.
  if (errno != EINPROGRESS && errno != EINTR) return FailErrno();
  int r = PollUntil(Sock, POLLOUT, DeadlineFrom(WsSendTimeout(Sock)));
  if (r == 0) return Fail(WSAETIMEDOUT);
  if (r < 0) return FailErrno();
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR holds the outcome of the attempt: a refusal yields ECONNREFUSED, returned as
  // WSAECONNREFUSED.
  if (getsockopt(Sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return FailErrno();
  if (err != 0) return Fail(WsaErrorFromErrno(err));
  return 0;
}

int WsWait(int Sock, bool Write, int TimeoutMs) {
  int r = PollUntil(Sock, Write ? POLLOUT : POLLIN, DeadlineFrom(TimeoutMs));
  if (r == 0) {
    // A time-out sets WSAETIMEDOUT yet returns 0, telling it apart from a poll failure.
    Fail(WSAETIMEDOUT);
    return 0;
  }
  if (r < 0) return FailErrno();
  return 1;
}

int WsSend(int Sock, const void *Data, int Len) {
  if (Len < 0 || (Len > 0 && !Data)) return Fail(WSAEFAULT);
  const char *p = static_cast<const char *>(Data);
  int sent = 0;
  // One deadline covers the whole buffer, however many partial sends it takes.
  uint64_t deadline = DeadlineFrom(WsSendTimeout(Sock));
  while (sent < Len) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE, mapped to WSAECONNRESET, instead of SIGPIPE.
    ssize_t n = send(Sock, p + sent, static_cast<size_t>(Len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FailErrno();
    // A send that returned 0 or EAGAIN waits here until the socket can take more.
    int r = PollUntil(Sock, POLLOUT, deadline);
    if (r == 0) return Fail(WSAETIMEDOUT);
    if (r < 0) return FailErrno();
  }
  // Success always reports the full length; a Len of 0 sends nothing and returns 0.
  return Len;
}

int WsRecv(int Sock, void *Buf, int Len) {
  if (Len < 0 || (Len > 0 && !Buf)) return Fail(WSAEFAULT);
  uint64_t deadline = DeadlineFrom(WsRecvTimeout(Sock));
  for (;;) {
    ssize_t n = recv(Sock, Buf, static_cast<size_t>(Len), MSG_DONTWAIT);
    // Whatever is available first is returned, possibly less than Len; 0 means the peer closed the
    // connection (or Len was 0).
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailErrno();
    int r = PollUntil(Sock, POLLIN, deadline);
    if (r == 0) return Fail(WSAETIMEDOUT);
    if (r < 0) return FailErrno();
  }
}

int WsClose(int Sock) {
  if (Sock < 0) return Fail(WSAENOTSOCK);
  // On Linux the descriptor is released even when close reports EINTR, so that case counts as
  // closed.
  if (close(Sock) != 0 && errno != EINTR) return FailErrno();
  return 0;
}

uint32_t WsInetAddr(const char *Text) {
  in_addr a{};
  // inet_aton ignores whatever follows a blank; a destination must be the address alone.
  if (!Text || std::strpbrk(Text, " \t\r\n\v\f") || inet_aton(Text, &a) == 0 || a.s_addr == INADDR_NONE_NET) {
    t_lastError = WSAEINVAL;
    return INADDR_NONE_NET;
  }
  return a.s_addr;
}

// Returns 0 with the first IPv4 address in network order, or the WinSock error it also stores as
// the last error.
int WsResolve(const char *Name, uint32_t &AddrNet) {
  AddrNet = 0;
  if (!Name || !*Name) return t_lastError = WSAHOST_NOT_FOUND;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  int rc;
  int savedErrno = 0;
  if (!t_pump) {
    rc = getaddrinfo(Name, nullptr, &hints, &res);
    // errno is saved at once for WsaErrorFromResolver's EAI_SYSTEM case.
    savedErrno = errno;
  } else {
    // Resolve on glibc's helper thread so the pump hook keeps running meanwhile.
    gaicb req{};
    req.ar_name = Name;
    req.ar_request = &hints;
    gaicb *list[1] = {&req};
    rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (rc == 0) {
      // Each pass waits up to one slice, then runs the pump hook only if the lookup is still
      // going; the loop ends only once the request is finished, so the stack request is never used
      // after return.
      for (;;) {
        rc = gai_error(&req);
        if (rc != EAI_INPROGRESS) break;
        timespec slice{0, kSliceMs * 1000000L};
        const gaicb *wait[1] = {&req};
        gai_suspend(wait, 1, &slice);
        if (gai_error(&req) == EAI_INPROGRESS) t_pump();
      }
      savedErrno = errno;
      res = req.ar_result;
    }
  }
  if (rc != 0) {
    if (res) freeaddrinfo(res);
    return t_lastError = WsaErrorFromResolver(rc, savedErrno);
  }
  for (addrinfo *p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr) {
      AddrNet = reinterpret_cast<sockaddr_in *>(p->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(res);
  // No IPv4 entry in the answer gives WSANO_DATA.
  if (AddrNet == 0) return t_lastError = WSANO_DATA;
  t_lastError = 0;
  return 0;
}

std::string WsGetHostName() {
  char name[256] = {};
  // The zeroed buffer and a size one short keep a terminator even when the name is cut.
  if (gethostname(name, sizeof name - 1) != 0) {
    t_lastError = WsaErrorFromErrno(errno);
    return {};
  }
  return name;
}
