// sevrin: GnuDIP 2.3 over HTTP. The update page first gives salt, time and sign in its meta
// tags; the second request carries them with the password digest in the query.
#include <string>

#include "engine/fixedtext.h"
#include "plugins/common/md5.h"
#include "plugins/common/placeholders.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/webform.h"

namespace {

constexpr char kAgent[] = "Velk_SEVRIN/1.0";

}  // namespace

const bool PllHonoursSetup = true;

int32_t PllUpdate(HTTP_REQUEST &Req, const EVENT_DATA *Event, char *Reply, int32_t ReplySize) {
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

  const std::string digest = GnuDipDigest(Event, salt);
  const auto values = [&](char which) -> std::optional<std::string> {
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
  };
  if (!ExpandIntoQuery(Req, query, values)) return PllIncomplete;
  Reply[0] = 0;
  return SendHttpRequest(Req, "", Reply, ReplySize - 1, PlainClient);
}
