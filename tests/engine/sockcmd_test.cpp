// The HTTP client against scripted loopback peers: URL parsing, exact request bytes, the
// receive end rules, and the failures that must never look like success.
#include "engine/sockcmd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/wincmd.h"
#include "platform/winsock.h"
#include "tests/engine/support/net_peers.h"

namespace {

// Reads a fixed-size record field as text, bounded by the field's size. FIELD passes sizeof, so
// callers cannot give the wrong bound.
std::string F(const char *field, size_t size) { return std::string(FieldText(field, size)); }
#define FIELD(r, name) F((r).name, sizeof((r).name))

// Expected record fields after ParseUrl; an empty string means the field stays empty.
struct UrlCase {
  const char *url;
  const char *scheme, *host, *path, *query, *marker, *auth;
  int port;
};

TEST(ParseUrl, FillsTheRecordFromTheUrl) {
  // The scheme is kept as written, with its colon. Only lower-case https gives 443; HTTPS gives
  // 80. An explicit port wins, and a port that is not a number gives 80. Credentials need
  // user:password before the last '@', and the password may contain colons. Without a colon,
  // "user@h" stays in the host. Path keeps the '?', and the query follows it. "@@" starts the
  // marker, which is cut to 20 characters. A blank in the path is kept here.
  const UrlCase cases[] = {
      {"https://h/p", "https:", "h", "/p", "", "", "", 443},
      {"http://h:443/p", "http:", "h", "/p", "", "", "", 443},
      {"http://h:8443/p", "http:", "h", "/p", "", "", "", 8443},
      {"HTTPS://h/p", "HTTPS:", "h", "/p", "", "", "", 80},
      {"http://user:pa:ss@h/p", "http:", "h", "/p", "", "", "Basic dXNlcjpwYTpzcw==", 80},
      {"http://user@h/p", "http:", "user@h", "/p", "", "", "", 80},
      {"h/p?a=1@@tag##2", "", "h", "/p?", "a=1", "tag##2", "", 80},
      {"h:8080/x", "", "h", "/x", "", "", "", 8080},
      {"h:abc/x", "", "h", "/x", "", "", "", 80},
      {"http://h", "http:", "h", "", "", "", "", 80},
      {"http://u:p@h:81/a b?q=1&r=2", "http:", "h", "/a b?", "q=1&r=2", "", "Basic dTpw", 81},
      {"h/p?x@@12345678901234567890abc", "", "h", "/p?", "x", "12345678901234567890", "", 80},
  };
  for (const auto &c : cases) {
    // The URL may carry a password: name the case by its host and path only.
    SCOPED_TRACE(std::string(c.host) + " " + c.path);
    HTTP_REQUEST r;
    InitHttpRequest(r);
    std::string marker;
    ParseUrl(r, c.url, marker);
    EXPECT_EQ(FIELD(r, Scheme), c.scheme);
    EXPECT_EQ(FIELD(r, Host), c.host);
    EXPECT_EQ(FIELD(r, HostHeader), c.host);
    EXPECT_EQ(FIELD(r, Path), c.path);
    EXPECT_EQ(FIELD(r, Query), c.query);
    EXPECT_EQ(FIELD(r, Marker), c.marker);
    EXPECT_EQ(marker, c.marker);
    EXPECT_TRUE(FIELD(r, Authorization) == c.auth);  // not printed: it is a credential
    EXPECT_EQ(r.Port, c.port);
  }
}

TEST(ParseUrl, EmptyUrlLeavesTheRecordAndLimitsHold) {
  HTTP_REQUEST r;
  InitHttpRequest(r);
  std::string marker = "old";
  ParseUrl(r, "http://h/p?q@@m", marker);
  // Copies the whole record, so the byte comparison below proves that an empty URL changes nothing
  // in it.
  HTTP_REQUEST before = r;
  ParseUrl(r, "", marker);
  EXPECT_EQ(marker, "");
  EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);

