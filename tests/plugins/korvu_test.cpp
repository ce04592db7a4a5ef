// korvu through the program's plug-in host against a provider's member pages on 127.0.0.1:
// login form, hidden fields handed to the access script, session cookies, redirects, and the
// three menu actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "tests/engine/support/net_peers.h"
#include "tests/plugins/support/member_site.h"
#include "tests/plugins/support/plugin_host.h"

namespace {

// Member id that appears unencoded as tc_mname in the access script's body.
const char kMember[] = "m0123";
const char kPassword[] = "pa$s:w0rd";  // UrlEncode would change "$" and ":"

// The definition's answers.
const char kSections[] =
    "[Response]\r\n"
    "1=IPアドレスを更新しました\r\n"
    "2=設定が完了しました\r\n"
    "3=オフラインに設定しました\r\n"
    "20=HostName NotFound\r\n"
    "21=ログインに失敗しました\r\n"
    "22=メンテナンス中\r\n"
    "[Messages]\r\n"
    "1=クイック更新\r\n"
    "2=レコード更新\r\n"
    "3=オフライン\r\n"
    "20=ホスト名が違います\r\n"
    "21=ログイン失敗\r\n";

const std::string kLoginForm =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"></head><body>\r\n"
    "<form method=\"POST\" action=\"/cgi-bin/tcif-access.cgi\">\r\n"
    "<input type=\"hidden\" name=\"hidden\" value=\"h-7f3a\">\r\n"
    "<input type=\"hidden\" name=\"orgpara\" value=\"a=1&amp;b=2 &lt;x&gt;\">\r\n"
    "<input type=\"hidden\" name=\"confirm\" value=\"確認\">\r\n"
    "会員ID <input type=\"text\" name=\"tc_mname\" size=\"20\">\r\n"
    "パスワード <input type=\"password\" name=\"tc_password\" size=\"20\">\r\n"
    "</form></body></html>\r\n";

// Member menu reached after login; its form action menu_intf.jsp and hidden domName value are used
// to build the fifth request's query.
const std::string kMenu =
    "<html><body><h1>会員メニュー</h1>ご希望のメニューを選択してください。<br>\r\n"
    "<form action=\"/korvu/update/menu_intf.jsp\"><input type=\"hidden\" name=\"domName\" "
    "value=\"example.jp\">\r\n"
    "</form></body></html>\r\n";

// Record page with two rows, each made of input?1 (name), recordtype? and olddata?; the plug-in
// posts them back with an added input?2 holding the new data for each row.
const std::string kRecordPage =
    "<html><body><form method=\"POST\" action=\"modify/ModInfo_comp.jsp\">\r\n"
    "<input type=\"text\" name=\"input01\" value=\"www\">\r\n"
    "<input type=\"hidden\" name=\"recordtype0\" value=\"A\">\r\n"
    "<input type=\"hidden\" name=\"olddata0\" value=\"203.0.113.1\">\r\n"
    "<input type=\"text\" name=\"input11\" value=\"mail\">\r\n"
    "<input type=\"hidden\" name=\"recordtype1\" value=\"MX\">\r\n"
    "<input type=\"hidden\" name=\"olddata1\" value=\"10\">\r\n"
    "</form></body></html>\r\n";

// Confirmation page; its "create" submit button is posted to the final step, and a page without it
// ends the update.
const std::string kConfirm =
    "<html><body>以下の内容で設定します。<form method=\"POST\">"
    "<input type=\"submit\" name=\"create\" value=\"設定する\"></form></body></html>\r\n";

// The member pages up to the menu: the login answer sets the first session cookie and sends the
// visitor to the form; the access script replaces the cookie and sends it to the menu.
SitePages LoginPages(const std::string &form = kLoginForm, const std::string &menu = kMenu) {
  // Order matters: tests replace answers by index, with 0 for access.jsp, 1 for login.html and 2
  // for tcif-access.cgi. Needs makes a page answer only when the given cookie comes with the
  // request.
  return {
      {"/korvu/update/access.jsp",
       {Redirect("http://127.0.0.1:{PORT}/member/login.html", "JSESSIONID=abc123; Path=/")}},
      {"/member/login.html", {Needs(Page(form), "JSESSIONID=abc123")}},
      {"/cgi-bin/tcif-access.cgi",
       {Needs(Redirect("http://127.0.0.1:{PORT}/korvu/update/menu.jsp", "KSESSION=m-42; path=/"),
              "JSESSIONID=abc123")}},
      {"/korvu/update/menu.jsp", {Needs(Page(menu), "KSESSION=m-42")}},
      {"session", {Page("<html>セッションが切れました</html>")}},
  };
}

// The member pages behind the menu need the menu's session cookie.
SitePages With(SitePages pages, const std::string &path, std::vector<SitePage> answers) {
  // Same as the three-argument With, but also requires the KSESSION cookie set on the way to the
  // menu.
  return With(std::move(pages), path, std::move(answers), "KSESSION=m-42");
}

class KorvuTest : public testing::Test {
 protected:
  // IspDomain lets a test put the domain under the provider's own domain, which changes the login
  // type from 7 to 6.
  KorvuTest() : host("korvu") {
    SetField(host.event.User, kMember);
    SetField(host.event.Password, kPassword);
    SetField(host.event.Host, "www");
    SetField(host.event.Domain, "example.jp");
    host.WriteSettings("[Settings]\r\nIspDomain=ispdomain.test\r\n");
  }

