// The plug-ins' HTTP clients: URL parsing, request texts of the form and plain clients, their
// receive loops, TLS and the proxy tunnel, against scripted peers and openssl s_server.
#include "plugins/common/pllhttp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "engine/sockcmd.h"
#include "platform/winsock.h"
#include "plugins/common/pllsettings.h"
#include "tests/engine/support/net_peers.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

// ---- URL parsing ----

struct UrlCase {
  const char *name;
  const char *url;
  char rules;  // 'f' form, 'p' plain (hulvast), 'w' korvu's wide record
  // These are the expected texts of the fields ParseUrl fills; a null url stands for LongUrl, and
  // a null query for its cut-off run of q's.
  const char *scheme, *auth, *host, *path, *query, *hostHeader, *marker;
  // The expected port: 80 or 443 by scheme when the URL gives none, also 80 when the port is not a
  // number, and always 80 under the plain rules unless a number is given.
  int port;
};

// Written into HostHeader before parsing, so a row that expects it shows that the plain rules
// leave that field alone.
const char kPrevious[] = "previous";

// Examples from the rows: with port 8080, http keeps "h:8080" as the Host header but https keeps
// only "h"; "@@" starts the marker; the user part runs to the last @ before the path, so
// "us@er:p@w@h:81" gives host h, while an @ inside the path stays in the path.
const UrlCase kUrlCases[] = {
    {"Full", "http://h.example/p/q.jsp?a=1&b=2@@mark", 'f', "http:", "", "h.example", "/p/q.jsp?", "a=1&b=2",
     "h.example", "mark", 80},
    {"Port8080HttpHostHeader", "http://h:8080/x", 'f', "http:", "", "h", "/x", "", "h:8080", "", 8080},
    {"Port8080HttpsHostHeader", "https://h:8080/x", 'f', "https:", "", "h", "/x", "", "h", "", 8080},
    {"HttpsDefaultPort", "https://h/x", 'f', "https:", "", "h", "/x", "", "h", "", 443},
    {"PlainAlways80", "https://h/x", 'p', "https:", "", "h", "/x", "", kPrevious, "", 80},
    {"PlainNumberedPort", "http://h:81/x?q", 'p', "http:", "", "h", "/x?", "q", kPrevious, "", 81},
    {"PortNotANumber", "h:abc/x", 'f', "", "", "h", "/x", "", "h", "", 80},
    {"NoSchemeNoPath", "host", 'f', "", "", "host", "", "", "host", "", 80},
    {"UserInfo", "http://user:pw@h/p", 'f', "http:", "Basic dXNlcjpwdw==", "h", "/p", "", "h", "", 80},
    {"UserInfoWithoutColon", "http://user@h/p", 'f', "http:", "Basic dXNlcg==", "h", "/p", "", "h", "", 80},
    {"AtSignInUserName", "http://us@er:p@w@h:81/p", 'f', "http:", "Basic dXNAZXI6cEB3", "h", "/p", "", "h:81",
     "", 81},
    {"AtSignInPathOnly", "http://u:p@h/a@b", 'f', "http:", "Basic dTpw", "h", "/a@b", "", "h", "", 80},
    {"QueryLimit256", nullptr, 'f', "http:", "", "h", "/?", nullptr, "h", "", 80},
    {"QueryLimit1024", nullptr, 'w', "http:", "", "h", "/?", nullptr, "h", "", 80},
};

// 1500 q's exceed both query limits, so the rows can check where each record cuts the query off.
std::string LongUrl() { return "http://h/?" + std::string(1500, 'q'); }

