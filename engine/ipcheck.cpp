// Reading one IP-check page: fetch it (30-second time-out, one redirect), then pick the
// address the page shows, or tell from the reply why there is none.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/iphlp.h"
#include "engine/misc.h"
#include "engine/sockcmd.h"
#include "engine/wincmd.h"

namespace {

constexpr int kIPCheckTimeout = 30;  // seconds

// Why a reply gave no address, from its status line, header and body.
int32_t ReplyStatus(const char *reply) {
  if (std::strncmp(reply, "HTTP", 4) != 0) return 0;
  const char *end = std::strstr(reply, "\r\n\r\n");
  if (!end) return 92;
  std::string_view header(reply, static_cast<size_t>(end - reply));
  for (int code : {401, 404, 407, 500})
    if (header.find(" " + std::to_string(code) + " ") != std::string_view::npos) return code;
  const char *body = end + 4;
  if (std::strstr(body, "<FRAMESET") || std::strstr(body, "<frameset")) return 250;
  return 0;
}

// Skip count after "##": a decimal number, 0 when it is not one or is negative.
int SkipCount(const std::string &text) {
  if (text.empty() || text.size() > 9) return 0;
  int v = 0;
  size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (i == text.size()) return 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? 0 : v;
}

class TimeoutOverride {
 public:
  explicit TimeoutOverride(int seconds) : saved_(Settings.NetworkTimeout) {
    Settings.NetworkTimeout = seconds;
  }
  ~TimeoutOverride() { Settings.NetworkTimeout = saved_; }

 private:
  int saved_;
};

}  // namespace

int32_t CheckIPByURL(const std::string &URL, std::string &IP, bool WithCheckScriptAuth) {
  IP.clear();
  if (URL.empty()) return 0;
  HTTP_REQUEST req;
  InitHttpRequest(req);
  SetProxy(req, Settings.Proxy ? 1 : 0, Settings.ProxyServer.c_str(), Settings.ProxyPort);
  std::string marker;
  ParseUrl(req, URL.c_str(), marker);
  if (WithCheckScriptAuth && Settings.CheckScriptNeedAuth) {
    std::string auth = BasicCredential(Settings.CheckScriptAuth);
    SetField(req.Authorization, auth);
    std::fill(auth.begin(), auth.end(), '\0');
  }
  if (!req.Host[0]) return 0;
  SetField(req.UserAgent, "ipcheck/1.0");
  char *buf = LockRecvBuffer();
  if (!buf) return 0;
  const int bufSize = RecvBufferSize();
  buf[0] = 0;
  // Without a scheme the page goes out as plain HTTP unless its port is 443.
  SetField(req.Scheme, "");
  {
    TimeoutOverride timeout(kIPCheckTimeout);
    SendHttpRequest(req, "", buf, bufSize);
    int status = GetHttpStatus(buf);
    if (status >= 300 && status <= 399) {
      if (const char *loc = GetLocationHeader(buf)) {
        std::string next(loc);
        ParseUrl(req, next.c_str(), marker);
        SendHttpRequest(req, "", buf, bufSize);
      }
    }
  }
  std::memset(&req.Authorization, 0, sizeof req.Authorization);

  const int32_t status = AnalyzeIPCheckReply(buf, FieldText(req.Marker), IP);
  UnlockRecvBuffer();
  return status;
}

int32_t AnalyzeIPCheckReply(char *Reply, std::string_view Marker, std::string &IP) {
  IP.clear();
  std::string search(Marker);
  int skip = 0;
  size_t hashes = search.find("##");
  if (hashes != std::string::npos) {
    skip = SkipCount(search.substr(hashes + 2));
    search.resize(hashes);
  }
  char *start = Reply;
  if (!search.empty()) {
    if (char *found = std::strstr(Reply, search.c_str())) start = found;
  }

  // Judged before the address scan, which writes NULs into the reply.
  const int32_t noAddressStatus = ReplyStatus(Reply);
  char *items[10] = {};
  int count = FindIPAddresses(items, 9, start);
  int32_t status = 0;
  for (int i = 0; i < count; ++i) {
    if (skip > 0) {
      --skip;
      continue;
    }
    std::string ip(items[i]);
    if (IsGlobalIPAddress(ip)) {
      IP = ip;
      status = 1;
      break;
    }
    if (status == 0 && !IsInvalidIPAddress(ip)) {
      IP = ip;
      status = 2;
    }
  }
  if (status == 0) status = noAddressStatus;
  return status;
}