  // The update URL as a definition writes it: member id, password, host label, domain, the
  // address (empty: automatic), mode and forwarding URL.
  void Define(const MemberSite &site, const std::string &ip, const std::string &mode,
              const std::string &encode = "") {
    // Seven values separated by semicolons: <U>;<P>;<H>;<D>, then the address, the mode and a
    // forwarding URL.
    host.Define("http://127.0.0.1:" + std::to_string(site.Port()) + "/?<U>;<P>;<H>;<D>;" + ip + ";" + mode +
                    ";http://example.net/away",
                kSections, encode);
  }

  // Absolute URL on the site's port, used to compare Referer headers.
  std::string Referer(const MemberSite &site, const std::string &rest) const {
    return "http://127.0.0.1:" + std::to_string(site.Port()) + rest;
  }

  PluginHost host;
};

// The requests up to the member menu, as every action makes them.
void ExpectLogin(const MemberSite &site, const std::string &referer, int type) {
  // First request: the access script receives the type and search form values with no cookie or
  // referrer.
  std::string r = site.Request(1);
  EXPECT_EQ(RequestLine(r), "POST /korvu/update/access.jsp? HTTP/1.0");
  EXPECT_EQ(HeaderValue(r, "User-Agent"), "Velk_KORVU/1.0");
  EXPECT_EQ(Body(r), "type=" + std::to_string(type) + "&search=%83%8d%83O%83C%83%93");
  // Content-Length must match the body exactly.
  EXPECT_EQ(HeaderValue(r, "Content-Length"), std::to_string(Body(r).size()));
  EXPECT_FALSE(HasHeader(r, "Cookie"));
  EXPECT_FALSE(HasHeader(r, "Referer"));

  // The redirect's cookie is sent back, and the referrer is the previous URL including the bare
  // "?" of the POST.
  r = site.Request(2);
  EXPECT_EQ(RequestLine(r), "GET /member/login.html HTTP/1.0");
  EXPECT_EQ(HeaderValue(r, "User-Agent"), "Velk_KORVU/1.0");
  EXPECT_EQ(HeaderValue(r, "Cookie"), "JSESSIONID=abc123");
  EXPECT_EQ(HeaderValue(r, "Referer"), referer + "/korvu/update/access.jsp?");

  r = site.Request(3);
  EXPECT_EQ(RequestLine(r), "POST /cgi-bin/tcif-access.cgi? HTTP/1.0");
  // The login page's values are encoded (orgpara after its entities were read), the
  // credentials are not.
  EXPECT_TRUE(Body(r) == "hidden=h-7f3a&orgpara=a%3d1%26b%3d2+%3cx%3e&confirm=%8am%94F&tc_mname=" +
                             std::string(kMember) + "&tc_password=" + kPassword)
      << "the access script got another body";
  EXPECT_EQ(HeaderValue(r, "Referer"), referer + "/member/login.html");

  // The access script's redirect swapped the session cookie, so only KSESSION is sent to the menu.
  r = site.Request(4);
  EXPECT_EQ(RequestLine(r), "GET /korvu/update/menu.jsp HTTP/1.0");
  EXPECT_EQ(HeaderValue(r, "Cookie"), "KSESSION=m-42");
  EXPECT_EQ(HeaderValue(r, "Referer"), referer + "/cgi-bin/tcif-access.cgi?");
}

// Mode 1 with an empty address picks the quick update: result 1, and the text is message 1 of the
// definition.
TEST_F(KorvuTest, QuickUpdateWithTheAutomaticAddress) {
  MemberSite site(With(LoginPages(), "/korvu/update/menu_intf.jsp",
                       {Page("<html>IPアドレスを更新しました: 203.0.113.5</html>")}));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 1);
  EXPECT_EQ(host.text, "クイック更新");
  EXPECT_NE(host.reply.find("IPアドレスを更新しました: 203.0.113.5"), std::string::npos);
  ExpectLogin(site, Referer(site, ""), 7);
  std::string r = site.Request(5);
  // The query is the menu form's domName value followed by the fixed product, next1 and type
  // values.
  EXPECT_EQ(RequestLine(r), "GET /korvu/update/menu_intf.jsp?domName=example.jp&product=6&next1=" +
                                UrlEncode("IPアドレスクイック更新") + "&type=" + UrlEncode("ＩＰ自動変更") +
                                " HTTP/1.0");
  EXPECT_EQ(HeaderValue(r, "Cookie"), "KSESSION=m-42");
  EXPECT_EQ(HeaderValue(r, "Referer"), Referer(site, "/korvu/update/menu.jsp"));
  // Exactly five requests: nothing follows the quick update page.
  EXPECT_EQ(site.Count(), 5);
}