class ParseUrlTable : public testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTable, Fields) {
  const UrlCase &c = GetParam();
  std::string url = c.url ? c.url : LongUrl();
  std::string marker = "old";
  HTTP_REQUEST req;
  InitHttpRequest(req);
  SetField(req.HostHeader, kPrevious);
  WideHttpRequest wide;
  // The wide record is filled from the narrow one first, then parsed with its own overload, which
  // takes no rules argument.
  if (c.rules == 'w') {
    WidenRequest(wide, req);
    ParseUrl(wide, url.c_str(), marker);
  } else {
    ParseUrl(req, url.c_str(), marker, c.rules == 'f' ? FormUrlRules : PlainUrlRules);
  }
  // A generic lambda, so the same checks run on HTTP_REQUEST and WideHttpRequest, whose fields
  // have the same names.
  auto check = [&](const auto &r) {
    EXPECT_EQ(FieldText(r.Scheme), c.scheme);
    EXPECT_EQ(FieldText(r.Authorization), c.auth);
    EXPECT_EQ(FieldText(r.Host), c.host);
    EXPECT_EQ(FieldText(r.Path), c.path);
    // With a null query the field must hold exactly the limit: 256 q's in the narrow record and
    // 1024 in the wide one.
    if (c.query)
      EXPECT_EQ(FieldText(r.Query), c.query);
    else
      EXPECT_EQ(FieldText(r.Query), std::string(c.rules == 'w' ? 1024 : 256, 'q'));
    EXPECT_EQ(FieldText(r.HostHeader), c.hostHeader);
    EXPECT_EQ(FieldText(r.Marker), c.marker);
    EXPECT_EQ(r.Port, c.port);
  };
  if (c.rules == 'w')
    check(wide);
  else
    check(req);
  // ParseUrl also writes the marker into the caller's string, replacing "old", which is an empty
  // string when the URL has no marker.
  EXPECT_EQ(marker, c.marker);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseUrlTable, testing::ValuesIn(kUrlCases),
                         [](const testing::TestParamInfo<UrlCase> &i) { return std::string(i.param.name); });

TEST(WidenRequest, CopiesEveryField) {
  HTTP_REQUEST req;
  InitHttpRequest(req);
  SetProxy(req, 1, "proxy.example", 3128);
  std::string marker;
  ParseUrl(req, "https://u:p@h.example:8443/path?query@@m", marker);
  req.IsPost = 1;
  WideHttpRequest wide;
  // Filling the target with 'x' first means any field WidenRequest did not copy would show up in
  // the checks below.
  std::memset(&wide, 'x', sizeof wide);
  WidenRequest(wide, req);
  EXPECT_EQ(FieldText(wide.ProxyHost), "proxy.example");
  EXPECT_EQ(wide.ProxyPort, 3128);
  EXPECT_EQ(wide.UseProxy, 1);
  EXPECT_EQ(FieldText(wide.Host), "h.example");
  EXPECT_EQ(FieldText(wide.Path), "/path?");
  EXPECT_EQ(FieldText(wide.Query), "query");
  EXPECT_EQ(wide.Port, 8443);
  EXPECT_EQ(wide.IsPost, 1);
  EXPECT_EQ(FieldText(wide.Scheme), "https:");
  EXPECT_EQ(FieldText(wide.Authorization), FieldText(req.Authorization));
  // No line in this test sets UserAgent, so this is the value the narrow record already held,
  // carried across.
  EXPECT_EQ(FieldText(wide.UserAgent), "Velk/1.62");
  EXPECT_EQ(FieldText(wide.HostHeader), "h.example");
  EXPECT_EQ(FieldText(wide.Marker), "m");
}

// ---- request texts ----

