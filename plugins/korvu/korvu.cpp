// korvu: updates a domain hosted by a provider that offers only member web pages. Logs in
// through the provider's login form, hands the form's hidden fields to its access script and
// walks the member menu: quick IP update, the A record of a host, or offline with a
// forwarding URL. The session rides on a cookie jar and Referer lines; every redirect is
// followed.
#include <cstring>
#include <memory>
#include <string>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/pllsettings.h"
#include "plugins/common/webform.h"

namespace {

const char kAgent[] = "Velk_KORVU/1.0";
const char kMenuPath[] = "/korvu/update/menu_intf.jsp?";

// Redirects followed in a row before the dialogue gives up on them; the last answer then
// stays as it is.
constexpr int kMaxRedirects = 10;

// The query's values, in the order the service definition writes them.
struct TParams {
  std::string Member, Password, Label, Domain, IP, ForwardUrl;
  int Mode = 1;
};

// A whole decimal number, or Default.
int NumberOr(const char *Text, int Default) {
  const char *p = Text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!*p) return Default;
  long value = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return Default;
    value = value * 10 + (*p - '0');
    if (value > 0x7FFFFFFF) return Default;
  }
  return static_cast<int>(negative ? -value : value);
}

bool ReadParams(const HTTP_REQUEST &Req, TParams &P) {
  std::string query(FieldText(Req.Query));
  char *items[40] = {};
  int count = 0;
  SplitString(count, items, 39, query.data(), ';');
  if (count < 7) return false;
  P.Member = items[0];
  P.Password = items[1];
  P.Label = items[2];
  P.Domain = items[3];
  P.IP = items[4];
  P.Mode = NumberOr(items[5], 1);
  P.ForwardUrl = items[6];
  // The apex record has no label of its own.
  if (P.Label == P.Domain) P.Label.clear();
  return true;
}

class TDialogue {
 public:
  TDialogue(const HTTP_REQUEST &Request, char *Buf, int32_t BufSize)
      : Req(std::make_unique<WideHttpRequest>()), Reply(Buf), ReplySize(BufSize) {
    WidenRequest(*Req, Request);
  }

  // One request of the session into Reply; false when it failed (Result holds why).
  bool Send(const char *Path, const std::string &Body, bool Post) {
    if (Path) SetField(Req->Path, Path);
    // A body longer than the record's query would be sent cut; it is not sent at all.
    if (Body.size() >= sizeof Req->Query) return Stop();
    SetField(Req->Query, Body);
    Req->IsPost = Post ? 1 : 0;
    Reply[0] = '\0';
    Result = FormRequest(Session, *Req, "", Reply, ReplySize - 1, KorvuFormClient);
    return Result == 0;
  }

  // Follows Location headers with GET requests.
  bool FollowRedirects() {
    for (int n = 0; n < kMaxRedirects; ++n) {
      std::string answer(Reply);
      const char *location = GetLocationHeader(answer.data());
      if (!location) return true;
      std::string marker;
      ParseUrl(*Req, location, marker);
      SetField(Req->UserAgent, kAgent);
      if (!Send(nullptr, Req->Query, false)) return false;
    }
    return true;
  }

  std::string Field(const char *Name) const {
    return InputValueByName("input", Name, Reply, kLongValueBuffer);
  }
  bool Shows(const char *Text) const { return std::strstr(Reply, Text) != nullptr; }
  void Say(const char *Text) { PutReply(Reply, ReplySize, Text); }
  // Ends the dialogue with the last page as the answer.
  bool Stop() {
    Result = 0;
    return false;
  }

  std::unique_ptr<WideHttpRequest> Req;
  TFormSession Session;
  char *Reply;
  int32_t ReplySize;
  int32_t Result = 0;
};

// The member menu's A-record page: the host's current record, then the new address.
void UpdateRecord(TDialogue &D, const TParams &P) {
  std::string query = "domName=" + P.Domain + "&product=6&next2=" + UrlEncode("ホスト設定変更") +
                      "&type=" + UrlEncode("ＩＰ更新");
  if (!D.Send(kMenuPath, query, false)) return;
  std::string name = D.Field("input01");
  if (name != P.Label) {
    D.Say(PllHostNameNotFound);
    return;
  }
  std::string body = "input01=" + name + "&recordtype0=" + D.Field("recordtype0") +
                     "&olddata0=" + D.Field("olddata0") + "&input02=" + P.IP +
                     "&input11=" + D.Field("input11") + "&recordtype1=" + D.Field("recordtype1") +
                     "&olddata1=" + D.Field("olddata1") + "&input12=" + "&tmpCnt=2" +
                     "&change=" + UrlEncode("確認画面へ進む");
  if (!D.Send("/korvu/update/modify/ModInfo_comp.jsp?", body, true) || !D.Shows("create")) return;
  D.Send("/korvu/update/modify/mod_DB_update.jsp?", "create=" + UrlEncode("設定する"), true);
}