// A given address switches mode 1 to the record update: three more requests and result 2.
TEST_F(KorvuTest, RecordUpdateWithAGivenAddress) {
  SitePages pages = With(LoginPages(), "/korvu/update/menu_intf.jsp", {Page(kRecordPage)});
  pages = With(pages, "/korvu/update/modify/ModInfo_comp.jsp", {Page(kConfirm)});
  pages = With(pages, "/korvu/update/modify/mod_DB_update.jsp", {Page("<html>設定が完了しました</html>")});
  MemberSite site(pages);
  Define(site, "192.0.2.44", "1");
  EXPECT_EQ(host.Update(), 2);
  EXPECT_EQ(host.text, "レコード更新");
  ExpectLogin(site, Referer(site, ""), 7);
  std::string r = site.Request(5);
  EXPECT_EQ(RequestLine(r), "GET /korvu/update/menu_intf.jsp?domName=example.jp&product=6&next2=" +
                                UrlEncode("ホスト設定変更") + "&type=" + UrlEncode("ＩＰ更新") + " HTTP/1.0");
  r = site.Request(6);
  EXPECT_EQ(RequestLine(r), "POST /korvu/update/modify/ModInfo_comp.jsp? HTTP/1.0");
  // Row 0, named www, gets the new address as input02; row 1 (mail) gets an empty input12, and
  // tmpCnt counts the two rows.
  EXPECT_EQ(Body(r),
            "input01=www&recordtype0=A&olddata0=203.0.113.1&input02=192.0.2.44&input11=mail&recordtype1=MX"
            "&olddata1=10&input12=&tmpCnt=2&change=" +
                UrlEncode("確認画面へ進む"));
  // Target takes the request target of the fifth request, so the referrer is the menu_intf URL
  // with its query.
  EXPECT_EQ(HeaderValue(r, "Referer"), Referer(site, Target(site.Request(5))));
  r = site.Request(7);
  EXPECT_EQ(RequestLine(r), "POST /korvu/update/modify/mod_DB_update.jsp? HTTP/1.0");
  EXPECT_EQ(Body(r), "create=" + UrlEncode("設定する"));
  EXPECT_EQ(HeaderValue(r, "Referer"), Referer(site, "/korvu/update/modify/ModInfo_comp.jsp?"));
  EXPECT_EQ(site.Count(), 7);
}