class Clients : public testing::Test {
 protected:
  // Each test starts from a fresh record with a fixed agent and a 5-second PluginTimeout; the
  // destructor sets it back to 120 because the value outlives the fixture.
  Clients() {
    InitHttpRequest(req_);
    SetField(req_.UserAgent, "Velk_TEST/1.0");
    PluginTimeout = 5;
  }
  ~Clients() override { PluginTimeout = 120; }
  // The request record for URL with the peer's port, direct or with the peer as proxy.
  void Aim(const std::string &url, const ScriptedPeer &peer, bool asProxy = false) {
    std::string marker;
    std::string u = url;
    // The literal PORT in a URL is replaced with the scripted peer's port, so URLs can be written
    // before the peer exists.
    size_t at = u.find("PORT");
    if (at != std::string::npos) u.replace(at, 4, std::to_string(peer.Port()));
    ParseUrl(req_, u.c_str(), marker, FormUrlRules);
    // As a proxy, the peer receives the request, and the URL's host is only named inside it.
    if (asProxy) SetProxy(req_, 1, "127.0.0.1", peer.Port());
  }
  HTTP_REQUEST req_;
  // 4096 bytes of reply room, passed as sizeof reply_ to every client call.
  char reply_[4096];
};

// The peer accepts one connection, takes the request, sends reply and closes, in that order.
ScriptedPeer OneReply(const std::string &reply) {
  PeerScript script;
  script.Accept().Http().Send(reply).Close();
  return ScriptedPeer(script);
}

TEST_F(Clients, FormGetDirect) {
  ScriptedPeer peer = OneReply(HttpReply("200 OK", "body"));
  // The expected text shows the space in the path sent as '+' and the user info sent as an
  // Authorization header.
  Aim("http://u:p@127.0.0.1:PORT/a b/c?x=1", peer);
  EXPECT_EQ(SendHttpRequest(req_, "X-One: 1\r\n", reply_, sizeof reply_, LambreFormClient), 0);
  EXPECT_STREQ(reply_, HttpReply("200 OK", "body").c_str());
  std::string port = std::to_string(peer.Port());
  EXPECT_EQ(peer.Received(1),
            "GET /a+b/c?x=1 HTTP/1.0\r\nX-One: 1\r\nAccept: */*\r\nAccept-Language: ja\r\n"
            "Cache-Control: no-cache\r\nPragma: no-cache\r\nAuthorization: Basic dTpw\r\nHost: 127.0.0.1:" +
                port + "\r\nUser-Agent: Velk_TEST/1.0\r\n\r\n");
}

TEST_F(Clients, FormGetThroughPlainProxy) {
  ScriptedPeer peer = OneReply(HttpReply("200 OK", "body"));
  Aim("h.example/p?q", peer, true);
  EXPECT_EQ(SendHttpRequest(req_, "", reply_, sizeof reply_, KorvuFormClient), 0);
  // Through a proxy the first line carries the absolute URL with the default port written out;
  // rfind at position 0 checks only the start of what the peer received.
  EXPECT_EQ(peer.Received(1).rfind("GET http://h.example:80/p?q HTTP/1.0\r\nAccept: */*\r\n", 0), 0u);
  // The URL had no scheme, and after the send the record holds http:.
  EXPECT_STREQ(req_.Scheme, "http:");
}

TEST_F(Clients, FormPostBodyEndsPerFamily) {
  // Korvu ends the body at its seven bytes, while Lambre and Pahlo add CRLF; Content-Length is 7
  // in all three.
  const std::pair<const TFormClient *, const char *> cases[] = {
      {&KorvuFormClient, "a=1&b=2"}, {&LambreFormClient, "a=1&b=2\r\n"}, {&PahloFormClient, "a=1&b=2\r\n"}};
  for (auto [client, body] : cases) {
    PeerScript script;
    // Until waits for the body text, and the 200 ms pause gives any trailing CRLF time to arrive
    // before the reply.
    script.Accept().Until("a=1&b=2").Sleep(200).Send(HttpReply("200 OK", "ok")).Close();
    ScriptedPeer peer(script);
    Aim("http://127.0.0.1:PORT/post.jsp?a=1&b=2", peer);
    // With IsPost set, the query moves out of the first line into the body, leaving "/post.jsp?".
    req_.IsPost = 1;
    EXPECT_EQ(SendHttpRequest(req_, "Cookie: c=1\r\n", reply_, sizeof reply_, *client), 0);
    std::string port = std::to_string(peer.Port());
    EXPECT_EQ(peer.Received(1),
              "POST /post.jsp? HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nAccept: */*\r\n"
              "Accept-Language: ja\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nHost: 127.0.0.1:" +
                  port + "\r\nUser-Agent: Velk_TEST/1.0\r\nCookie: c=1\r\nContent-Length: 7\r\n\r\n" + body);
  }
}

