// lambre through the program's plug-in host against a provider's DNS-management pages on
// 127.0.0.1: the certification form with page and session ids, session cookies on two paths,
// redirects, the three menu actions and the blanking of the server's own address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "tests/common/test_util.h"
#include "tests/engine/support/net_peers.h"
#include "tests/plugins/support/member_site.h"
#include "tests/plugins/support/plugin_host.h"

namespace {

// The password keeps its "$" and ":" because ExpectCertification expects both sent unencoded in
// the certification body.
const char kUser[] = "u-77";
const char kPassword[] = "pa$s:w0rd";
const char kServerAddress[] = "192.0.2.53";

// Passed to host.Define as the definition's sections; the keys 1, 2, 3 and 30 to 33 are the
// results the tests expect from Update, e.g. 30 gives the reply "DomainName Error" and the text
// "Error: " plus Messages key 30.
const char kSections[] =
    "[Response]\r\n"
    "1=変更しました\r\n"
    "2=設定が完了しました\r\n"
    "3=オフラインに設定しました\r\n"
    "30=DomainName Error\r\n"
    "31=回収くん\r\n"
    "32=Page Error\r\n"
    "33=認証に失敗しました\r\n"
    "[Messages]\r\n"
    "1=クイック更新\r\n"
    "2=レコード更新\r\n"
    "30=ドメイン名が違います\r\n";

// The session id's value holds CR LF and a tab, which the certification body must drop ("S-991");
// NISY_YOKYU_ID is empty and is still posted, and the action is the servlet CertPages routes to
// the menu.
const std::string kCertForm =
    "<html><body><form method=\"post\" action=\"/wacs/servlet/control/GWM01500Servlet\">\r\n"
    "<input type=\"hidden\" name=\"_PAGEID\" value=\"GWM01000\">\r\n"
    "<input type=\"hidden\" name=\"screen_session_id\" value=\"S-\r\n\t991\">\r\n"
    "<input type=\"hidden\" name=\"NISY_YOKYU_ID\" value=\"\">\r\n"
    "ID <input type=\"text\" name=\"lambre_id\"> パスワード <input type=\"password\" name=\"password\">\r\n"
    "</form></body></html>\r\n";

// Lists example.jp with the server's address, so a reply built from this menu must show the
// address blanked.
const std::string kMenu =
    "<html><body>ドメイン一覧<br>example.jp (サーバー 192.0.2.53)<br></body></html>\r\n";

// Two records, www and mail; the update posts every field back in this order, inserting input02
// and input12 after each record's olddata.
const std::string kRecordPage =
    "<html><body><form method=\"POST\">\r\n"
    "<input type=\"text\" name=\"input01\" value=\"www\">\r\n"
    "<input type=\"hidden\" name=\"recordtype0\" value=\"A\">\r\n"
    "<input type=\"hidden\" name=\"olddata0\" value=\"203.0.113.1\">\r\n"
    "<input type=\"text\" name=\"input11\" value=\"mail\">\r\n"
    "<input type=\"hidden\" name=\"recordtype1\" value=\"A\">\r\n"
    "<input type=\"hidden\" name=\"olddata1\" value=\"203.0.113.2\">\r\n"
    "</form></body></html>\r\n";

// A single submit named create; the final POST of the record and offline actions is "create=" plus
// its encoded value.
const std::string kConfirm =
    "<html><body><form method=\"POST\"><input type=\"submit\" name=\"create\" "
    "value=\"設定\"></form></body></html>";

// The certification servlet keeps its session under /wacs, the DNS pages theirs under /ddns.
SitePages CertPages(const std::string &form = kCertForm, const std::string &menu = kMenu) {
  // Order matters: tests reach entries by index, pages[0] being the first redirect, pages[1] the
  // form and pages[2] the form's target. The two cookies carry different paths so a later request
  // may only send the one matching its path, and {PORT} stands for the site's own port.
  return {
      {"/ddns/update/runShell_upd.jsp",
       {Redirect("http://127.0.0.1:{PORT}/wacs/servlet/control/GWM01000Servlet?from=ddns",
                 "WACS=w-1; Path=/wacs")}},
      {"/wacs/servlet/control/GWM01000Servlet", {Needs(Page(form), "WACS=w-1")}},
      {"/wacs/servlet/control/GWM01500Servlet",
       {Needs(Redirect("http://127.0.0.1:{PORT}/ddns/update/menu.jsp", "DDNS=d-7; Path=/ddns"), "WACS=w-1")}},
      {"/ddns/update/menu.jsp", {Needs(Page(menu), "DDNS=d-7")}},
      {"session", {Page("<html>セッションが切れました</html>")}},
  };
}

// The member pages behind the menu need the menu's session cookie.
SitePages With(SitePages pages, const std::string &path, std::vector<SitePage> answers) {
  // Every page added this way also requires the DDNS cookie the certification redirect set for
  // /ddns.
  return With(std::move(pages), path, std::move(answers), "DDNS=d-7");
}

class LambreTest : public testing::Test {
 protected:
  // Each test starts from user, password, host "www" and domain example.jp; CertServer is where
  // requests go, and IspDomain selects certification type 1 for domains under it.
  LambreTest() : host("lambre") {
    SetField(host.event.User, kUser);
    SetField(host.event.Password, kPassword);
    SetField(host.event.Host, "www");
    SetField(host.event.Domain, "example.jp");
    host.WriteSettings(std::string("[Settings]\r\nCertServer=127.0.0.1\r\nCertServerAddress=") +
                       kServerAddress + "\r\nIspDomain=ispdomain.test\r\n");
  }