TEST_F(KorvuTest, ApexRecordNeedsAnEmptyFirstName) {
  std::string apex = kRecordPage;
  // 11 is the length of value="www", so the first row's name becomes empty.
  apex.replace(apex.find("value=\"www\""), 11, "value=\"\"");
  SitePages pages = With(LoginPages(), "/korvu/update/menu_intf.jsp", {Page(apex)});
  pages = With(pages, "/korvu/update/modify/ModInfo_comp.jsp", {Page(kConfirm)});
  pages = With(pages, "/korvu/update/modify/mod_DB_update.jsp", {Page("<html>設定が完了しました</html>")});
  MemberSite site(pages);
  SetField(host.event.Host, "");  // <H> then gives the domain: the label equals it
  Define(site, "192.0.2.44", "1");
  EXPECT_EQ(host.Update(), 2);
  // 21 characters cover "input01=&recordtype0=", showing the empty name row was accepted as the
  // apex record.
  EXPECT_EQ(Body(site.Request(6)).substr(0, 21), "input01=&recordtype0=");
}

// The record page lists ftp instead of www, so no row matches the host and the plug-in stops
// before posting.
TEST_F(KorvuTest, ARecordPageOfAnotherHost) {
  std::string other = kRecordPage;
  other.replace(other.find("value=\"www\""), 11, "value=\"ftp\"");
  MemberSite site(With(LoginPages(), "/korvu/update/menu_intf.jsp", {Page(other)}));
  Define(site, "192.0.2.44", "1");
  EXPECT_EQ(host.Update(), 20);
  // The reply becomes the text of Response entry 20, and the shown text is message 20 with "Error:
  // " in front.
  EXPECT_EQ(host.reply, "HostName NotFound");
  EXPECT_EQ(host.text, "Error: ホスト名が違います");
  EXPECT_EQ(site.Count(), 5);
}

// Mode 3 fills forwardURL from the seventh value of the URL, then confirms and posts "create".
TEST_F(KorvuTest, OfflineWithAForwardingUrl) {
  SitePages pages =
      With(LoginPages(), "/korvu/update/menu_intf.jsp",
           {Page("<html><form><input type=\"text\" name=\"forwardURL\" value=\"\"></form></html>")});
  pages = With(pages, "/korvu/update/online_offline/OnOff_confirm.jsp", {Page(kConfirm)});
  pages = With(pages, "/korvu/update/online_offline/OnOff_process.jsp",
               {Page("<html>オフラインに設定しました</html>")});
  MemberSite site(pages);
  Define(site, "", "3");
  EXPECT_EQ(host.Update(), 3);
  EXPECT_EQ(host.text, "オフライン");
  EXPECT_EQ(RequestLine(site.Request(5)),
            "GET /korvu/update/menu_intf.jsp?domName=example.jp&product=2&next3=" +
                UrlEncode("オフライン設定") + "&type=" + UrlEncode("オフライン") + " HTTP/1.0");
  std::string r = site.Request(6);
  EXPECT_EQ(RequestLine(r), "POST /korvu/update/online_offline/OnOff_confirm.jsp? HTTP/1.0");
  EXPECT_EQ(Body(r), "forwardURL=http://example.net/away&off=" + UrlEncode("確認画面へ進む"));
  r = site.Request(7);
  EXPECT_EQ(RequestLine(r), "POST /korvu/update/online_offline/OnOff_process.jsp? HTTP/1.0");
  EXPECT_EQ(Body(r), "create=" + UrlEncode("設定する"));
}