  // A later URL without marker keeps the record's marker (the redirect relies on it).
  ParseUrl(r, "http://other/x", marker);
  // The record keeps the marker "m" from the earlier URL, while the out parameter reports that
  // this URL had none.
  EXPECT_EQ(FIELD(r, Marker), "m");
  EXPECT_EQ(marker, "");

  // Only the first 512 characters count; fields keep their byte limits.
  std::string longUrl = "http://h/" + std::string(600, 'a') + "?q";
  // Past the 512-character limit, "?q" is never seen, so the query stays empty and the path stops
  // at its 256-byte limit.
  ParseUrl(r, longUrl.c_str(), marker);
  EXPECT_EQ(FIELD(r, Path).size(), 256u);
  EXPECT_EQ(FIELD(r, Query), "");
  std::string longUser = "http://" + std::string(200, 'u') + ":p@h/";
  ParseUrl(r, longUser.c_str(), marker);
  // The Authorization field is capped at 122 bytes, and the host after the long user name is still
  // found.
  EXPECT_EQ(FIELD(r, Authorization).size(), 122u);
  EXPECT_EQ(FIELD(r, Host), "h");
  std::string longHost = "http://" + std::string(300, 'h') + "/";
  ParseUrl(r, longHost.c_str(), marker);
  EXPECT_EQ(FIELD(r, Host).size(), 128u);
}

TEST(ParseUrl, ScanningRoutines) {
  const char *t = "ab://cd@@e@f";
  EXPECT_EQ(FindFirstOf(t, 12, "://"), 2);
  EXPECT_EQ(FindFirstOf(t, 4, "://"), -1);  // the pattern must lie within the length
  EXPECT_EQ(FindFirstOf(t, 12, "@@"), 7);
  // FindLastOf searches indexes below the length: 11 finds the '@' at 10, 9 finds the one at 8,
  // and 1 or -1 finds nothing.
  EXPECT_EQ(FindLastOf(t, 11, "@"), 10);
  EXPECT_EQ(FindLastOf(t, 9, "@"), 8);
  EXPECT_EQ(FindLastOf(t, 1, "@"), -1);
  EXPECT_EQ(FindLastOf(t, -1, "@"), -1);
}

TEST(Records, InitProxyAndMailServer) {
  HTTP_REQUEST r;
  // The record is filled with garbage first, so every value checked must have been written by
  // InitHttpRequest.
  std::memset(&r, 0x55, sizeof r);
  InitHttpRequest(r);
  EXPECT_EQ(r.ProxyPort, 80);
  EXPECT_EQ(r.Port, 80);
  EXPECT_EQ(FIELD(r, UserAgent), "Velk/1.62");
  EXPECT_EQ(r.UseProxy, 0);
  EXPECT_EQ(FIELD(r, Host), "");
  std::string longProxy(300, 'p');
  // The proxy host is cut to 256 bytes, and the mail server name below is cut to 80.
  SetProxy(r, 1, longProxy.c_str(), 8080);
  EXPECT_EQ(FIELD(r, ProxyHost), std::string(256, 'p'));
  EXPECT_EQ(r.ProxyPort, 8080);
  EXPECT_EQ(r.UseProxy, 1);

  MAIL_SERVER m;
  std::memset(&m, 0x55, sizeof m);
  std::string longName(100, 's');
  SetMailServer(m, "me@example.invalid", longName.c_str(), 25);
  EXPECT_EQ(F(m.Server, sizeof m.Server), std::string(80, 's'));
  EXPECT_EQ(F(m.MailAddress, sizeof m.MailAddress), "me@example.invalid");
  EXPECT_EQ(m.Port, 25);
}

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // A five-second time-out and a direct connection, unless a test changes them.
    Settings.NetworkTimeout = 5;
    Settings.Proxy = false;
  }
  // One request to a URL whose "PORT" is replaced by the peer's port.
  int Send(const std::string &url, const char *extra, std::string &reply, int bufSize = 4096,
           bool post = false, int proxyPort = 0) {
    // Sends one request and copies the reply as text. A proxyPort of 0 means a direct connection.
    HTTP_REQUEST r;
    InitHttpRequest(r);
    if (proxyPort) SetProxy(r, 1, "127.0.0.1", proxyPort);
    std::string marker;
    ParseUrl(r, url.c_str(), marker);
    r.IsPost = post ? 1 : 0;
    // The buffer is prefilled with 'Z', so the check below proves that SendHttpRequest ends the
    // text inside the buffer.
    std::vector<char> buf(static_cast<size_t>(bufSize), 'Z');
    int rc = SendHttpRequest(r, extra, buf.data(), bufSize);
    EXPECT_EQ(buf[static_cast<size_t>(bufSize) - 1], '\0');
    reply.assign(buf.data(), strnlen(buf.data(), static_cast<size_t>(bufSize)));
    return rc;
  }
  static std::string Url(const std::string &tmpl, int port) {
    std::string u = tmpl;
    // Only the first "PORT" is replaced.
    size_t p = u.find("PORT");
    if (p != std::string::npos) u.replace(p, 4, std::to_string(port));
    return u;
  }
  SettingsGuard guard_;
};