  // The update URL's own host is never contacted (nothing listens on 127.0.0.2); its port is
  // the one the fixed server is reached on.
  void Define(const MemberSite &site, const std::string &ip, const std::string &mode,
              const std::string &encode = "") {
    host.Define("http://127.0.0.2:" + std::to_string(site.Port()) + "/?<U>;<P>;<H>;<D>;" + ip + ";" + mode +
                    ";http://example.net/away",
                kSections, encode);
  }

  // Absolute plain-HTTP URL on the site's port, used for expected Referer values.
  std::string Url(const MemberSite &site, const std::string &rest) const {
    return "http://127.0.0.1:" + std::to_string(site.Port()) + rest;
  }

  PluginHost host;
};

// Form bodies are sent with a trailing CR LF that Content-Length does not count; a shorter body
// fails the expectation and is returned unchanged.
std::string BodyWithoutLineEnd(const std::string &request) {
  std::string b = Body(request);
  EXPECT_TRUE(b.size() >= 2 && b.compare(b.size() - 2, 2, "\r\n") == 0) << "a form body ends with CR LF";
  return b.size() >= 2 ? b.substr(0, b.size() - 2) : b;
}

// Checks the first four requests every successful certification makes, in order; type is 2 for an
// ordinary domain and 1 for one under IspDomain. Each Referer is the previous request's URL, so
// base must be the scheme, host and port the site was reached on.
void ExpectCertification(const MemberSite &site, const std::string &base, int type) {
  std::string r = site.Request(1);
  // A POST carries an empty query, so the path keeps its "?".
  EXPECT_EQ(RequestLine(r), "POST /ddns/update/runShell_upd.jsp? HTTP/1.0");
  EXPECT_EQ(HeaderValue(r, "User-Agent"), "Velk_LAMBRE/1.1");
  std::string body = BodyWithoutLineEnd(r);
  EXPECT_EQ(body, "type=" + std::to_string(type) +
                      "&action=10&gg_lambre_ok_url=http://127.0.0.1/ddns/update/menu.jsp"
                      "&gg_lambre_ng_url=http://127.0.0.1/ddns/passError.jsp&search=" +
                      UrlEncode("次のステップへ >>"));
  // Content-Length matches the body without its trailing CR LF.
  EXPECT_EQ(HeaderValue(r, "Content-Length"), std::to_string(body.size()));
  EXPECT_FALSE(HasHeader(r, "Cookie"));

  r = site.Request(2);
  EXPECT_EQ(RequestLine(r), "GET /wacs/servlet/control/GWM01000Servlet?from=ddns HTTP/1.0");
  // Only the /wacs cookie is due here; DDNS is not set before request 3's answer.
  EXPECT_EQ(HeaderValue(r, "Cookie"), "WACS=w-1");
  EXPECT_EQ(HeaderValue(r, "Referer"), base + "/ddns/update/runShell_upd.jsp?");

  r = site.Request(3);
  EXPECT_EQ(RequestLine(r), "POST /wacs/servlet/control/GWM01500Servlet? HTTP/1.0");
  // None of the values is encoded; the line break and tab inside the session id are left out.
  EXPECT_TRUE(BodyWithoutLineEnd(r) ==
              "_PAGEID=GWM01000&_TRANID=certification&screen_session_id=S-991&lambre_id=" +
                  std::string(kUser) + "&password=" + kPassword + "&NISY_YOKYU_ID=")
      << "the certification got another body";
  EXPECT_EQ(HeaderValue(r, "Referer"), base + "/wacs/servlet/control/GWM01000Servlet?from=ddns");

  r = site.Request(4);
  EXPECT_EQ(RequestLine(r), "GET /ddns/update/menu.jsp HTTP/1.0");
  // WACS is not sent to /ddns, since its cookie is limited to /wacs.
  EXPECT_EQ(HeaderValue(r, "Cookie"), "DDNS=d-7");
}

// Mode 1 with no address is the quick update: request 5 asks for next1, the result is 1 with
// Messages key 1 as text, and no request follows.
TEST_F(LambreTest, QuickUpdateBlanksTheServersAddress) {
  MemberSite site(
      With(CertPages(), "/ddns/update/menu_intf.jsp",
           {Page("<html>IPアドレスを変更しました。サーバー 192.0.2.53 に 203.0.113.5 を登録</html>")}));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 1);
  EXPECT_EQ(host.text, "クイック更新");
  // Ten spaces replace the ten characters of kServerAddress, while the other address stays.
  EXPECT_NE(host.reply.find("サーバー " + std::string(10, ' ') + " に 203.0.113.5 を登録"), std::string::npos)
      << host.reply;
  ExpectCertification(site, Url(site, ""), 2);
  std::string r = site.Request(5);
  EXPECT_EQ(RequestLine(r), "GET /ddns/update/menu_intf.jsp?domName=example.jp&product=2&next1=" +
                                UrlEncode("次へ >>") + "&type=" + UrlEncode("ＩＰ自動変更") + " HTTP/1.0");
  EXPECT_EQ(HeaderValue(r, "Referer"), Url(site, "/ddns/update/menu.jsp"));
  EXPECT_EQ(site.Count(), 5);
}