TEST_F(Clients, ConnectRefusedByTheProxy) {
  // The families differ only in the last no-cache header of their CONNECT request.
  const std::pair<const TFormClient *, const char *> cases[] = {
      {&KorvuFormClient, "Pragma: no-cache"},
      {&LambreFormClient, "Pragma: no-cache"},
      {&PahloFormClient, "Cache-Control: no-cache"}};
  const std::string refusal = "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n";
  for (auto [client, noCache] : cases) {
    PeerScript script;
    script.Accept().Http().Send(refusal).Close();
    ScriptedPeer peer(script);
    // The CONNECT names port 443 although the URL says 8443, and the proxy's refusal comes back as
    // the reply with result 0.
    Aim("https://h.example:8443/x", peer, true);
    EXPECT_EQ(SendHttpRequest(req_, "", reply_, sizeof reply_, *client), 0);
    EXPECT_EQ(reply_, refusal);
    EXPECT_EQ(peer.Received(1),
              "CONNECT h.example:443 HTTP/1.0\r\nUser-Agent: Velk_TEST/1.0\r\nHost: h.example\r\n"
              "Content-Length: 0\r\nProxy-Connection: Keep-Alive\r\n" +
                  std::string(noCache) + "\r\n\r\n");
  }
}

TEST_F(Clients, OverlongRequestIsRefusedWithoutConnecting) {
  HTTP_REQUEST r;
  InitHttpRequest(r);
  SetField(r.Host, "127.0.0.1");
  r.Port = 9;
  SetField(r.Path, "/" + std::string(200, 'p'));
  std::string extra(900, 'e');
  // A 200-character path plus 900 bytes of extra headers exceeds both clients' request limit; both
  // return WSAEMSGSIZE, nothing listens on port 9, and the reply is left empty.
  EXPECT_EQ(SendHttpRequest(r, extra.c_str(), reply_, sizeof reply_, LambreFormClient), WSAEMSGSIZE);
  EXPECT_EQ(SendHttpRequest(r, extra.c_str(), reply_, sizeof reply_, PlainClient), WSAEMSGSIZE);
  EXPECT_STREQ(reply_, "");
}

struct PlainCase {
  const char *name;
  const char *url;
  bool proxy, post;
  const TPlainClient *client;
  // Only the first line differs between rows; the test builds the rest of the expected request.
  const char *firstLine;
};

// Sent directly with a scheme, the first line keeps the absolute URL without its port; without a
// scheme it sends only the path; through the proxy the port is written out, 443 for https.
const PlainCase kPlainCases[] = {
    {"GetDirectWithScheme", "http://127.0.0.1:PORT/p?q=1", false, false, &PlainClient,
     "GET http://127.0.0.1/p?q=1 HTTP/1.0"},
    {"GetDirectWithoutScheme", "127.0.0.1:PORT/p?q=1", false, false, &PlainClient, "GET /p?q=1 HTTP/1.0"},
    {"GetThroughProxy", "h.example:81/p?q=1", true, false, &PlainClient,
     "GET http://h.example:81/p?q=1 HTTP/1.0"},
    {"PostDirectWithScheme", "http://127.0.0.1:PORT/p?q=1", false, true, &PlainClient,
     "POST http://127.0.0.1/p? HTTP/1.0"},
    {"PostWithKeepAlive", "127.0.0.1:PORT/p?q=1", false, true, &HulvastPlainClient, "POST /p? HTTP/1.0"},
    {"PostThroughProxy", "https://h.example/p?q=1", true, true, &PlainClient,
     "POST https://h.example:443/p? HTTP/1.0"},
};