void GoOffline(TDialogue &D, const TParams &P) {
  std::string query = "domName=" + P.Domain + "&product=2&next3=" + UrlEncode("オフライン設定") +
                      "&type=" + UrlEncode("オフライン");
  if (!D.Send(kMenuPath, query, false) || !D.Shows("forwardURL")) return;
  std::string body = "forwardURL=" + P.ForwardUrl + "&off=" + UrlEncode("確認画面へ進む");
  if (!D.Send("/korvu/update/online_offline/OnOff_confirm.jsp?", body, true) || !D.Shows("create")) return;
  D.Send("/korvu/update/online_offline/OnOff_process.jsp?", "create=" + UrlEncode("設定する"), true);
}

void RunDialogue(TDialogue &D, const HTTP_REQUEST &Request, const TParams &P) {
  // Login. The provider's own domains log in with another type than the domains it hosts.
  const std::string ispDomain = PluginSetting("IspDomain", "");
  const int type = !ispDomain.empty() && P.Domain.find(ispDomain) != std::string::npos ? 6 : 7;
  const std::string url = "http://" + std::string(FieldText(Request.Host)) + ":" +
                          std::to_string(Request.Port) + "/korvu/update/access.jsp?";
  std::string marker;
  ParseUrl(*D.Req, url.c_str(), marker);
  SetField(D.Req->UserAgent, kAgent);
  if (!D.Send(nullptr, "type=" + std::to_string(type) + "&search=" + UrlEncode("ログイン"), true) ||
      !D.FollowRedirects())
    return;

  // The login page's hidden fields go on to the access script with the credentials.
  std::string hidden = D.Field("hidden"), orgpara = D.Field("orgpara"), confirm = D.Field("confirm");
  if (hidden.empty() || orgpara.empty() || confirm.empty()) return;
  char plain[512];
  HtmlToText(plain, orgpara.c_str(), sizeof plain - 1);
  std::string body = "hidden=" + UrlEncode(hidden) + "&orgpara=" + UrlEncode(plain) +
                     "&confirm=" + UrlEncode(confirm) + "&tc_mname=" + P.Member +
                     "&tc_password=" + P.Password;
  if (!D.Send("/cgi-bin/tcif-access.cgi?", body, true) || !D.FollowRedirects()) return;

  if (!D.Shows("ご希望のメニュー")) return;
  if (P.Mode == 1 && P.IP.empty()) {
    std::string query = "domName=" + P.Domain + "&product=6&next1=" + UrlEncode("IPアドレスクイック更新") +
                        "&type=" + UrlEncode("ＩＰ自動変更");
    D.Send(kMenuPath, query, false);
  } else if (P.Mode == 1) {
    UpdateRecord(D, P);
  } else if (P.Mode == 3) {
    GoOffline(D, P);
  }
}

}  // namespace

PLL_EXPORT uint16_t PLL_Version() { return PllInterfaceVersion; }
PLL_EXPORT uint16_t PLL_ModuleVersion() { return PllModuleVersion; }
// The time-out stays at its initial value whatever the program passes.
PLL_EXPORT void PLL_Setup(uint16_t, uint16_t) {}

PLL_EXPORT int32_t PLL_UpdateExecute(HTTP_REQUEST *Request, const EVENT_DATA *, char *Reply,
                                     int32_t ReplySize) {
  if (!Request || !Reply || ReplySize < 2 || !Request->Host[0]) return PllIncomplete;
  int32_t result;
  try {
    TParams params;
    if (!ReadParams(*Request, params)) return PllIncomplete;
    TDialogue dialogue(*Request, Reply, ReplySize);
    RunDialogue(dialogue, *Request, params);
    result = dialogue.Result;
  } catch (...) {
    // Out of memory half-way: no exception may leave the plug-in.
    result = -1;
  }
  if (!Reply[0]) {
    PutReply(Reply, ReplySize, PllPageError);
    if (result == 0) result = -1;
  }
  return result;
}