// Reached through a link, the plug-in reads plug-in/lambre.ini, not the file beside the
// library the link leads to.
TEST_F(LambreTest, ALinkedLibraryReadsTheSettingsBesideItsLink) {
  TempDir elsewhere;
  host.LinkLibraryFrom(elsewhere.path());
  WriteTestFile(elsewhere.file("lambre.ini"),
                "[Settings]\r\nCertServer=127.0.0.3\r\nCertServerAddress=203.0.113.5\r\n");
  MemberSite site(
      With(CertPages(), "/ddns/update/menu_intf.jsp",
           {Page("<html>IPアドレスを変更しました。サーバー 192.0.2.53 に 203.0.113.5 を登録</html>")}));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 1);
  EXPECT_NE(host.reply.find("サーバー " + std::string(10, ' ') + " に 203.0.113.5 を登録"), std::string::npos)
      << host.reply;
  EXPECT_EQ(site.Count(), 5);
}

// name only labels the test instance, label becomes the event's host, and input12 is the value
// expected for the second record's new field.
struct RecordCase {
  const char *name;
  const char *label;
  const char *input12;
};

class LambreRecord : public LambreTest, public testing::WithParamInterface<RecordCase> {};

// An explicit address selects the record update: three requests after certification and result 2,
// with the server address blanked in the reply.
TEST_P(LambreRecord, UpdateWithAGivenAddress) {
  SitePages pages = With(CertPages(), "/ddns/update/menu_intf.jsp", {Page(kRecordPage)});
  pages = With(pages, "/ddns/update/modify/ModInfo_comp.jsp", {Page(kConfirm)});
  pages = With(pages, "/ddns/update/modify/mod_DB_update.jsp",
               {Page("<html>設定が完了しました (192.0.2.53)</html>")});
  MemberSite site(pages);
  SetField(host.event.Host, GetParam().label);
  Define(site, "198.51.100.20", "1");
  EXPECT_EQ(host.Update(), 2);
  EXPECT_EQ(host.reply.find(kServerAddress), std::string::npos);
  std::string r = site.Request(5);
  EXPECT_EQ(RequestLine(r), "GET /ddns/update/menu_intf.jsp?domName=example.jp&product=2&next2=" +
                                UrlEncode("次へ >>") + "&type=" + UrlEncode("ＩＰ更新") + " HTTP/1.0");
  r = site.Request(6);
  EXPECT_EQ(RequestLine(r), "POST /ddns/update/modify/ModInfo_comp.jsp? HTTP/1.0");
  // input02 carries the new address in each case; tmpCnt is 2, the number of records on
  // kRecordPage.
  EXPECT_EQ(BodyWithoutLineEnd(r),
            "input01=www&recordtype0=A&olddata0=203.0.113.1&input02=198.51.100.20&input11=mail&recordtype1=A"
            "&olddata1=203.0.113.2&input12=" +
                std::string(GetParam().input12) + "&tmpCnt=2&change=" + UrlEncode("変更 >>"));
  // The POST's Referer is the full URL of request 5, query included.
  EXPECT_EQ(HeaderValue(r, "Referer"), Url(site, Target(site.Request(5))));
  r = site.Request(7);
  EXPECT_EQ(RequestLine(r), "POST /ddns/update/modify/mod_DB_update.jsp? HTTP/1.0");
  EXPECT_EQ(BodyWithoutLineEnd(r), "create=" + UrlEncode("設定"));
}