class PlainTexts : public Clients, public testing::WithParamInterface<PlainCase> {};

TEST_P(PlainTexts, Request) {
  const PlainCase &c = GetParam();
  ScriptedPeer peer = OneReply(HttpReply("200 OK", "done"));
  Aim(c.url, peer, c.proxy);
  req_.IsPost = c.post;
  EXPECT_EQ(SendHttpRequest(req_, "X-E: 1\r\n", reply_, sizeof reply_, *c.client), 0);
  EXPECT_STREQ(reply_, HttpReply("200 OK", "done").c_str());
  // The Host header is read back from the record because it carries the peer's port.
  std::string host = FieldText(req_.HostHeader).data();
  std::string got = peer.Received(1);
  std::string expected;
  // GET puts the extra header right after the first line; POST puts it after User-Agent and the
  // optional Keep-Alive line, and sends the query plus CRLF as a body whose Content-Length of 5
  // counts that CRLF, unlike the form clients.
  if (!c.post) {
    expected =
        std::string(c.firstLine) +
        "\r\nX-E: 1\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nHost: " + host +
        "\r\nUser-Agent: Velk_TEST/1.0\r\n\r\n";
  } else {
    expected = std::string(c.firstLine) +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nAccept-Language: ja\r\n"
               "Cache-Control: no-cache\r\nPragma: no-cache\r\nHost: " +
               host + "\r\nUser-Agent: Velk_TEST/1.0\r\n" +
               (c.client->KeepAlive ? "Connection: Keep-Alive\r\n" : "") +
               "X-E: 1\r\nContent-Length: 5\r\n\r\nq=1\r\n";
  }
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PlainTexts, testing::ValuesIn(kPlainCases),
                         [](const testing::TestParamInfo<PlainCase> &i) {
                           return std::string(i.param.name);
                         });

TEST_F(Clients, PlainFirstReadFailureIsTheError) {
  PeerScript script;
  script.Accept().Http().Sleep(2500).Close();
  ScriptedPeer peer(script);
  // With a 1-second timeout and a peer silent for 2.5 s, the plain client returns the timeout
  // error itself and leaves the reply empty.
  PluginTimeout = 1;
  Aim("127.0.0.1:PORT/", peer);
  EXPECT_EQ(SendHttpRequest(req_, "", reply_, sizeof reply_, PlainClient), WSAETIMEDOUT);
  EXPECT_STREQ(reply_, "");
}

TEST_F(Clients, FormReceiveFailureKeepsResultZero) {
  PeerScript script;
  script.Accept().Http().Send("HTTP/1.0 200 OK\r\n").Sleep(2500).Close();
  ScriptedPeer peer(script);
  PluginTimeout = 1;
  Aim("127.0.0.1:PORT/", peer);
  // The form client keeps result 0 when a later read times out, and keeps the status line it had
  // already received.
  EXPECT_EQ(SendHttpRequest(req_, "", reply_, sizeof reply_, KorvuFormClient), 0);
  EXPECT_STREQ(reply_, "HTTP/1.0 200 OK\r\n");
}

TEST_F(Clients, RefusedConnection) {
  HTTP_REQUEST r;
  InitHttpRequest(r);
  SetField(r.Host, "127.0.0.1");
  r.Port = FreeTcpPort();
  EXPECT_EQ(SendHttpRequest(r, "", reply_, sizeof reply_, PahloFormClient), WSAECONNREFUSED);
  EXPECT_EQ(SendHttpRequest(r, "", reply_, sizeof reply_, PlainClient), WSAECONNREFUSED);
  int sock = 0;
  // PlainConnect reports the same error and sets the socket to INVALID_SOCKET.
  EXPECT_EQ(PlainConnect(r, sock), WSAECONNREFUSED);
  EXPECT_EQ(sock, INVALID_SOCKET);
}

// ---- receive loops ----

