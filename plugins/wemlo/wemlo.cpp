// wemlo: posts a login form, takes the ID from its answer and posts the update form with it.
// The update URL's query holds both: update form, "&Login=", login path, "?", login form.
#include <string>

#include "engine/fixedtext.h"
#include "platform/winsock.h"
#include "plugins/common/placeholders.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/webform.h"

namespace {

constexpr char kAgent[] = "Velk_WEMLO/1.0";

int32_t Update(HTTP_REQUEST &Req, char *Reply, int32_t ReplySize) {
  if (!Req.Host[0]) return PllIncomplete;
  SetField(Req.UserAgent, kAgent);
  Req.IsPost = 1;
  SetField(Req.Scheme, "");

  const std::string query(FieldText(Req.Query));
  const size_t login = query.find("&Login=");
  if (login == std::string::npos) return PllIncomplete;
  const size_t mark = query.find('?', login + 7);
  if (mark == std::string::npos) return PllIncomplete;
  const std::string updateForm = query.substr(0, login);
  const std::string path(FieldText(Req.Path));
  SetField(Req.Path, query.substr(login + 7, mark - login - 7) + "?");
  SetField(Req.Query, query.substr(mark + 1));
  int32_t result = SendHttpRequest(Req, "", Reply, ReplySize - 1, PlainClient);

  const std::string id = InputValueByName("input", "ID", Reply, kShortValueBuffer);
  if (id.empty()) return result;
  SetField(Req.Path, path);
  std::string expanded = ExpandPlaceholders(updateForm, [&](char which) -> std::optional<std::string> {
    if (which == '0') return id;
    return std::nullopt;
  });
  // A form cut to fit would update with other values than the service definition asked for.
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

int32_t PLL_UpdateExecute(HTTP_REQUEST *Request, const EVENT_DATA *, char *Reply, int32_t ReplySize) {
  if (!Request || !Reply || ReplySize < 2) return PllIncomplete;
  try {
    return Update(*Request, Reply, ReplySize);
  } catch (...) {
    return WSAENOBUFS;
  }
}