// Two names already on the page and one new name, for which input12 holds the name joined to the
// domain.
INSTANTIATE_TEST_SUITE_P(Labels, LambreRecord,
                         testing::Values(RecordCase{"FirstRecord", "www", ""},
                                         RecordCase{"SecondRecord", "mail", ""},
                                         RecordCase{"NewName", "ftp", "ftp.example.jp"}),
                         [](const testing::TestParamInfo<RecordCase> &i) {
                           return std::string(i.param.name);
                         });

// With the first record's name emptied nothing is posted after the record page (five requests),
// and the reply keeps the server address.
TEST_F(LambreTest, RecordPageWithoutAFirstNameEndsThere) {
  std::string page = kRecordPage + "サーバー 192.0.2.53";
  // 11 is the length of value="www".
  page.replace(page.find("value=\"www\""), 11, "value=\"\"");
  MemberSite site(With(CertPages(), "/ddns/update/menu_intf.jsp", {Page(page)}));
  Define(site, "198.51.100.20", "1");
  host.Update();
  EXPECT_NE(host.reply.find("サーバー 192.0.2.53"), std::string::npos) << "left as received";
  EXPECT_EQ(site.Count(), 5);
}

// Mode 3 asks for next3, posts the forwarding URL from the definition into forwardURL and confirms
// with create; result 3.
TEST_F(LambreTest, OfflineWithAForwardingUrl) {
  SitePages pages = With(CertPages(), "/ddns/update/menu_intf.jsp",
                         {Page("<html><input type=\"text\" name=\"forwardURL\" value=\"\"></html>")});
  pages = With(pages, "/ddns/update/online_offline/OnOff_confirm.jsp", {Page(kConfirm)});
  pages = With(pages, "/ddns/update/online_offline/OnOff_process.jsp",
               {Page("<html>オフラインに設定しました 192.0.2.53</html>")});
  MemberSite site(pages);
  Define(site, "", "3");
  EXPECT_EQ(host.Update(), 3);
  EXPECT_EQ(host.reply.find(kServerAddress), std::string::npos);
  EXPECT_EQ(RequestLine(site.Request(5)),
            "GET /ddns/update/menu_intf.jsp?domName=example.jp&product=2&next3=" +
                UrlEncode("オフライン >>") + "&type=" + UrlEncode("オフライン") + " HTTP/1.0");
  std::string r = site.Request(6);
  EXPECT_EQ(RequestLine(r), "POST /ddns/update/online_offline/OnOff_confirm.jsp? HTTP/1.0");
  EXPECT_EQ(BodyWithoutLineEnd(r), "forwardURL=http://example.net/away&off=" + UrlEncode("設定/オフライン"));
  r = site.Request(7);
  EXPECT_EQ(RequestLine(r), "POST /ddns/update/online_offline/OnOff_process.jsp? HTTP/1.0");
  EXPECT_EQ(BodyWithoutLineEnd(r), "create=" + UrlEncode("設定"));
}

// Mode 2 stops at the menu after four requests, and the menu line itself is blanked.
TEST_F(LambreTest, OtherModesBlankTheMenuAtOnce) {
  MemberSite site(CertPages());
  Define(site, "", "2");
  host.Update();
  EXPECT_NE(host.reply.find("example.jp (サーバー " + std::string(10, ' ') + ")"), std::string::npos)
      << host.reply;
  EXPECT_EQ(site.Count(), 4);
}

// home.ispdomain.test lies under IspDomain, so the first POST sends type=1.
TEST_F(LambreTest, TheProvidersOwnDomainCertifiesWithType1) {
  MemberSite site(CertPages(kCertForm, "<html>home.ispdomain.test</html>"));
  SetField(host.event.Domain, "home.ispdomain.test");
  Define(site, "", "2");
  host.Update();
  ExpectCertification(site, Url(site, ""), 1);
}