// Runs one receive form against a peer that sends the chunks with pauses between them.
std::string ReceiveFrom(const std::vector<std::string> &chunks, TReceiveForm form, int room = 4000,
                        int *count = nullptr) {
  PeerScript script;
  script.Accept();
  // Chunks are sent 300 ms apart so each tends to arrive as its own read, with a final 300 ms
  // pause before the close.
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i) script.Sleep(300);
    script.Send(chunks[i]);
  }
  script.Sleep(300).Close();
  ScriptedPeer peer(script);
  int sock = INVALID_SOCKET;
  EXPECT_EQ(ConnectTo("127.0.0.1", peer.Port(), 5000, sock), 0);
  // The extra byte beyond room holds the terminator written after a full buffer; a 'Z' would show
  // through if none were written.
  std::vector<char> buf(static_cast<size_t>(room) + 1, 'Z');
  int n = ReceiveData(sock, nullptr, buf.data(), room, form);
  if (count) *count = n;
  Disconnect(sock);
  return buf.data();
}

TEST(ReceiveForms, ShortLineEndsLineAndPlainButNotAFormReplyOf200) {
  const std::vector<std::string> chunks = {"HTTP/1.0 200 OK\r\n\r\n", "rest"};
  // For Form, a 200 reply that is only a header is not finished, so "rest" is added; Line stops at
  // the short read.
  EXPECT_EQ(ReceiveFrom(chunks, TReceiveForm::Form), "HTTP/1.0 200 OK\r\n\r\nrest");
  EXPECT_EQ(ReceiveFrom(chunks, TReceiveForm::Line), "HTTP/1.0 200 OK\r\n\r\n");
  // The plain receive goes on once it has seen "HTTP".
  EXPECT_EQ(ReceiveFrom(chunks, TReceiveForm::Plain), "HTTP/1.0 200 OK\r\n\r\nrest");
}

TEST(ReceiveForms, FormEndsAShortReplyThatIsNot200) {
  // A header-only reply with a status other than 200 counts as complete for Form.
  EXPECT_EQ(ReceiveFrom({"HTTP/1.0 302 Found\r\n\r\n", "rest"}, TReceiveForm::Form),
            "HTTP/1.0 302 Found\r\n\r\n");
}

TEST(ReceiveForms, LineProtocolAnswerEndsAtTheShortRead) {
  // A short first read that is not an HTTP reply ends the receive in all three forms, so "later"
  // is never read.
  for (TReceiveForm f : {TReceiveForm::Form, TReceiveForm::Plain, TReceiveForm::Line})
    EXPECT_EQ(ReceiveFrom({"OK welcome\n", "later"}, f), "OK welcome\n");
}

TEST(ReceiveForms, ContentLengthEndsTheReply) {
  // The body is complete with the third read; the peer keeps the connection open.
  std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n";
  for (TReceiveForm f : {TReceiveForm::Form, TReceiveForm::Plain}) {
    PeerScript script;
    // The receive returns once the 6 body bytes have come, well before the 3-second pause ends, so
    // "late" is not included.
    script.Accept().Send(head).Sleep(300).Send("abc").Sleep(300).Send("def").Sleep(3000).Send("late").Close();
    ScriptedPeer peer(script);
    int sock = INVALID_SOCKET;
    ASSERT_EQ(ConnectTo("127.0.0.1", peer.Port(), 10000, sock), 0);
    char buf[512];
    // sizeof buf - 1 leaves one byte for the terminator that the string built below relies on.
    ReceiveData(sock, nullptr, buf, sizeof buf - 1, f);
    Disconnect(sock);
    EXPECT_EQ(std::string(buf), head + "abcdef");
  }
}

TEST(ReceiveForms, PlainLooksForTheLengthFromTheReadAfterTheStatus) {
  // Header and body in one read: the length is only seen with the next read, which then
  // counts as body.
  std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  // With the same three reads, Form stops after "def" and Plain goes on to "ghi".
  EXPECT_EQ(ReceiveFrom({reply, "def", "ghi"}, TReceiveForm::Plain), reply + "defghi");
  EXPECT_EQ(ReceiveFrom({reply, "def", "ghi"}, TReceiveForm::Form), reply + "def");
}

