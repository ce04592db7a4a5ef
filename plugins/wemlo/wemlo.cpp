// wemlo: posts a login form, takes the ID from its answer and posts the update form with it.
// The update URL's query holds both: update form, "&Login=", login path, "?", login form.
#include <string>

#include "engine/fixedtext.h"
#include "plugins/common/placeholders.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/webform.h"

namespace {

constexpr char kAgent[] = "Velk_WEMLO/1.0";

}  // namespace

const bool PllHonoursSetup = true;

int32_t PllUpdate(HTTP_REQUEST &Req, const EVENT_DATA *, char *Reply, int32_t ReplySize) {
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
  if (!ExpandIntoQuery(Req, updateForm, OnlyL0(id))) return PllIncomplete;
  Reply[0] = 0;
  return SendHttpRequest(Req, "", Reply, ReplySize - 1, PlainClient);
}
