// sevrin: GnuDIP 2.3 over HTTP. The update page first gives salt, time and sign in its meta
// tags; the second request carries them with the password digest in the query.
#include <string>

#include "engine/fixedtext.h"
#include "platform/winsock.h"
#include "plugins/common/md5.h"
#include "plugins/common/placeholders.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/webform.h"

namespace {

constexpr char kAgent[] = "Velk_SEVRIN/1.0";

int32_t Update(HTTP_REQUEST &Req, const EVENT_DATA *Event, char *Reply, int32_t ReplySize) {
  if (!Req.Host[0]) return PllIncomplete;
  SetField(Req.UserAgent, kAgent);
  Req.IsPost = 0;
  SetField(Req.Scheme, "");

  const std::string query(FieldText(Req.Query));
  SetField(Req.Query, "");
  SendHttpRequest(Req, "", Reply, ReplySize - 1, PlainClient);
  const std::string salt = MetaContent("salt", Reply);
  const std::string time = MetaContent("time", Reply);
  const std::string sign = MetaContent("sign", Reply);
  if (salt.empty() || time.empty() || sign.empty()) return PllIncomplete;

  const std::string password = Event ? std::string(FieldText(Event->Password)) : std::string();
  const std::string digest = MD5Hex(MD5Hex(password, true) + "." + salt, true);
  std::string expanded = ExpandPlaceholders(query, [&](char which) -> std::optional<std::string> {
    switch (which) {
      case '0':
        return digest;
      case '1':
        return salt;
      case '2':
        return time;
      case '3':
        return sign;
      default:
        return std::nullopt;
    }
  });
  // A query cut to fit would be refused by the server or update something else.
  if (expanded.size() >= sizeof Req.Query) return PllIncomplete;
  SetField(Req.Query, expanded);
  Reply[0] = 0;
  return SendHttpRequest(Req, "", Reply, ReplySize - 1, PlainClient);
}

}  // namespace

uint16_t PLL_Version() { return PllInterfaceVersion; }
uint16_t PLL_ModuleVersion() { return PllModuleVersion; }
void PLL_Setup(uint16_t Code, uint16_t Value) {
  if (Code == 0) PluginTimeout = Value;
}

int32_t PLL_UpdateExecute(HTTP_REQUEST *Request, const EVENT_DATA *Event, char *Reply, int32_t ReplySize) {
  if (!Request || !Reply || ReplySize < 2) return PllIncomplete;
  try {
    return Update(*Request, Event, Reply, ReplySize);
  } catch (...) {
    return WSAENOBUFS;
  }
}