// The confirmation page lacks the create button, so the result is 80 and the page stays as the
// reply.
TEST_F(KorvuTest, RecordConfirmationWithoutCreateEndsThere) {
  SitePages pages = With(LoginPages(), "/korvu/update/menu_intf.jsp", {Page(kRecordPage)});
  pages =
      With(pages, "/korvu/update/modify/ModInfo_comp.jsp", {Page("<html>入力内容に誤りがあります</html>")});
  MemberSite site(pages);
  Define(site, "192.0.2.44", "1");
  EXPECT_EQ(host.Update(), 80);
  EXPECT_NE(host.reply.find("入力内容に誤りがあります"), std::string::npos);
  EXPECT_EQ(site.Count(), 6) << "nothing goes to mod_DB_update";
}

// No forwardURL field on the menu_intf page, so the offline path stops there with 80.
TEST_F(KorvuTest, OfflinePageWithoutForwardUrlEndsThere) {
  MemberSite site(
      With(LoginPages(), "/korvu/update/menu_intf.jsp", {Page("<html>オフライン設定はできません</html>")}));
  Define(site, "", "3");
  EXPECT_EQ(host.Update(), 80);
  EXPECT_NE(host.reply.find("オフライン設定はできません"), std::string::npos);
  EXPECT_EQ(site.Count(), 5) << "nothing goes to OnOff_confirm";
}

TEST_F(KorvuTest, AServerThatFallsSilentAfterTheLogin) {
  // A silent page sends no answer, giving 92 with the reply "Page Error".
  SitePage silent;
  silent.silent = true;
  MemberSite site(With(LoginPages(), "/korvu/update/menu_intf.jsp", {silent}));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 92);
  EXPECT_EQ(host.reply, "Page Error");
  EXPECT_EQ(site.Count(), 5);
}

// Mode 2 starts no menu action: four requests, result 80, and the reply is the menu page.
TEST_F(KorvuTest, OtherModesStopAtTheMenu) {
  MemberSite site(With(LoginPages(), "/korvu/update/menu_intf.jsp", {Page("<html>unexpected</html>")}));
  Define(site, "192.0.2.44", "2");
  EXPECT_EQ(host.Update(), 80);
  EXPECT_NE(host.reply.find("ご希望のメニュー"), std::string::npos);
  EXPECT_EQ(site.Count(), 4);
}

// A mode that is not a number takes the quick-update path, as mode 1 would.
TEST_F(KorvuTest, AModeThatIsNoNumberCountsAs1) {
  MemberSite site(
      With(LoginPages(), "/korvu/update/menu_intf.jsp", {Page("<html>IPアドレスを更新しました</html>")}));
  Define(site, "", "quick");
  EXPECT_EQ(host.Update(), 1);
  EXPECT_EQ(site.Count(), 5);
}

// home.ispdomain.test lies under IspDomain from the settings, so the first request carries type=6.
TEST_F(KorvuTest, TheProvidersOwnDomainLogsInWithType6) {
  MemberSite site(
      With(LoginPages(), "/korvu/update/menu_intf.jsp", {Page("<html>IPアドレスを更新しました</html>")}));
  SetField(host.event.Domain, "home.ispdomain.test");
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 1);
  ExpectLogin(site, Referer(site, ""), 6);
}

// The page is sent in EUC-JP and the definition names EUC, so the reply still matches the text as
// written in the test.
TEST_F(KorvuTest, AnswerInEucJpIsReadByTheDefinitionsEncoding) {
  SitePage done = Page("<html>IPアドレスを更新しました</html>");
  done.charset = "euc_jp";
  MemberSite site(With(LoginPages(), "/korvu/update/menu_intf.jsp", {done}));
  Define(site, "", "1", "EUC");
  EXPECT_EQ(host.Update(), 1);
  EXPECT_NE(host.reply.find("IPアドレスを更新しました"), std::string::npos);
}

