// tiskel: GnuDIP over a plain TCP connection. The server greets with the salt; one request
// line built from the query (digest at <L0>, optionally the server's address at <L1>, which
// asks for the offline mode) is answered with one line.
#include <cstring>
#include <string>
#include <string_view>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "engine/sockcmd.h"
#include "plugins/common/md5.h"
#include "plugins/common/placeholders.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"

namespace {

constexpr int kRequestBuffer = 1024;

// The server's IPv4 address as dotted text, resolved now; empty when it cannot be had.
std::string ServerAddress(const char *Host) {
  uint32_t addr = 0;
  if (TargetAddress(Host, addr) != 0) return std::string();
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
  TLineSession session(Req, Reply, ReplySize);
  if (int32_t result = session.Connect()) return result;

  session.Receive(Reply, ReplySize - 1);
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
  if (line.size() + 1 > static_cast<size_t>(kRequestBuffer)) return PllIncomplete;
  session.Send(line);
  session.Receive(Reply, ReplySize - 1);
  if (offline) PutReply(Reply, ReplySize, PllOffline);
  return 0;
}
