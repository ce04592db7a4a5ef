// An update plug-in for the engine's tests. Built in variants:
//   testpll          interface version 1; what it does is chosen by the request's query
//   testpll_v0       PLL_Version returns 0
//   testpll_hi       PLL_Version returns 1 with bits set above the low 16
//   testpll_noexec   no PLL_UpdateExecute
//   testpll_nodelete like testpll, linked -z nodelete: once loaded it stays loaded
// Every variant but testpll_hi takes its name through PLL_SetModuleName.
// Query "mode=M":
//   echo     reply "HTTP/1.0 200 OK" with the time-out, host and user it was given; result 0
//   empty    leaves the reply empty; result 0
//   fail     result 10061
//   euc      an EUC-JP reply; result 0
//   timeout  connects to Request->Host:Port and waits for an answer that never comes, with
//            the time-out of PLL_Setup; result 10060 when the wait runs out
//   long     fills the reply to the brim without its NUL; result 0
//   variant  reply "HTTP/1.0 200 OK" with the variant's name; result 0
//   name     reply "HTTP/1.0 200 OK" with the name PLL_SetModuleName gave; result 0
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/records.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
uint16_t g_timeout = 120;
int g_setupCalls = 0;
std::string g_moduleName = "(none)";
}  // namespace

#if !defined(TESTPLL_VARIANT_TESTPLL_NOEXEC)
namespace {

void Put(char *Reply, int32_t ReplySize, const std::string &text) {
  if (ReplySize <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(ReplySize - 1));
  std::memcpy(Reply, text.data(), n);
  Reply[n] = '\0';
}

int32_t WaitForNothing(const HTTP_REQUEST *Request) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 10038;
  timeval tv{g_timeout, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Request->Port));
  inet_pton(AF_INET, Request->Host, &a.sin_addr);
  int32_t result = 10061;
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    char c;
    ssize_t n = recv(s, &c, 1, 0);
    result = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 10060 : 10054;
  }
  close(s);
  return result;
}
}  // namespace
#endif

#if defined(TESTPLL_VARIANT_TESTPLL_HI)
EXPORT uint32_t PLL_Version() { return 0x00030001u; }
#elif defined(TESTPLL_VARIANT_TESTPLL_V0)
EXPORT uint16_t PLL_Version() { return 0; }
#else
EXPORT uint16_t PLL_Version() { return 1; }
#endif

EXPORT uint16_t PLL_ModuleVersion() { return 1; }

EXPORT void PLL_Setup(uint16_t Code, uint16_t Value) {
  ++g_setupCalls;
  if (Code == 0) g_timeout = Value;
}

#if !defined(TESTPLL_VARIANT_TESTPLL_HI)
EXPORT void PLL_SetModuleName(const char *FileName) { g_moduleName = FileName ? FileName : "(null)"; }
#endif

#if !defined(TESTPLL_VARIANT_TESTPLL_NOEXEC)
EXPORT int32_t PLL_UpdateExecute(HTTP_REQUEST *Request, const EVENT_DATA *Event, char *Reply,
                                 int32_t ReplySize) {
  std::string query = Request->Query;
  std::string mode = query.rfind("mode=", 0) == 0 ? query.substr(5, query.find('&') - 5) : "";
  if (mode == "echo") {
    char text[512];
    std::snprintf(text, sizeof text,
                  "HTTP/1.0 200 OK\r\n\r\nupdate successful timeout=%u setup=%d host=%s user=%s", g_timeout,
                  g_setupCalls, Request->Host, Event->User);
    Put(Reply, ReplySize, text);
    return 0;
  }
  if (mode == "variant" || mode == "name") {
    Put(Reply, ReplySize,
        "HTTP/1.0 200 OK\r\n\r\nupdate successful " + mode + "=" +
            (mode == "variant" ? TESTPLL_NAME : g_moduleName));
    return 0;
  }
  if (mode == "empty") return 0;
  if (mode == "fail") return 10061;
  if (mode == "euc") {
    Put(Reply, ReplySize, "\xB9\xB9\xBF\xB7\xB4\xB0\xCE\xBB");  // "更新完了" in EUC-JP
    return 0;
  }
  if (mode == "timeout") return WaitForNothing(Request);
  if (mode == "long") {
    std::memset(Reply, 'x', static_cast<size_t>(ReplySize));
    return 0;
  }
  return -1;
}
#endif