TEST_F(KorvuTest, LoginRefusedByTheAccessScript) {
  SitePages pages = LoginPages();
  // The access script answers with a failure page instead of the redirect; entry 21 matches it and
  // only three requests are made.
  pages[2].second = {Page("<html>ログインに失敗しました。会員IDとパスワードを確認してください。</html>")};
  MemberSite site(pages);
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 21);
  EXPECT_EQ(host.text, "Error: ログイン失敗");
  EXPECT_EQ(site.Count(), 3);
}

// name labels the test instance; field is the login form input to rename.
struct MissingField {
  const char *name;
  const char *field;
};

class KorvuMissingField : public KorvuTest, public testing::WithParamInterface<MissingField> {};

// The appended maintenance text lets Response entry 22 match; renaming any one of the three hidden
// fields keeps the plug-in on the login page.
TEST_P(KorvuMissingField, LeavesTheLoginPage) {
  std::string form = kLoginForm + "<p>メンテナンス中</p>";
  std::string tag = std::string("name=\"") + GetParam().field + "\"";
  form.replace(form.find(tag), tag.size(), "name=\"other\"");
  MemberSite site(LoginPages(form));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 22);
  EXPECT_NE(host.reply.find("メンテナンス中"), std::string::npos);
  EXPECT_EQ(site.Count(), 2) << "nothing goes to the access script";
}

INSTANTIATE_TEST_SUITE_P(Fields, KorvuMissingField,
                         testing::Values(MissingField{"Hidden", "hidden"}, MissingField{"Orgpara", "orgpara"},
                                         MissingField{"Confirm", "confirm"}),
                         [](const testing::TestParamInfo<MissingField> &i) {
                           return std::string(i.param.name);
                         });

TEST_F(KorvuTest, AnEmptyFieldCountsAsMissing) {
  std::string form = kLoginForm;
  // 14 is the length of value="h-7f3a"; an empty hidden value also stops the login after two
  // requests.
  form.replace(form.find("value=\"h-7f3a\""), 14, "value=\"\"");
  MemberSite site(LoginPages(form));
  Define(site, "", "1");
  host.Update();
  EXPECT_EQ(site.Count(), 2);
}

TEST_F(KorvuTest, NoMemberMenuAfterTheAccessScript) {
  // The access script leads to a page without the member menu, so the result is 80 after four
  // requests.
  MemberSite site(LoginPages(kLoginForm, "<html>お知らせ: 契約内容をご確認ください</html>"));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 80);
  EXPECT_NE(host.reply.find("契約内容をご確認ください"), std::string::npos);
  EXPECT_EQ(site.Count(), 4);
}

TEST_F(KorvuTest, AnOverlongAccessBodyIsNotSent) {
  std::string form = kLoginForm;
  // A 1000-character hidden value makes the access body too long to send, so only two requests are
  // made.
  form.replace(form.find("value=\"h-7f3a\""), 14, "value=\"" + std::string(1000, 'h') + "\"");
  MemberSite site(LoginPages(form));
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 80);
  EXPECT_NE(host.reply.find("name=\"tc_mname\""), std::string::npos) << "the login page stays";
  EXPECT_EQ(site.Count(), 2);
}

TEST_F(KorvuTest, RedirectsEndAfterTen) {
  // /loop redirects to itself without end.
  MemberSite site({{"/korvu/update/access.jsp", {Redirect("http://127.0.0.1:{PORT}/loop")}},
                   {"/loop", {Redirect("http://127.0.0.1:{PORT}/loop")}}});
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 302);
  EXPECT_EQ(host.reply.substr(0, 18), "HTTP/1.0 302 Found");
  // Eleven requests: the first plus ten redirects, after which the last 302 answer becomes the
  // result and the reply.
  EXPECT_EQ(site.Count(), 11);
}

