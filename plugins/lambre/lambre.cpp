// lambre: updates a domain managed on a provider's DNS-management server, reached through the
// provider's certification servlet. Like korvu it drives member pages with a cookie jar and
// Referer lines and follows every redirect; it always talks to the fixed server, and blanks
// that server's own address out of the final answer so that it is not taken for the address
// that was registered.
#include <cstring>
#include <string>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/pllsettings.h"
#include "plugins/common/webform.h"

namespace {

const char kAgent[] = "Velk_LAMBRE/1.1";
const char kMenuPath[] = "/ddns/update/menu_intf.jsp?";

// Redirects followed in a row before the dialogue gives up on them; the last answer then
// stays as it is.
constexpr int kMaxRedirects = 10;

struct TParams {
  std::string User, Password, Label, Domain, IP, ForwardUrl;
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
  P.User = items[0];
  P.Password = items[1];
  P.Label = items[2];
  P.Domain = items[3];
  P.IP = items[4];
  P.Mode = NumberOr(items[5], 1);
  P.ForwardUrl = items[6];
  if (P.Label == P.Domain) P.Label.clear();
  return true;
}

class TDialogue {
 public:
  TDialogue(HTTP_REQUEST &Request, char *Buf, int32_t BufSize)
      : Req(Request), Reply(Buf), ReplySize(BufSize) {}

  // One request of the session into Reply; false when it failed (Result holds why) or was
  // not sent.
  bool Send(const char *Path, const std::string &Body, bool Post) {
    if (Path) SetField(Req.Path, Path);
    // The record's query takes 256 characters; a longer body is not sent at all.
    if (Body.size() >= sizeof Req.Query) return Stop();
    SetField(Req.Query, Body);
    Req.IsPost = Post ? 1 : 0;
    Reply[0] = '\0';
    Result = FormRequest(Session, Req, "", Reply, ReplySize - 1, LambreFormClient);
    Sent = true;
    return Result == 0;
  }

  bool FollowRedirects() {
    for (int n = 0; n < kMaxRedirects; ++n) {
      std::string answer(Reply);
      const char *location = GetLocationHeader(answer.data());
      if (!location) return true;
      std::string marker;
      ParseUrl(Req, location, marker, FormUrlRules);
      SetField(Req.UserAgent, kAgent);
      if (!Send(nullptr, std::string(FieldText(Req.Query)), false)) return false;
    }
    return true;
  }

  // Line breaks and tabs inside a value are left out.
  std::string Field(const char *Name) const {
    return InputValueByName("input", Name, Reply, kLongValueBuffer, true);
  }
  bool Shows(const std::string &Text) const { return std::strstr(Reply, Text.c_str()) != nullptr; }
  void Say(const char *Text) { PutReply(Reply, ReplySize, Text); }
  bool Stop() {
    Result = 0;
    Sent = false;
    return false;
  }

  // Overwrites every occurrence of the server's own address with as many blanks.
  void Blank(const std::string &Address) {
    if (Address.empty()) return;
    for (char *p = std::strstr(Reply, Address.c_str()); p;
         p = std::strstr(p + Address.size(), Address.c_str()))
      std::memset(p, ' ', Address.size());
  }

