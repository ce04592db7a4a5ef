// The small HTTP plug-ins through the engine: pahlo (token page and update over HTTPS on port
// 443, in a network namespace of the test's own), wemlo (login form, then update form) and
// hulvast (the redirect's query is the answer).
#include <gtest/gtest.h>

#include <string>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "tests/engine/support/net_peers.h"
#include "tests/engine/support/scripted_peer.h"
#include "tests/plugins/support/plugin_update.h"

namespace {

// The peer's listening port as decimal text, spliced into the update URLs below.
std::string Port(const ScriptedPeer &peer) { return std::to_string(peer.Port()); }

// ---- pahlo ----

const char kTokenPage[] =
    "<html><form><input type=\"hidden\" name=\"valid\" value=\"T0KEN-1\"></form></html>";

// Fixture for pahlo. Each test first calls RerunInNetworkNamespace and runs its body only when
// that returns false, so the peer can listen on port 443.
class Pahlo : public PluginHostTest {
 protected:
  // The test CA is trusted before any peer starts, so the plug-in's HTTPS connections can verify
  // the peer's certificate. The settings file sets TokenHost=localhost.
  void SetUp() override {
    TrustTestCa();
    Install("pahlo", "[Settings]\r\nTokenHost=localhost\r\n");
  }
  // An HTTPS peer on 127.0.0.1:443 with the token page and the update page.
  static std::string Config(const std::string &tokenReply, const std::string &updateReply, int delayMs = 0) {
    // Builds the peer's JSON: TLS on 443 with the test certificate and key. The token route
    // answers an empty chunk followed by tokenReply, after delayMs. The update route answers
    // updateReply in one chunk. Every text passes through JsonText so quotes and line ends stay
    // valid JSON.
    const TestCertificates &c = Certificates();
    return "{\"port\":443,\"tls\":{\"cert\":" + JsonText(c.serverCert) + ",\"key\":" + JsonText(c.serverKey) +
           "},\"routes\":{\"/ddns/p13.php\":{\"chunks\":[\"\"," + JsonText(tokenReply) +
           "],\"delay_ms\":" + std::to_string(delayMs) + "},\"/nic/update\":{\"chunks\":[" +
           JsonText(updateReply) + "]}}}";
  }
};

TEST_F(Pahlo, TokenThenUpdateOverHttpsOnPort443) {
  // A true result means the test has been handed over to another run, so this run stops here.
  if (RerunInNetworkNamespace()) return;
  ScriptedHttpPeer peer(Config(HttpReply("200 OK", kTokenPage), HttpReply("200 OK", "good 198.51.100.7")));
  // Another scheme and port in the update URL change nothing.
  Define("pahlo", "http://127.0.0.1:8080/nic/update?token=<L0>&host=www", "[Response]\r\n1=good\r\n");
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(reply_, HttpReply("200 OK", "good 198.51.100.7"));
  // Request(0) is the first request the peer received: the token page, checked in full, header
  // order included.
  EXPECT_EQ(peer.Request(0),
            "GET /ddns/p13.php HTTP/1.0\r\nAccept: */*\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\n"
            "Pragma: no-cache\r\nHost: 127.0.0.1\r\nUser-Agent: Velk_PAHLO/1.0\r\n\r\n");
  // rfind(..., 0) == 0 is a prefix test on the request line only. It shows <L0> became T0KEN-1,
  // the value of the hidden input named valid in kTokenPage.
  EXPECT_EQ(peer.Request(1).rfind("GET /nic/update?token=T0KEN-1&host=www HTTP/1.0\r\n", 0), 0u)
      << peer.Request(1);
}

TEST_F(Pahlo, KeepsItsOwnTimeOutAndGoesThroughTheProxyTunnel) {
  if (RerunInNetworkNamespace()) return;
  // The engine passes 1 second; the token page comes after 2 and is still taken.
  Settings.NetworkTimeout = 1;
  // The proxy settings point at a local TinyProxy, so both requests reach the peer through it.
  TinyProxy proxy;
  Settings.Proxy = true;
  Settings.ProxyServer = "127.0.0.1";
  Settings.ProxyPort = proxy.port();
  ScriptedHttpPeer peer(Config(HttpReply("200 OK", kTokenPage), HttpReply("200 OK", "good"), 2000));
  Define("pahlo", "https://localhost/nic/update?token=<L0>", "[Response]\r\n1=good\r\n");
  EXPECT_EQ(Update(), 1);
  // The update arriving with the token shows the delayed token page was read through the proxy.
  EXPECT_EQ(peer.Request(1).rfind("GET /nic/update?token=T0KEN-1 HTTP/1.0\r\n", 0), 0u);
}

TEST_F(Pahlo, TokenPageWithoutTokenIsIncomplete) {
  if (RerunInNetworkNamespace()) return;
  // A 200 answer without the hidden valid input, so no token can be taken from it.
  const std::string page = HttpReply("200 OK", "<html>maintenance</html>");
  ScriptedHttpPeer peer(Config(page, HttpReply("200 OK", "good")));
  Define("pahlo", "https://127.0.0.1/nic/update?token=<L0>", "[Response]\r\n1=good\r\n");
  EXPECT_EQ(Update(), 92);  // the plug-in's 80
  // The token page stays in the reply buffer, and the update route is never asked for.
  EXPECT_EQ(reply_, page);
  EXPECT_FALSE(peer.HasRequest(1));
}

TEST_F(Pahlo, MissingOpenSsl) {
  if (RerunInNetworkNamespace()) return;
  ScriptedHttpPeer peer(Config(HttpReply("200 OK", kTokenPage), HttpReply("200 OK", "good")));
  // Pointing VELK_OPENSSL_SSL at a library that does not exist makes loading the TLS library fail.
  setenv("VELK_OPENSSL_SSL", "libvelk-no-such-library.so.3", 1);
  Define("pahlo", "https://127.0.0.1/nic/update?token=<L0>", "[Response]\r\n1=good\r\n");
  EXPECT_EQ(Update(), 92);
  // Cleared right after the update, before the checks, so the variable does not stay set for later
  // tests in this process.
  unsetenv("VELK_OPENSSL_SSL");
  EXPECT_EQ(reply_, "OpenSSL library is required.");
}

// ---- wemlo ----

class Wemlo : public PluginHostTest {
 protected:
  Wemlo() { Install("wemlo"); }
};

// The login answer carries the hidden input ID. Its value abc123 replaces <L0> in the update form.
const std::string kLoginAnswer =
    HttpReply("200 OK", "<form><input type=hidden name=\"ID\" value=\"abc123\"></form>");

TEST_F(Wemlo, LoginThenUpdateWithTheId) {
  PeerScript script;
  // For each of the two connections, the peer accepts, reads the HTTP request, sends one answer
  // and closes: login first, then update.
  script.Accept().Http().Send(kLoginAnswer).Close();
  script.Accept().Http().Send(HttpReply("200 OK", "update ok")).Close();
  ScriptedPeer peer(script);
  // The update form holds a "?" itself; the login path ends at the first "?" after &Login=.
  Define("wemlo",
         "http://127.0.0.1:" + Port(peer) +
             "/upd/dyn.cgi?mode=upd&q=a?b&id=<L0>&Login=/login/in.cgi?user=alice&pw=x",
         "[Response]\r\n1=update ok\r\n");
  EXPECT_EQ(Update(), 1);
  // Header lines shared by both POSTs. Each path keeps its trailing "?" and its query travels as
  // the form body.
  const std::string head =
      " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nAccept-Language: ja\r\n"
      "Cache-Control: no-cache\r\nPragma: no-cache\r\nHost: 127.0.0.1\r\n"
      "User-Agent: Velk_WEMLO/1.0\r\n";
  // Content-Length 17 counts "user=alice&pw=x" (15 characters) plus its CRLF.
  EXPECT_EQ(peer.Received(1), "POST /login/in.cgi?" + head + "Content-Length: 17\r\n\r\nuser=alice&pw=x\r\n");
  // "mode=upd&q=a?b&id=abc123" is 24 characters, 26 with its CRLF. The "?" in q=a?b stays, since
  // only the login part is cut at its first "?".
  EXPECT_EQ(peer.Received(2),
            "POST /upd/dyn.cgi?" + head + "Content-Length: 26\r\n\r\nmode=upd&q=a?b&id=abc123\r\n");
}

TEST_F(Wemlo, LoginAnswerWithoutIdIsTheAnswer) {
  // Without an ID input in the login answer, no update form is sent. The result is 107 and the
  // login answer is the reply.
  const std::string refused = HttpReply("200 OK", "login failed");
  PeerScript script;
  script.Accept().Http().Send(refused).Close();
  ScriptedPeer peer(script);
  Define("wemlo", "http://127.0.0.1:" + Port(peer) + "/u?id=<L0>&Login=/l?u=a");
  EXPECT_EQ(Update(), 107);
  EXPECT_EQ(reply_, refused);
}

TEST_F(Wemlo, QueryWithoutLoginFormIsIncomplete) {
  PeerScript script;
  script.Accept().Close();
  ScriptedPeer peer(script);
  // Neither query yields a login form: the first has no &Login=, and the second has no "?" after
  // it. Each gives 92 with an empty reply.
  for (const char *query : {"?id=<L0>", "?id=<L0>&Login=/no-question-mark"}) {
    Define("wemlo", "http://127.0.0.1:" + Port(peer) + "/u" + query);
    EXPECT_EQ(Update(), 92) << query;
    EXPECT_EQ(reply_, "") << query;
  }
  EXPECT_FALSE(peer.Finish(300));  // nobody connected
}

// ---- hulvast ----

class Hulvast : public PluginHostTest {
 protected:
  Hulvast() { Install("hulvast"); }
};

// One table row: the test name, the raw answer the peer sends, the expected code and the expected
// reply.
struct RedirectCase {
  const char *name;
  const char *answer;
  int code;
  const char *reply;  // nullptr: the answer itself
};

// Only a Location header with this exact case is followed, and its query becomes the reply matched
// against 1=status=ok. A redirect without a query gives 94 with an empty reply. A lower-case
// location leaves 302 as the result. A plain 200 whose body matches gives 1 and keeps the whole
// answer.
const RedirectCase kRedirects[] = {
    {"QueryOfTheRedirect",
     "HTTP/1.0 302 Found\r\nLocation: http://h.example/done?status=ok&ip=198.51.100.7\r\n\r\n", 1,
     "status=ok&ip=198.51.100.7"},
    {"RedirectWithoutQuery", "HTTP/1.0 302 Found\r\nLocation: http://h.example/done\r\n\r\n", 94, ""},
    {"LowerCaseLocationIgnored", "HTTP/1.0 302 Found\r\nlocation: http://h.example/done?x=1\r\n\r\n", 302,
     nullptr},
    {"NoRedirect", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nstatus=ok", 1, nullptr},
};

// The hulvast fixture with a RedirectCase parameter, so each row runs as its own test.
class HulvastRedirects : public Hulvast, public testing::WithParamInterface<RedirectCase> {};

TEST_P(HulvastRedirects, Answer) {
  const RedirectCase &c = GetParam();
  PeerScript script;
  script.Accept().Http().Send(c.answer).Close();
  ScriptedPeer peer(script);
  // <P> is expanded to the account's password s3cret, as the request line below shows.
  Define("hulvast", "http://127.0.0.1:" + Port(peer) + "/update?host=www&pw=<P>",
         "[Response]\r\n1=status=ok\r\n");
  EXPECT_EQ(Update(), c.code);
  EXPECT_EQ(reply_, c.reply ? c.reply : c.answer);
  // Direct with a scheme: the absolute form without the port; the query as it stands.
  EXPECT_EQ(peer.Received(1),
            "GET http://127.0.0.1/update?host=www&pw=s3cret HTTP/1.0\r\nAccept-Language: ja\r\n"
            "Cache-Control: no-cache\r\nPragma: no-cache\r\nHost: 127.0.0.1\r\n"
            "User-Agent: Velk_HULVAST/1.0\r\n\r\n");
}

// Each instance is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Table, HulvastRedirects, testing::ValuesIn(kRedirects),
                         [](const testing::TestParamInfo<RedirectCase> &i) {
                           return std::string(i.param.name);
                         });

TEST_F(Hulvast, ConnectionNotMadeIsIncomplete) {
  // No peer listens on this port, so the connection is not made.
  Define("hulvast", "http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/update");
  EXPECT_EQ(Update(), 92);  // the plug-in's 80
}

TEST_F(Hulvast, TimeOutOfSetup) {
  PeerScript script;
  // The peer reads the request, then waits 3000 ms. With NetworkTimeout 1 s the plug-in gives up
  // first, with 93 and an empty reply.
  script.Accept().Http().Sleep(3000).Send(HttpReply("200 OK", "late")).Close();
  ScriptedPeer peer(script);
  Settings.NetworkTimeout = 1;
  Define("hulvast", "http://127.0.0.1:" + Port(peer) + "/update");
  EXPECT_EQ(Update(), 93);
  EXPECT_EQ(reply_, "");
}

}  // namespace
