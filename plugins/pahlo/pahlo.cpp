// pahlo: fetches a token from a fixed page of the service over HTTPS and puts it into the
// update request, which also goes over HTTPS to port 443.
#include <cstring>
#include <string>

#include "engine/fixedtext.h"
#include "plugins/common/placeholders.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/pllsettings.h"
#include "plugins/common/webform.h"

namespace {

constexpr char kAgent[] = "Velk_PAHLO/1.0";
constexpr char kTokenPath[] = "/ddns/p13.php";

}  // namespace

// The time-out stays at its initial value for every request.
const bool PllHonoursSetup = false;

int32_t PllUpdate(HTTP_REQUEST &Req, const EVENT_DATA *, char *Reply, int32_t ReplySize) {
  if (!Req.Host[0]) return PllIncomplete;
  SetField(Req.UserAgent, kAgent);
  Req.IsPost = 0;
  SetField(Req.Scheme, "https:");
  Req.Port = 443;

  const std::string host(FieldText(Req.Host)), path(FieldText(Req.Path)), query(FieldText(Req.Query));
  SetField(Req.Host, PluginSetting("TokenHost", ""));
  SetField(Req.Path, kTokenPath);
  SetField(Req.Query, "");
  SendHttpRequest(Req, "", Reply, ReplySize - 1, PahloFormClient);
  const std::string token = InputValueByName("input", "valid", Reply, kShortValueBuffer);
  if (token.empty()) return PllIncomplete;

  SetField(Req.Host, host);
  SetField(Req.Path, path);
  if (!ExpandIntoQuery(Req, query, OnlyL0(token))) return PllIncomplete;
  Reply[0] = 0;
  return SendHttpRequest(Req, "", Reply, ReplySize - 1, PahloFormClient);
}