// Peer script with one reply sent as one chunk: a 200 with a two-byte body.
const char kOkReply[] = R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"]}]})";

struct RequestCase {
  const char *name;
  const char *url;  // PORT: the peer's port
  const char *extra;
  bool post;
  bool viaProxy;
  const char *expected;  // PORT: the peer's port
};

TEST_F(HttpClient, ATricklingPeerCannotHoldTheRequestForLong) {
  // One byte every 100 ms re-arms each read's one-second time-out; the whole reply would take
  // 6 seconds. The exchange ends at twice the time-out with what arrived.
  Settings.NetworkTimeout = 1;
  std::string chunks = JsonText("HTTP/1.0 200 OK\r\n\r\n");
  // 60 one-byte chunks at 100 ms apart take six seconds, so with the two-second cap "END" can
  // never arrive.
  for (int i = 0; i < 60; ++i) chunks += ", " + JsonText("x");
  chunks += ", " + JsonText("END");
  ScriptedHttpPeer peer(R"({"replies":[{"chunks":[)" + chunks + R"(], "delay_ms": 100}]})");
  std::string reply;
  // Part of the body arrived, so the cut exchange still counts as success.
  EXPECT_EQ(Send(Url("http://127.0.0.1:PORT/slow", peer.port()), "", reply), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n\r\nx", 0), 0u) << reply;
  EXPECT_EQ(reply.find("END"), std::string::npos) << reply;
}

TEST_F(HttpClient, SendsExactRequestBytes) {
  const RequestCase cases[] = {
      {"direct GET", "http://127.0.0.1:PORT/p a?q=1", "&x=1", false, false,
       "GET /p+a?q=1&x=1 HTTP/1.0\r\nAccept: */*\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\n"
       "Pragma: no-cache\r\nHost: 127.0.0.1\r\nUser-Agent: Velk/1.62\r\n\r\n"},
      {"direct GET with credentials", "http://u:p@127.0.0.1:PORT/p", "", false, false,
       "GET /p HTTP/1.0\r\nAccept: */*\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\n"
       "Pragma: no-cache\r\nAuthorization: Basic dTpw\r\nHost: 127.0.0.1\r\nUser-Agent: Velk/1.62\r\n\r\n"},
      {"no path and no query", "http://127.0.0.1:PORT", "", false, false,
       "GET  HTTP/1.0\r\nAccept: */*\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\n"
       "Pragma: no-cache\r\nHost: 127.0.0.1\r\nUser-Agent: Velk/1.62\r\n\r\n"},
      {"GET through a proxy", "http://h/p?q", "&x=1", false, true,
       "GET http://h:80/p?q&x=1 HTTP/1.0\r\nAccept: */*\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\n"
       "Pragma: no-cache\r\nHost: h\r\nUser-Agent: Velk/1.62\r\n\r\n"},
      {"proxy, no scheme, no path", "h:81", "", false, true,
       "GET http://h:81 HTTP/1.0\r\nAccept: */*\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\n"
       "Pragma: no-cache\r\nHost: h\r\nUser-Agent: Velk/1.62\r\n\r\n"},
      {"direct POST", "http://u:p@127.0.0.1:PORT/p?q", "&x=1", true, false,
       "POST /p? HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nAccept: */*\r\n"
       "Accept-Language: ja\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nHost: 127.0.0.1\r\n"
       "User-Agent: Velk/1.62\r\nAuthorization: Basic dTpw\r\nContent-Length: 7\r\n\r\nq&x=1\r\n"},
      {"POST through a proxy", "http://h/p?q", "&x=1", true, true,
       "POST http://h:80/p? HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nAccept: */*\r\n"
       "Accept-Language: ja\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nHost: h\r\n"
       "User-Agent: Velk/1.62\r\nContent-Length: 7\r\n\r\nq&x=1\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpPeer peer(kOkReply);
    std::string reply;
    // For proxy cases, the peer's port is given as the proxy port, so the request reaches the peer
    // while naming host h.
    int rc = Send(Url(c.url, peer.port()), c.extra, reply, 4096, c.post, c.viaProxy ? peer.port() : 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    std::string got = peer.Request(0);
    std::string want = Url(c.expected, peer.port());
    // Redacted keeps the credential out of the failure output.
    EXPECT_TRUE(got == want) << "got:\n" << Redacted(got) << "\nwanted:\n" << Redacted(want);
  }
}

TEST_F(HttpClient, UserAgentBlanksBecomePlus) {
  ScriptedHttpPeer peer(kOkReply);
  HTTP_REQUEST r;
  InitHttpRequest(r);
  std::string marker;
  ParseUrl(r, Url("http://127.0.0.1:PORT/x", peer.port()).c_str(), marker);
  // The leading blank stays a blank; only the inner blanks become '+'.
  SetField(r.UserAgent, " My Agent 1");
  char buf[256];
  EXPECT_EQ(SendHttpRequest(r, "", buf, sizeof buf), 0);
  EXPECT_NE(peer.Request(0).find("\r\nUser-Agent:  My+Agent+1\r\n"), std::string::npos);
  // The conversion is made in the record itself, not only in the bytes sent.
  EXPECT_EQ(FIELD(r, UserAgent), " My+Agent+1");
}

TEST_F(HttpClient, ConnectThroughProxyAndItsRefusal) {
  // The tunnel always goes to port 443; the refusal comes back as the reply.
  const char *answer = "HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
  ScriptedHttpPeer peer(std::string(R"({"replies":[{"chunks":[)") + JsonText(answer) + "]}]}");
  std::string reply;
  // The URL names port 8443, yet the CONNECT line asks for h:443.
  int rc = Send("https://h:8443/p", "", reply, 4096, false, peer.port());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(reply, answer);
  EXPECT_EQ(peer.Request(0),
            "CONNECT h:443 HTTP/1.0\r\nUser-Agent: Velk/1.62\r\nHost: h\r\nContent-Length: 0\r\n"
            "Proxy-Connection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n");

  // A proxy that drops the tunnel without a word leaves an empty answer, not an error.
  ScriptedHttpPeer dropping(R"({"replies":[{"chunks":[],"reset":true}]})");
  EXPECT_EQ(Send("https://h/p", "", reply, 4096, false, dropping.port()), 0);
  EXPECT_EQ(reply, "");
}

TEST_F(HttpClient, OversizedExtraAndBodyAreCutToTheWorkBuffer) {
  // The extra text is over 9000 bytes, far more than the 5120-byte work buffer the request is
  // built in.
  std::string extra = "&e=" + std::string(9000, 'x');
  for (bool post : {false, true}) {
    SCOPED_TRACE(post ? "POST" : "GET");
    ScriptedHttpPeer peer(kOkReply);
    std::string reply;
    EXPECT_EQ(Send(Url("http://127.0.0.1:PORT/p?q=1", peer.port()), extra.c_str(), reply, 4096, post), 0);
    std::string got = peer.Request(0);
    ASSERT_GT(got.size(), 4000u);
    EXPECT_LE(got.size(), 5120u);
    EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
    if (post) {
      // The text before the closing CR LF holds at most 5118 bytes and the length counts the body sent.
      EXPECT_EQ(got.size(), 5120u);
      size_t bodyStart = got.find("\r\n\r\n") + 4;
      size_t cl = got.find("Content-Length: ") + 16;
      EXPECT_EQ(std::stoul(got.substr(cl)), got.size() - bodyStart);
    } else {
      // For GET, the cut falls in the query; the header lines and their closing blank line are
      // still sent whole.
      EXPECT_EQ(got.substr(got.size() - 4), "\r\n\r\n");
      EXPECT_NE(got.find("\r\nUser-Agent: Velk/1.62\r\n"), std::string::npos);
    }
  }
}

struct ReceiveCase {
  const char *name;
  const char *config;
  const char *expected;
  int result;
};

// Chunks arrive 700 ms apart; "TAIL" shows whether the reception went on after a rule ended it.
TEST_F(HttpClient, ReceiveEndRules) {
  // A Content-Length body ends the reception once it completes in a later read. When the whole
  // body arrives with the header, the client reads on until close. The header name is matched
  // case-sensitively. "</html>" ends the reception. A reply that is not HTTP ends at the first
  // short read, and so does a first read of just "HTTP". Without a usable length, reception ends
  // at close. Close or reset with nothing received gives an empty reply and 0.
  const ReceiveCase cases[] = {
      {"length complete after the header read",
       R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n","0123456789","TAIL"],)"
       R"("delay_ms":700,"close":false}]})",
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 0},
      {"length complete in the header read waits for close",
       R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789","TAIL"],)"
       R"("delay_ms":700}]})",
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789TAIL", 0},
      {"length in another case is not seen",
       R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\n","ok","TAIL"],"delay_ms":700}]})",
       "HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\nokTAIL", 0},
      {"html ends at its closing tag",
       R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\n\r\n<html><body>1.2.3.4</body></html>","TAIL"],)"
       R"("delay_ms":700,"close":false}]})",
       "HTTP/1.0 200 OK\r\n\r\n<html><body>1.2.3.4</body></html>", 0},
      {"line protocol ends with the first short read",
       R"({"replies":[{"chunks":["220 ready\r\n","TAIL"],"delay_ms":700,"close":false}]})", "220 ready\r\n",
       0},
      {"four bytes of HTTP end the reception",
       R"({"replies":[{"chunks":["HTTP","/1.0 200 OK\r\n\r\n"],"delay_ms":700,"close":false}]})", "HTTP", 0},
      {"HTTP without length ends at close",
       R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\n\r\nbody","more"],"delay_ms":700}]})",
       "HTTP/1.0 200 OK\r\n\r\nbodymore", 0},
      {"negative length ends at close",
       R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nbody","more"],"delay_ms":700}]})",
       "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nbodymore", 0},
      {"closed without a byte is an empty reply", R"({"replies":[{"chunks":[]}]})", "", 0},
      {"reset without a byte is an empty reply", R"({"replies":[{"chunks":[],"reset":true}]})", "", 0},
      {"reset after a part keeps the part",
       R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\n\r\npart",""],"delay_ms":300,)"
       R"("reset":true}]})",
       "HTTP/1.0 200 OK\r\n\r\npart", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpPeer peer(c.config);
    std::string reply;
    EXPECT_EQ(Send(Url("http://127.0.0.1:PORT/", peer.port()), "", reply), c.result);
    EXPECT_EQ(reply, c.expected);
  }
}

TEST_F(HttpClient, TimeOuts) {
  Settings.NetworkTimeout = 1;
  {
    SCOPED_TRACE("nothing received is a failure");
    // The peer holds the connection open without sending, so only the one-second time-out can end
    // the wait.
    ScriptedHttpPeer peer(R"({"replies":[{"chunks":[],"close":false,"hold_ms":10000}]})");
    std::string reply;
    // Nothing arrived, so the time-out is reported as a failure.
    EXPECT_EQ(Send(Url("http://127.0.0.1:PORT/", peer.port()), "", reply), kWsaTimedOut);
    EXPECT_EQ(reply, "");
  }
  {
    SCOPED_TRACE("what arrived stays");
    ScriptedHttpPeer peer(
        R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\n\r\npartial"],"close":false,"hold_ms":10000}]})");
    std::string reply;
    // Data arrived before the time-out, so the result is success with the partial reply.
    EXPECT_EQ(Send(Url("http://127.0.0.1:PORT/", peer.port()), "", reply), 0);
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\n\r\npartial");
  }
}

TEST_F(HttpClient, OversizedAndEndlessRepliesStayInTheBuffer) {
  const char *configs[] = {
      R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\n\r\n"],"endless":true}]})",
      R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\nX-Long: "],"endless":true}]})",
      R"({"replies":[{"chunks":["no protocol at all "],"endless":true}]})",
      R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\nContent-Length: 99999999\r\n\r\n"],"endless":true}]})",
  };
  for (const char *config : configs) {
    // Size 1 leaves room only for the terminator, so the reply must be empty.
    for (int size : {1, 2, 129, 1000, 4096}) {
      SCOPED_TRACE(std::string(config) + " size " + std::to_string(size));
      ScriptedHttpPeer peer(config);
      std::string reply;
      EXPECT_EQ(Send(Url("http://127.0.0.1:PORT/", peer.port()), "", reply, size), 0);
      // Whatever the peer keeps sending, the reply fits in size-1 bytes and the result is still 0.
      EXPECT_LE(reply.size(), static_cast<size_t>(size - 1));
    }
  }
}

TEST_F(HttpClient, JapaneseRepliesPassThroughUnchanged) {
  // EUC-JP and ISO-2022-JP bytes, conversion is the caller's business.
  std::string euc =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=EUC-JP\r\n\r\n\xa4\xb3\xa4\xf3\xc6\xfc";
  std::string jis = "HTTP/1.0 200 OK\r\n\r\n\x1b$B$3$s\x1b(B ok";
  // The bytes must come back exactly as the peer sent them.
  for (const std::string &body : {euc, jis}) {
    ScriptedHttpPeer peer(R"({"replies":[{"chunks":[)" + JsonText(body) + "]}]}");
    std::string reply;
    EXPECT_EQ(Send(Url("http://127.0.0.1:PORT/", peer.port()), "", reply), 0);
    EXPECT_EQ(reply, body);
  }
}

TEST_F(HttpClient, FailuresAreNeverSuccess) {
  std::string reply;
  // A port expected to have no listener, so connecting is refused.
  int closedPort = FreeTcpPort();
  EXPECT_EQ(Send(Url("http://127.0.0.1:PORT/", closedPort), "", reply), WSAECONNREFUSED);
  EXPECT_EQ(Send(Url("http://localhost:PORT/", closedPort), "", reply), WSAECONNREFUSED);
  EXPECT_EQ(Send("http://0.0.0.0:80/", "", reply), WSAEADDRNOTAVAIL);
  EXPECT_NE(Send("http://1abc/", "", reply), 0);
  EXPECT_NE(Send("http:///nohost", "", reply), 0);
  EXPECT_NE(Send("http://127.0.0.1:70000/", "", reply), 0);
  EXPECT_NE(Send("http://127.0.0.1:-1/", "", reply), 0);
  // A proxy port past 65535 fails like a bad URL port, and the reply stays empty through all of
  // these.
  EXPECT_NE(Send("http://h/", "", reply, 4096, false, 65536), 0);
  EXPECT_EQ(reply, "");

  // A busy work buffer refuses the request; the server hears nothing.
  ScriptedHttpPeer peer(kOkReply);
  // While the test holds the shared work buffer, SendHttpRequest cannot build its request.
  char *work = LockWorkBuffer();
  ASSERT_NE(work, nullptr);
  EXPECT_NE(Send(Url("http://127.0.0.1:PORT/", peer.port()), "", reply), 0);
  EXPECT_EQ(reply, "");
  UnlockWorkBuffer();
  // Once the buffer is unlocked, the same request succeeds, so the lock must always be released.
  EXPECT_EQ(Send(Url("http://127.0.0.1:PORT/", peer.port()), "", reply), 0);
  EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST_F(HttpClient, PumpHookRunsWhileWaiting) {
  // Static, so that the lambda needs no capture and can convert to a plain function pointer.
  static int pumped;
  pumped = 0;
  SetPumpHook([] {
    ++pumped;
    return false;
  });
  ScriptedHttpPeer peer(R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\n\r\n","x"],"delay_ms":700}]})");
  std::string reply;
  EXPECT_EQ(Send(Url("http://localhost:PORT/", peer.port()), "", reply), 0);
  SetPumpHook(nullptr);
  EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\n\r\nx");
  EXPECT_GT(pumped, 0);
  // After the hook is cleared, the blocking hook does nothing and returns 0.
  EXPECT_EQ(BlockingHook(), 0);
}

// ReceiveData on its own: the room is respected and the result counts the bytes.
TEST(ReceiveData, RespectsRoomAndCounts) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string data(1000, 'a');
  ASSERT_EQ(write(sv[1], data.data(), data.size()), 1000);
  close(sv[1]);
  // 301 bytes for a room of 300, so the terminator check below stays inside the vector.
  std::vector<char> buf(301, 'Z');
  int n = ReceiveData(sv[0], nullptr, buf.data(), 300);
  // Reads of 128: after 256 bytes the room left (44) is smaller than a read, which ends it.
  EXPECT_EQ(n, 256);
  // Reading the buffer as a C string relies on ReceiveData writing a terminator after byte 256.
  EXPECT_EQ(std::string(buf.data()), std::string(256, 'a'));
  close(sv[0]);
}

TEST(GetHostNameAddress, GivesDottedTextOrNothing) {
  // Inside a namespace of our own: a host name missing from /etc/hosts must not reach a server.
  if (RerunInNetworkNamespace()) return;
  std::string a = GetHostNameAddress();
  // An empty result is allowed; anything returned must parse as an address.
  if (!a.empty()) {
    EXPECT_NE(WsInetAddr(a.c_str()), INADDR_NONE_NET) << a;
  }
}

}  // namespace

namespace {
TEST(ResolveHost, UnknownNamesGiveResolverErrors) {
  // Inside a namespace of our own, so that the query cannot leave the machine.
  if (RerunInNetworkNamespace()) return;
  // Starts non-zero, so the test sees ResolveHost clear the address on failure.
  uint32_t addr = 1;
  int rc = ResolveHost("velk-no-such-host.invalid", addr);
  // The error must come from the resolver range WSAHOST_NOT_FOUND..WSANO_DATA, not from the socket
  // layer.
  EXPECT_GE(rc, WSAHOST_NOT_FOUND);
  EXPECT_LE(rc, WSANO_DATA);
  EXPECT_EQ(addr, 0u);
  EXPECT_EQ(ResolveHost("localhost", addr), 0);
  HTTP_REQUEST r;
  InitHttpRequest(r);
  std::string marker;
  ParseUrl(r, "http://velk-no-such-host.invalid/", marker);
  char buf[64];
  // SendHttpRequest hands the resolver's error back unchanged.
  rc = SendHttpRequest(r, "", buf, sizeof buf);
  EXPECT_GE(rc, WSAHOST_NOT_FOUND);
  EXPECT_LE(rc, WSANO_DATA);
}
}  // namespace