TEST_F(KorvuTest, LoginPagesBehindHttps) {
  TrustTestCa();
  SitePages pages = LoginPages();
  pages[0].second = {Redirect("https://127.0.0.1:{TLSPORT}/member/login.html", "JSESSIONID=abc123; Path=/")};
  // headers.back() is the Location header of the access script's redirect, pointed at the TLS port
  // here.
  pages[2].second[0].headers.back() = "Location: https://127.0.0.1:{TLSPORT}/korvu/update/menu.jsp";
  MemberSite site(With(pages, "/korvu/update/menu_intf.jsp", {Page("<html>IPアドレスを更新しました</html>")}),
                  true);
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 1);
  EXPECT_EQ(site.Count(), 5);
  // The referrer keeps the https scheme of the login page.
  EXPECT_EQ(HeaderValue(site.Request(3), "Referer"),
            "https://127.0.0.1:" + std::to_string(site.TlsPort()) + "/member/login.html");
}

TEST_F(KorvuTest, MissingOpenSsl) {
  // Points the OpenSSL loader at a library that does not exist, so the https redirect fails with
  // 92 and a fixed message.
  setenv("VELK_OPENSSL_SSL", "libssl-velk-missing.so", 1);
  SitePages pages = LoginPages();
  pages[0].second = {Redirect("https://127.0.0.1:{TLSPORT}/member/login.html")};
  MemberSite site(pages, true);
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 92);
  EXPECT_EQ(host.reply, "OpenSSL library is required.");
  // Cleared again so later tests load OpenSSL normally.
  unsetenv("VELK_OPENSSL_SSL");
}

TEST_F(KorvuTest, AServerThatClosesWithoutAnswering) {
  SitePage silent;
  silent.silent = true;
  // The very first page stays silent, so nothing past access.jsp is requested.
  MemberSite site({{"/korvu/update/access.jsp", {silent}}});
  Define(site, "", "1");
  EXPECT_EQ(host.Update(), 92);
  EXPECT_EQ(host.reply, "Page Error");
}

TEST_F(KorvuTest, RefusedConnection) {
  // Refused connection: 92 with "Page Error", unlike the incomplete definitions below, which leave
  // the reply empty.
  host.Define("http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/?<U>;<P>;<H>;<D>;;1;", kSections);
  EXPECT_EQ(host.Update(), 92);
  EXPECT_EQ(host.reply, "Page Error");
}

TEST_F(KorvuTest, TheProgramsTimeOutDoesNotApply) {
  // The program passes 1 s; the plug-in keeps its own 120 s and waits for a slow page.
  SitePages pages = LoginPages();
  // The login page comes 2.5 s late, past the program's 1 s timeout.
  pages[1].second[0].delayMs = 2500;
  MemberSite site(
      With(pages, "/korvu/update/menu_intf.jsp", {Page("<html>IPアドレスを更新しました</html>")}));
  Define(site, "", "1");
  Settings.NetworkTimeout = 1;
  EXPECT_EQ(host.Update(), 1);
}

struct Incomplete {
  const char *name;
  const char *url;  // {PORT} is the site's port
};

class KorvuIncomplete : public KorvuTest, public testing::WithParamInterface<Incomplete> {};

TEST_P(KorvuIncomplete, NothingIsSent) {
  MemberSite site(LoginPages());
  std::string url = GetParam().url;
  // Replaces {PORT} with the site's port when the URL has one; the NoHost URL has none.
  if (size_t p = url.find("{PORT}"); p != std::string::npos) url.replace(p, 6, std::to_string(site.Port()));
  host.Define(url, kSections);
  EXPECT_EQ(host.Update(), 92);
  EXPECT_EQ(host.reply, "") << "the reply buffer is left as it was";
  // Zero requests: the plug-in rejects these definitions before connecting.
  EXPECT_EQ(site.Count(), 0);
}

// Six values instead of seven, no query at all, and no host in the URL each count as incomplete.
INSTANTIATE_TEST_SUITE_P(
    Parameters, KorvuIncomplete,
    testing::Values(Incomplete{"SixValues", "http://127.0.0.1:{PORT}/?<U>;<P>;<H>;<D>;;1"},
                    Incomplete{"NoQuery", "http://127.0.0.1:{PORT}/"},
                    Incomplete{"NoHost", "/?<U>;<P>;<H>;<D>;;1;"}),
    [](const testing::TestParamInfo<Incomplete> &i) { return std::string(i.param.name); });

}  // namespace
