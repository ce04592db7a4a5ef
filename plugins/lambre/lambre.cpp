// lambre: updates a domain managed on a provider's DNS-management server, reached through the
// provider's certification servlet. Like korvu it drives member pages with a cookie jar and
// Referer lines and follows every redirect; it always talks to the fixed server, and blanks
// that server's own address out of the final answer so that it is not taken for the address
// that was registered.
#include <cstring>
#include <string>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "plugins/common/memberdialogue.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/pllsettings.h"

namespace {

const char kAgent[] = "Velk_LAMBRE/1.1";
const char kMenuPath[] = "/ddns/update/menu_intf.jsp?";

using TDialogue = TMemberDialogue<HTTP_REQUEST>;

// Overwrites every occurrence of the server's own address in the answer with as many blanks.
void Blank(TDialogue &D, const std::string &Address) {
  if (Address.empty()) return;
  for (char *p = std::strstr(D.Reply, Address.c_str()); p;
       p = std::strstr(p + Address.size(), Address.c_str()))
    std::memset(p, ' ', Address.size());
}

// The records of the host: the page's two current records, then the new address. True when
// the final request went out.
bool UpdateRecord(TDialogue &D, TMemberParams P) {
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
bool GoOffline(TDialogue &D, const TMemberParams &P) {
  std::string query = "domName=" + P.Domain + "&product=2&next3=" + UrlEncode("オフライン >>") +
                      "&type=" + UrlEncode("オフライン");
  if (!D.Send(kMenuPath, query, false) || !D.Shows("forwardURL")) return false;
  std::string body = "forwardURL=" + P.ForwardUrl + "&off=" + UrlEncode("設定/オフライン");
  if (!D.Send("/ddns/update/online_offline/OnOff_confirm.jsp?", body, true) || !D.Shows("create"))
    return false;
  D.Send("/ddns/update/online_offline/OnOff_process.jsp?", "create=" + UrlEncode("設定"), true);
  return D.Sent;
}

void RunDialogue(TDialogue &D, const TMemberParams &P) {
  const std::string server = PluginSetting("CertServer", "");
  const std::string ispDomain = PluginSetting("IspDomain", "");
  const int type = !ispDomain.empty() && P.Domain.find(ispDomain) != std::string::npos ? 1 : 2;

  // The certification form. The fixed server answers on the port of the update URL.
  const int32_t port = D.Req.Port;
  D.Open("http://" + server + "/ddns/update/runShell_upd.jsp?");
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
    if (D.Sent) Blank(D, address);
  } else if (P.Mode == 1) {
    if (UpdateRecord(D, P)) Blank(D, address);
  } else if (P.Mode == 3) {
    if (GoOffline(D, P)) Blank(D, address);
  } else {
    Blank(D, address);
  }
}

}  // namespace

// The time-out stays at its initial value whatever the program passes.
const bool PllHonoursSetup = false;

int32_t PllUpdate(HTTP_REQUEST &Request, const EVENT_DATA *, char *Reply, int32_t ReplySize) {
  return RunMemberUpdate(Request, Reply, ReplySize, false, [&](const TMemberParams &P) {
    // Line breaks and tabs inside a field's value are left out.
    TDialogue dialogue(Request, kAgent, LambreFormClient, true, Reply, ReplySize);
    RunDialogue(dialogue, P);
    return dialogue.Result;
  });
}