  HTTP_REQUEST &Req;
  TFormSession Session;
  char *Reply;
  int32_t ReplySize;
  int32_t Result = 0;
  bool Sent = false;  // the last step went out (rather than being refused)
};

// The records of the host: the page's two current records, then the new address. True when
// the final request went out.
bool UpdateRecord(TDialogue &D, TParams P) {
  std::string query =
      "domName=" + P.Domain + "&product=2&next2=" + UrlEncode("次へ >>") + "&type=" + UrlEncode("ＩＰ更新");
  if (!D.Send(kMenuPath, query, false)) return false;
  std::string first = D.Field("input01");
  if (first.empty()) return false;
  if (P.Label == first) P.Label.clear();
  std::string second = D.Field("input11");
  if (P.Label == second) P.Label.clear();
  std::string body = "input01=" + first + "&recordtype0=" + D.Field("recordtype0") +
                     "&olddata0=" + D.Field("olddata0") + "&input02=" + P.IP + "&input11=" + second +
                     "&recordtype1=" + D.Field("recordtype1") + "&olddata1=" + D.Field("olddata1") +
                     "&input12=" + (P.Label.empty() ? std::string() : P.Label + "." + P.Domain) +
                     "&tmpCnt=2&change=" + UrlEncode("変更 >>");
  if (!D.Send("/ddns/update/modify/ModInfo_comp.jsp?", body, true) || !D.Shows("create")) return false;
  D.Send("/ddns/update/modify/mod_DB_update.jsp?", "create=" + UrlEncode("設定"), true);
  return D.Sent;
}

// Offline with a forwarding URL. True when the final request went out.
bool GoOffline(TDialogue &D, const TParams &P) {
  std::string query = "domName=" + P.Domain + "&product=2&next3=" + UrlEncode("オフライン >>") +
                      "&type=" + UrlEncode("オフライン");
  if (!D.Send(kMenuPath, query, false) || !D.Shows("forwardURL")) return false;
  std::string body = "forwardURL=" + P.ForwardUrl + "&off=" + UrlEncode("設定/オフライン");
  if (!D.Send("/ddns/update/online_offline/OnOff_confirm.jsp?", body, true) || !D.Shows("create"))
    return false;
  D.Send("/ddns/update/online_offline/OnOff_process.jsp?", "create=" + UrlEncode("設定"), true);
  return D.Sent;
}

void RunDialogue(TDialogue &D, const TParams &P) {
  const std::string server = PluginSetting("CertServer", "");
  const std::string ispDomain = PluginSetting("IspDomain", "");
  const int type = !ispDomain.empty() && P.Domain.find(ispDomain) != std::string::npos ? 1 : 2;

  // The certification form. The fixed server answers on the port of the update URL.
  const int32_t port = D.Req.Port;
  std::string marker;
  ParseUrl(D.Req, ("http://" + server + "/ddns/update/runShell_upd.jsp?").c_str(), marker, FormUrlRules);
  SetField(D.Req.UserAgent, kAgent);
  D.Req.Port = port;
  std::string body = "type=" + std::to_string(type) + "&action=10&gg_lambre_ok_url=http://" + server +
                     "/ddns/update/menu.jsp&gg_lambre_ng_url=http://" + server +
                     "/ddns/passError.jsp&search=" + UrlEncode("次のステップへ >>");
  if (!D.Send(nullptr, body, true) || !D.FollowRedirects()) return;

  std::string page = D.Field("_PAGEID"), session = D.Field("screen_session_id");
  if (page.empty() || session.empty()) return;
  body = "_PAGEID=" + page + "&_TRANID=certification&screen_session_id=" + session + "&lambre_id=" + P.User +
         "&password=" + P.Password + "&NISY_YOKYU_ID=" + D.Field("NISY_YOKYU_ID");
  if (!D.Send("/wacs/servlet/control/GWM01500Servlet?", body, true) || !D.FollowRedirects()) return;

  if (!D.Shows(P.Domain)) {
    if (!D.Shows("回収くん")) D.Say(PllDomainNameError);
    return;
  }
  const std::string address = PluginSetting("CertServerAddress", "");
  if (P.Mode == 1 && P.IP.empty()) {
    std::string query = "domName=" + P.Domain + "&product=2&next1=" + UrlEncode("次へ >>") +
                        "&type=" + UrlEncode("ＩＰ自動変更");
    D.Send(kMenuPath, query, false);
    if (D.Sent) D.Blank(address);
  } else if (P.Mode == 1) {
    if (UpdateRecord(D, P)) D.Blank(address);
  } else if (P.Mode == 3) {
    if (GoOffline(D, P)) D.Blank(address);
  } else {
    D.Blank(address);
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
    RunDialogue(dialogue, params);
    result = dialogue.Result;
  } catch (...) {
    // Out of memory half-way: no exception may leave the plug-in.
    result = -1;
  }
  if (!Reply[0]) PutReply(Reply, ReplySize, PllPageError);
  return result;
}
