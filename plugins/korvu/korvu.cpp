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
#include "plugins/common/memberdialogue.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/pllsettings.h"

namespace {

const char kAgent[] = "Velk_KORVU/1.0";
const char kMenuPath[] = "/korvu/update/menu_intf.jsp?";

using TDialogue = TMemberDialogue<WideHttpRequest>;

// The member menu's A-record page: the host's current record, then the new address.
void UpdateRecord(TDialogue &D, const TMemberParams &P) {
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

void GoOffline(TDialogue &D, const TMemberParams &P) {
  std::string query = "domName=" + P.Domain + "&product=2&next3=" + UrlEncode("オフライン設定") +
                      "&type=" + UrlEncode("オフライン");
  if (!D.Send(kMenuPath, query, false) || !D.Shows("forwardURL")) return;
  std::string body = "forwardURL=" + P.ForwardUrl + "&off=" + UrlEncode("確認画面へ進む");
  if (!D.Send("/korvu/update/online_offline/OnOff_confirm.jsp?", body, true) || !D.Shows("create")) return;
  D.Send("/korvu/update/online_offline/OnOff_process.jsp?", "create=" + UrlEncode("設定する"), true);
}

void RunDialogue(TDialogue &D, const HTTP_REQUEST &Request, const TMemberParams &P) {
  // Login. The provider's own domains log in with another type than the domains it hosts.
  const std::string ispDomain = PluginSetting("IspDomain", "");
  const int type = !ispDomain.empty() && P.Domain.find(ispDomain) != std::string::npos ? 6 : 7;
  D.Open("http://" + std::string(FieldText(Request.Host)) + ":" + std::to_string(Request.Port) +
         "/korvu/update/access.jsp?");
  if (!D.Send(nullptr, "type=" + std::to_string(type) + "&search=" + UrlEncode("ログイン"), true) ||
      !D.FollowRedirects())
    return;

  // The login page's hidden fields go on to the access script with the credentials.
  std::string hidden = D.Field("hidden"), orgpara = D.Field("orgpara"), confirm = D.Field("confirm");
  if (hidden.empty() || orgpara.empty() || confirm.empty()) return;
  char plain[512];
  HtmlToText(plain, orgpara.c_str(), sizeof plain - 1);
  std::string body = "hidden=" + UrlEncode(hidden) + "&orgpara=" + UrlEncode(plain) +
                     "&confirm=" + UrlEncode(confirm) + "&tc_mname=" + P.User + "&tc_password=" + P.Password;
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

// The time-out stays at its initial value whatever the program passes.
const bool PllHonoursSetup = false;

int32_t PllUpdate(HTTP_REQUEST &Request, const EVENT_DATA *, char *Reply, int32_t ReplySize) {
  return RunMemberUpdate(Request, Reply, ReplySize, true, [&](const TMemberParams &P) {
    auto wide = std::make_unique<WideHttpRequest>();
    WidenRequest(*wide, Request);
    TDialogue dialogue(*wide, kAgent, KorvuFormClient, false, Reply, ReplySize);
    RunDialogue(dialogue, Request, P);
    return dialogue.Result;
  });
}