TEST(ReceiveForms, HtmlPageEndsAtItsClosingTag) {
  std::string page = "HTTP/1.0 200 OK\r\n\r\n<html><body>x</body>";
  // Without any length, the closing html tag ends the Form receive, and "tail" is not read.
  EXPECT_EQ(ReceiveFrom({page, std::string(200, 'y') + "</html>", "tail"}, TReceiveForm::Form),
            page + std::string(200, 'y') + "</html>");
}

TEST(ReceiveForms, RoomIsNeverExceeded) {
  int count = 0;
  // 300 bytes against 100 of room: exactly 100 are kept, and the return value counts them.
  std::string got = ReceiveFrom({std::string(300, 'a')}, TReceiveForm::Plain, 100, &count);
  EXPECT_EQ(got, std::string(100, 'a'));
  EXPECT_EQ(count, 100);
}

TEST(ReceiveForms, PlainGivesMinusOneWhenNothingArrives) {
  PeerScript script;
  script.Accept().Sleep(2500).Close();
  ScriptedPeer peer(script);
  int sock = INVALID_SOCKET;
  ASSERT_EQ(ConnectTo("127.0.0.1", peer.Port(), 1000, sock), 0);
  char buf[64] = "junk";
  // When the peer stays silent, Plain returns -1, leaves WSAETIMEDOUT as the socket error and
  // writes an empty string over "junk".
  EXPECT_EQ(ReceiveData(sock, nullptr, buf, sizeof buf - 1, TReceiveForm::Plain), -1);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_STREQ(buf, "");
  Disconnect(sock);
}

TEST(ReceiveForms, ReceiveRawStopsAtTheShortRead) {
  PeerScript script;
  script.Accept().Send("HTTP/1.0 200 Connection established\r\n\r\n").Sleep(300).Send("more").Close();
  ScriptedPeer peer(script);
  int sock = INVALID_SOCKET;
  ASSERT_EQ(ConnectTo("127.0.0.1", peer.Port(), 5000, sock), 0);
  char buf[256];
  // 39 is the length of the status line with its blank line; "more", sent after a pause, is left
  // unread.
  EXPECT_EQ(ReceiveRaw(sock, nullptr, buf, sizeof buf - 1), 39);
  EXPECT_STREQ(buf, "HTTP/1.0 200 Connection established\r\n\r\n");
  Disconnect(sock);
}

// ---- TLS ----

class FormTls : public Clients {
 protected:
  // Every TLS test first makes the test CA trusted, which the verified-server case needs in order
  // to succeed.
  void SetUp() override { TrustTestCa(); }
};