// A menu without the domain ends after request 4 with result 30.
TEST_F(LambreTest, DomainNotOnTheMenu) {
  MemberSite site(CertPages(kCertForm, "<html>ドメイン一覧<br>other.jp</html>"));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 30);
  EXPECT_EQ(host.reply, "DomainName Error");
  EXPECT_EQ(host.text, "Error: ドメイン名が違います");
  EXPECT_EQ(site.Count(), 4);
}

// A menu holding the text of Response key 31 gives 31 and is passed on with the server address
// still in it.
TEST_F(LambreTest, TheCollectionPageIsLeftAsItIs) {
  const std::string page = "<html>回収くん: お支払いの確認ができません 192.0.2.53</html>";
  MemberSite site(CertPages(kCertForm, page));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 31);
  EXPECT_EQ(host.reply.substr(host.reply.size() - page.size()), page);
}

// The form's target answers with a page instead of the redirect, so request 4 is never made; the
// result is 30, not 33.
TEST_F(LambreTest, CertificationRefused) {
  SitePages pages = CertPages();
  pages[2].second = {Page("<html>認証に失敗しました</html>")};
  MemberSite site(pages);
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 30) << "the refusal does not name the domain";
  EXPECT_EQ(site.Count(), 3);
}

class LambreMissingId : public LambreTest, public testing::WithParamInterface<const char *> {};

// Renaming either required hidden field stops before the POST (two requests); the appended key 33
// text gives 33, and the reply still holds the form.
TEST_P(LambreMissingId, LeavesTheCertificationPage) {
  std::string form = kCertForm + "認証に失敗しました";
  std::string tag = std::string("name=\"") + GetParam() + "\"";
  form.replace(form.find(tag), tag.size(), "name=\"other\"");
  MemberSite site(CertPages(form));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 33);
  EXPECT_NE(host.reply.find("name=\"lambre_id\""), std::string::npos);
  EXPECT_EQ(site.Count(), 2);
}

INSTANTIATE_TEST_SUITE_P(Ids, LambreMissingId, testing::Values("_PAGEID", "screen_session_id"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           return std::string(i.param[0] == '_' ? "PageId" : "SessionId");
                         });

// A non-empty request id is copied as the last field of the certification body.
TEST_F(LambreTest, TheRequestIdIsPassedOn) {
  std::string form = kCertForm;
  form.replace(form.find("name=\"NISY_YOKYU_ID\" value=\"\""), 30, "name=\"NISY_YOKYU_ID\" value=\"Y-5\"");
  MemberSite site(CertPages(form));
  Define(site, "", "2");
  host.Update();
  std::string body = BodyWithoutLineEnd(site.Request(3));
  // 18 is the length of "&NISY_YOKYU_ID=Y-5".
  EXPECT_EQ(body.substr(body.size() - 18), "&NISY_YOKYU_ID=Y-5");
}

// A 200-character page id makes the body too long: the result is 80 and the POST is never made.
TEST_F(LambreTest, AnOverlongCertificationBodyIsNotSent) {
  std::string form = kCertForm;
  form.replace(form.find("GWM01000"), 8, std::string(200, 'G'));
  MemberSite site(CertPages(form));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 80);
  EXPECT_NE(host.reply.find("name=\"lambre_id\""), std::string::npos) << "the certification page stays";
  EXPECT_EQ(site.Count(), 2);
}

// The page is sent in EUC-JP and the definition names "EUC"; matching key 1 shows it was read in
// that encoding.
TEST_F(LambreTest, AnswerInEucJpIsReadByTheDefinitionsEncoding) {
  SitePage done = Page("<html>IPアドレスを変更しました</html>");
  done.charset = "euc_jp";
  MemberSite site(With(CertPages(), "/ddns/update/menu_intf.jsp", {done}));
  Define(site, "", "1", "EUC");
  EXPECT_EQ(host.Update(), 1);
}

// An answer with nothing in it on the first request gives 32, "Page Error".
TEST_F(LambreTest, AnEmptyAnswerIsAPageErrorToClassify) {
  SitePage silent;
  silent.silent = true;
  MemberSite site({{"/ddns/update/runShell_upd.jsp", {silent}}});
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 32);
  EXPECT_EQ(host.reply, "Page Error");
}

