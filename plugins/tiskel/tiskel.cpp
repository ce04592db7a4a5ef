// tiskel: GnuDIP over a plain TCP connection. The server greets with the salt; one request
// line built from the query (digest at <L0>, optionally the server's address at <L1>, which
// asks for the offline mode) is answered with one line.
#include <cstring>
#include <string>
#include <string_view>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "engine/sockcmd.h"
#include "platform/winsock.h"
#include "plugins/common/md5.h"
#include "plugins/common/placeholders.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"

namespace {

constexpr int kRequestBuffer = 1024;
constexpr int kPauseMs = 100;

// The server's IPv4 address as dotted text, resolved now; empty when it cannot be had.
std::string ServerAddress(const char *Host) {
  uint32_t addr = 0;
  if (IsAlpha(static_cast<unsigned char>(Host[0]))) {
    if (ResolveHost(Host, addr) != 0) return std::string();
  } else {
    addr = WsInetAddr(Host);
    if (addr == INADDR_NONE_NET) return std::string();
  }
  return IPToStr(reinterpret_cast<const uint8_t *>(&addr));
}

std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

const bool PllHonoursSetup = true;

int32_t PllUpdate(HTTP_REQUEST &Req, const EVENT_DATA *Event, char *Reply, int32_t ReplySize) {
  std::memset(Reply, 0, static_cast<size_t>(ReplySize));
  TPumpGuard noPump(false);
  Req.Host[sizeof Req.Host - 1] = 0;
  Req.Query[sizeof Req.Query - 1] = 0;
  int sock = INVALID_SOCKET;
  int32_t result = ConnectTo(Req.Host, Req.Port, PluginTimeoutMs(), sock);
  if (result != 0) return result;

  PauseMs(kPauseMs);
  ReceiveData(sock, nullptr, Reply, ReplySize - 1, TReceiveForm::Line);
  const std::string salt(TrimControls(Reply));
  const std::string digest = GnuDipDigest(Event, salt);
  bool offline = false;
  std::string line = ExpandPlaceholders(FieldText(Req.Query), [&](char which) -> std::optional<std::string> {
    if (which == '0') return digest;
    if (which == '1') {
      offline = true;
      return ServerAddress(Req.Host);
    }
    return std::nullopt;
  });
  line += '\n';
  // The line, its LF and the NUL must fit the request buffer; a cut line would ask the
  // server for something else.
  if (line.size() + 1 > static_cast<size_t>(kRequestBuffer)) {
    Disconnect(sock);
    return PllIncomplete;
  }
  WsSend(sock, line.data(), static_cast<int>(line.size()));  // a failure shows in the receive
  PauseMs(kPauseMs);
  ReceiveData(sock, nullptr, Reply, ReplySize - 1, TReceiveForm::Line);
  if (offline) PutReply(Reply, ReplySize, PllOffline);
  Disconnect(sock);
  return 0;
}