TEST_F(FormTls, VerifiedServer) {
  const TestCertificates &c = Certificates();
  TlsServer server(c.serverCert, c.serverKey);
  for (const TFormClient *client : {&KorvuFormClient, &PahloFormClient}) {
    std::string marker;
    ParseUrl(req_, ("https://localhost:" + std::to_string(server.port()) + "/").c_str(), marker,
             FormUrlRules);
    // Both clients must complete the handshake with a certificate from the trusted CA and get the
    // server's 200 reply.
    EXPECT_EQ(SendHttpRequest(req_, "", reply_, sizeof reply_, *client), 0);
    EXPECT_EQ(std::string(reply_).rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << reply_;
  }
}

TEST_F(FormTls, UnverifiedServerFails) {
  const TestCertificates &c = Certificates();
  TlsServer server(c.wrongNameCert, c.wrongNameKey);
  std::string marker;
  ParseUrl(req_, ("https://localhost:" + std::to_string(server.port()) + "/").c_str(), marker, FormUrlRules);
  // A certificate for another name makes the send fail with some nonzero code and no reply text.
  EXPECT_NE(SendHttpRequest(req_, "", reply_, sizeof reply_, PahloFormClient), 0);
  EXPECT_STREQ(reply_, "");
}

TEST_F(FormTls, MissingOpenSsl) {
  const TestCertificates &c = Certificates();
  TlsServer server(c.serverCert, c.serverKey);
  setenv("VELK_OPENSSL_SSL", "libvelk-no-such-library.so.3", 1);
  std::string marker;
  ParseUrl(req_, ("https://localhost:" + std::to_string(server.port()) + "/").c_str(), marker, FormUrlRules);
  // Pointing VELK_OPENSSL_SSL at a library that does not exist gives -1 with this message in place
  // of a reply; the variable is removed before the last check so later tests are unaffected.
  EXPECT_EQ(SendHttpRequest(req_, "", reply_, sizeof reply_, LambreFormClient), -1);
  unsetenv("VELK_OPENSSL_SSL");
  EXPECT_STREQ(reply_, "OpenSSL library is required.");
}

TEST_F(FormTls, TunnelThroughTheProxyToPort443) {
  // Port 443 needs the namespace rerun; when that happens, this process skips the body.
  if (RerunInNetworkNamespace()) return;
  PluginTimeout = 1;  // tinyproxy's CONNECT answer carries no length
  const TestCertificates &c = Certificates();
  TlsServer server(c.serverCert, c.serverKey, 443);
  TinyProxy proxy;
  for (const TFormClient *client : {&LambreFormClient, &PahloFormClient}) {
    std::string marker;
    // The URL says 8443, but as in the CONNECT case above the tunnel is opened to port 443, where
    // the server listens.
    ParseUrl(req_, "https://localhost:8443/", marker, FormUrlRules);
    SetProxy(req_, 1, "127.0.0.1", proxy.port());
    EXPECT_EQ(SendHttpRequest(req_, "", reply_, sizeof reply_, *client), 0);
    EXPECT_EQ(std::string(reply_).rfind("HTTP/1.0 200 ok", 0), 0u) << reply_;
  }
}

// ---- settings ----

TEST(PluginSettings, ReadFromTheFileBesideTheLibrary) {
  TempDir dir;
  std::string ini = dir.file("name.ini");
  WriteTestFile(ini, "[Other]\r\nTokenHost=wrong\r\n[Settings]\r\nTokenHost=127.0.0.1\r\nEmpty=\r\n");
  EXPECT_EQ(ReadPluginSetting(ini, "TokenHost", "d"), "127.0.0.1");
  // The key lookup ignores case, and only the [Settings] section is read, so the value under
  // [Other] is never returned.
  EXPECT_EQ(ReadPluginSetting(ini, "tokenhost", "d"), "127.0.0.1");
  // An empty value counts as missing and gives the default.
  EXPECT_EQ(ReadPluginSetting(ini, "Empty", "d"), "d");
  EXPECT_EQ(ReadPluginSetting(ini, "Missing", "d"), "d");
  EXPECT_EQ(ReadPluginSetting(dir.file("none.ini"), "TokenHost", "d"), "d");
  // A path to a folder gives the default as well.
  EXPECT_EQ(ReadPluginSetting(dir.path(), "TokenHost", "d"), "d");  // a folder cannot be read
  std::string own = PluginSettingsPath();
  // Before any module name is set, the path still ends in ".ini".
  EXPECT_EQ(own.substr(own.size() - 4), ".ini");
  // The name the program loaded the library by, once it has said it.
  SetPluginModuleName("/opt/velk/plug-in/pahlo.pll");
  // Once the name is set, the settings file sits beside the library with ".pll" replaced by
  // ".ini".
  EXPECT_EQ(PluginSettingsPath(), "/opt/velk/plug-in/pahlo.ini");
  // Setting an empty name brings back the earlier path.
  SetPluginModuleName("");
  EXPECT_EQ(PluginSettingsPath(), own);
}

}  // namespace