// The silence comes on request 5, after certification succeeded; the result is still 32.
TEST_F(LambreTest, AServerThatFallsSilentMidDialogue) {
  SitePage silent;
  silent.silent = true;
  MemberSite site(With(CertPages(), "/ddns/update/menu_intf.jsp", {silent}));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 32) << "lambre keeps the result 0: its Page Error is classified";
  EXPECT_EQ(host.reply, "Page Error");
  EXPECT_EQ(site.Count(), 5);
}

// pages[0] redirects to the TLS port and pages[2]'s last header is swapped for an https Location,
// so request 4 goes over TLS.
TEST_F(LambreTest, PagesBehindHttps) {
  TrustTestCa();
  SitePages pages = CertPages();
  pages[0].second = {Redirect("https://127.0.0.1:{TLSPORT}/wacs/servlet/control/GWM01000Servlet?from=ddns",
                              "WACS=w-1; Path=/wacs")};
  pages[2].second[0].headers.back() = "Location: https://127.0.0.1:{TLSPORT}/ddns/update/menu.jsp";
  MemberSite site(With(pages, "/ddns/update/menu_intf.jsp", {Page("<html>変更しました 192.0.2.53</html>")}),
                  true);
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 1);
  EXPECT_EQ(host.reply.find(kServerAddress), std::string::npos);
  EXPECT_EQ(site.Count(), 5);
  // The Referer keeps the https scheme and TLS port of the page it came from.
  EXPECT_EQ(HeaderValue(site.Request(3), "Referer"), "https://127.0.0.1:" + std::to_string(site.TlsPort()) +
                                                         "/wacs/servlet/control/GWM01000Servlet?from=ddns");
}

// The update URL points straight at a port with no listener, and the result is 92 with "Page
// Error".
TEST_F(LambreTest, RefusedConnection) {
  host.Define("http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/?<U>;<P>;<H>;<D>;;1;", kSections);
  EXPECT_EQ(host.Update(), 92);
  EXPECT_EQ(host.reply, "Page Error");
}

// One request plus ten followed redirects makes 11; the next redirect ends the update with 302.
TEST_F(LambreTest, RedirectsEndAfterTen) {
  MemberSite site({{"/ddns/update/runShell_upd.jsp", {Redirect("http://127.0.0.1:{PORT}/loop")}},
                   {"/loop", {Redirect("http://127.0.0.1:{PORT}/loop")}}});
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 302);
  EXPECT_EQ(site.Count(), 11);
}

TEST_F(LambreTest, TheProgramsTimeOutDoesNotApply) {
  // The program passes 1 s; the plug-in keeps its own 120 s and waits for a slow page.
  SitePages pages = CertPages();
  // The form page answers after 2.5 s, longer than the 1 s set below.
  pages[1].second[0].delayMs = 2500;
  MemberSite site(pages);
  Define(site, "", "2");
  Settings.NetworkTimeout = 1;
  host.Update();
  EXPECT_EQ(site.Count(), 4);
}

// Settings without CertServer give 92 before any connection.
TEST_F(LambreTest, WithoutItsServerNothingIsContacted) {
  host.WriteSettings("[Settings]\r\nIspDomain=ispdomain.test\r\n");
  MemberSite site(CertPages());
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 92);
  EXPECT_EQ(host.reply, "Page Error");
  EXPECT_EQ(site.Count(), 0);
}

struct Incomplete {
  const char *name;
  const char *url;
};

class LambreIncomplete : public LambreTest, public testing::WithParamInterface<Incomplete> {};

// Only the {PORT} placeholder is replaced; a definition the plug-in cannot use returns 92 with an
// empty reply and contacts no one.
TEST_P(LambreIncomplete, NothingIsSent) {
  MemberSite site(CertPages());
  std::string url = GetParam().url;
  if (size_t p = url.find("{PORT}"); p != std::string::npos) url.replace(p, 6, std::to_string(site.Port()));
  host.Define(url, kSections);
  EXPECT_EQ(host.Update(), 92);
  EXPECT_EQ(host.reply, "");
  EXPECT_EQ(site.Count(), 0);
}

// One definition lacks the seventh value, the other has no scheme or host.
INSTANTIATE_TEST_SUITE_P(
    Parameters, LambreIncomplete,
    testing::Values(Incomplete{"SixValues", "http://127.0.0.1:{PORT}/?<U>;<P>;<H>;<D>;;1"},
                    Incomplete{"NoHost", "/?<U>;<P>;<H>;<D>;;1;"}),
    [](const testing::TestParamInfo<Incomplete> &i) { return std::string(i.param.name); });

}  // namespace
