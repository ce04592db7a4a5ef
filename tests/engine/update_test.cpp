// DNS updates end to end against scripted peers on 127.0.0.1: GET and POST with one redirect,
// replies in EUC-JP and ISO-2022-JP, a MACRO conversation and the test plug-in.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/macro.h"
#include "engine/plugin.h"
#include "engine/reply.h"
#include "engine/srvdat.h"
#include "engine/wincmd.h"
#include "tests/engine/support/program_dir.h"
#include "tests/engine/support/run_update.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

// The password is checked verbatim in the POST body and the MACRO lines.
const char kPassword[] = "s3cret-pw";

class UpdateTest : public testing::Test {
 protected:
  // Event ID 12 is the one whose id000012.prm the tests write, as the expected requests show. The
  // check address is what <i> expands to.
  UpdateTest() : event_(AccountEvent(12, "alice", kPassword, "www", "example.jp")) {
    Settings.CheckIPAddress = "198.51.100.9";
    Settings.NetworkTimeout = 10;
    Settings.RcvBufferSize = 5120;
  }
  // Define loads into def_, so it is freed here once the test ends.
  ~UpdateTest() override { FreeServiceData(def_); }

  // Writes plug-in/svc.plg, loads it and expands it as the scheduler does.
  void Define(const std::string &body) {
    plg_ = dir_.Path() + "/plug-in/svc.plg";
    // Every definition starts with the [Velk] Version=3.0 header; body adds the other sections,
    // with CRLF line ends.
    WriteTestFile(plg_, "[Velk]\r\nVersion=3.0\r\n" + body);
    InitServiceData(def_);
    // ASSERT in a void helper returns only from Define; the test body goes on and its expectations
    // fail instead.
    ASSERT_TRUE(LoadServiceData(plg_, def_));
    ExpandForUpdate(def_, event_);
  }
  // Runs the update in the shared reply buffer; returns the code, keeps the reply and the text.
  int Update() { return RunUpdate(event_, def_, plg_, reply_, text_); }
  static std::string Url(const ScriptedPeer &peer, const std::string &rest) {
    return "http://127.0.0.1:" + std::to_string(peer.Port()) + rest;
  }

  TestProgramDir dir_;
  EVENT_DATA event_;
  PLAGIN_DATA def_;
  std::string plg_, reply_, text_;
};

TEST_F(UpdateTest, GetFollowsOneRedirectWithTheExtraParameters) {
  // Each CRLF line of the extra-parameter file is appended to the query, both on the first request
  // and on the redirected one.
  WriteTestFile(dir_.Path() + "/id000012.prm", "&a=1\r\n&b=2\r\n");
  PeerScript script;
  script.Accept()
      .Http()
      .Send("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:{PORT}/done?x=1\r\n\r\n")
      .Close();
  // The body matches the good: pattern of response 2, so the code is 2 and message 2 gives the
  // text OK.
  std::string final = HttpReply("200 OK", "<html>good: www.example.jp 198.51.100.9</html>");
  script.Accept().Http().Send(final).Close();
  ScriptedPeer peer(script);
  Define("[Updater]\r\nMethod=get\r\nScript=" + Url(peer, "/nic/update?host=<S>&ip=<i>") +
         "\r\n[Response]\r\n2=good:\r\n[Messages]\r\n2=OK\r\n");
  EXPECT_EQ(Update(), 2);
  EXPECT_EQ(text_, "OK");
  EXPECT_EQ(reply_, final);
  // Received waits for the peer to end, so both requests are complete when compared.
  std::string first = peer.Received(1), second = peer.Received(2);
  EXPECT_EQ(first.substr(0, first.find("\r\n")),
            "GET /nic/update?host=www.example.jp&ip=198.51.100.9&a=1&b=2 HTTP/1.0");
  EXPECT_EQ(second.substr(0, second.find("\r\n")), "GET /done?x=1&a=1&b=2 HTTP/1.0");
}

TEST_F(UpdateTest, PostSendsTheQueryAsBodyAndDecodesEucJp) {
  WriteTestFile(dir_.Path() + "/id000012.prm", "&mx=1\r\n");
  PeerScript script;
  std::string euc = "\xB9\xB9\xBF\xB7\xB4\xB0\xCE\xBB";  // "更新完了" in EUC-JP
  script.Accept().Http().Send(HttpReply("200 OK", euc)).Close();
  ScriptedPeer peer(script);
  // POST moves the query into the body and leaves only "/update?" in the request line. Encode=EUC
  // decodes the reply so the response pattern can match it.
  Define("[Updater]\r\nMethod=POST\r\nEncode=EUC\r\nScript=" + Url(peer, "/update?u=<u>&p=<p>") +
         "\r\n[Response]\r\n3=更新完了\r\n");
  EXPECT_EQ(Update(), 3);
  EXPECT_EQ(text_, "Error: Velk.レスポンスを認識出来ませんでした");  // no message for 3
  // The reply is kept decoded, so it equals the same reply built from the decoded text.
  EXPECT_EQ(reply_, HttpReply("200 OK", "更新完了"));
  std::string sent = peer.Received(1);
  EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "POST /update? HTTP/1.0");
  // The body is the query after "?", then the extra parameter with its CRLF from the file.
  std::string body = "u=alice&p=" + std::string(kPassword) + "&mx=1\r\n";
  EXPECT_TRUE(sent.size() >= body.size() && sent.compare(sent.size() - body.size(), body.size(), body) == 0)
      << "the POST body is the query and the extra parameters";
}

// Encode=* leaves the encoding to detection. The detected JIS is written back into def_.Encode,
// and the redirected reply is decoded the same way.
TEST_F(UpdateTest, DetectedIso2022JpReplyAndItsRedirectAreDecodedAlike) {
  PeerScript script;
  std::string jis = "<html>\x1B$B99?7\x1B(B</html>";  // "更新" in ISO-2022-JP
  // A 200 reply whose body matches no response still leads to its Location.
  script.Accept().Http().Send(HttpReply("200 OK", jis, "Location: http://127.0.0.1:{PORT}/2\r\n")).Close();
  std::string jis2 = "\x1B$B40N;\x1B(B";  // "完了" in ISO-2022-JP
  script.Accept().Http().Send(HttpReply("200 OK", jis2)).Close();
  ScriptedPeer peer(script);
  Define("[Updater]\r\nMethod=GET\r\nEncode=*\r\nScript=" + Url(peer, "/1") + "\r\n[Response]\r\n4=完了\r\n");
  EXPECT_EQ(Update(), 4);
  EXPECT_EQ(def_.Encode, "JIS");
  std::string expected = HttpReply("200 OK", jis2);
  // Only the final reply's body is replaced by its decoded text; the headers stay as sent.
  expected.replace(expected.size() - jis2.size(), jis2.size(), "完了");
  EXPECT_EQ(reply_, expected);
}

// code is what Update must return. connections is how many connections must have received a
// request.
struct HttpCase {
  const char *name;
  std::vector<std::string> replies;  // one per connection; "" closes without a reply
  int code;
  int connections;
};

class HttpOutcomes : public UpdateTest, public testing::WithParamInterface<HttpCase> {};

TEST_P(HttpOutcomes, Code) {
  const HttpCase &c = GetParam();
  PeerScript script;
  for (const auto &r : c.replies) {
    script.Accept().Http();
    // An empty reply leaves only accept, http and close, so the client sees the connection end
    // with no bytes.
    if (!r.empty()) script.Send(r);
    script.Close();
  }
  ScriptedPeer peer(script);
  Define("[Updater]\r\nMethod=GET\r\nScript=" + Url(peer, "/u") + "\r\n");
  EXPECT_EQ(Update(), c.code);
  peer.Finish(1000);
  // Connections up to c.connections must have received a request and later ones none. Checking
  // three catches one connection more than any case scripts.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(!peer.Received(n).empty(), n <= c.connections) << "connection " << n;
}

// A redirect to /2 on the same peer, the first reply of the two-connection cases.
const std::string kToSecond = "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:{PORT}/2\r\n\r\n";

// A connection closed with no bytes, or a relative Location, ends as 94. A second redirect is not
// followed, so its 301 becomes the code after two connections. A 302 without Location returns 302.
// A 200 with Location is followed to a "successful" body, giving 1.
INSTANTIATE_TEST_SUITE_P(
    Replies, HttpOutcomes,
    testing::Values(HttpCase{"ClosedWithoutReply", {""}, 94, 1},
                    HttpCase{"EmptyReplyAfterRedirect", {kToSecond, ""}, 94, 2},
                    HttpCase{"RelativeLocation", {"HTTP/1.0 302 Found\r\nLocation: /2\r\n\r\n"}, 94, 1},
                    HttpCase{"OnlyOneRedirect",
                             {kToSecond, "HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:{PORT}/3\r\n\r\n"},
                             301,
                             2},
                    HttpCase{"RedirectWithoutLocation", {"HTTP/1.0 302 Found\r\n\r\n"}, 302, 1},
                    HttpCase{"UnrecognisedWithLocationIsFollowed",
                             {HttpReply("200 OK", "hm", "Location: http://127.0.0.1:{PORT}/2\r\n"),
                              HttpReply("200 OK", "successful")},
                             1,
                             2},
                    HttpCase{"NotFound", {HttpReply("404 Not Found", "no")}, 404, 1}),
    [](const testing::TestParamInfo<HttpCase> &i) { return std::string(i.param.name); });

TEST_F(UpdateTest, RefusedConnectionIs92) {
  // The port is expected to have no listener, so the connect is refused and the code is 92.
  Define("[Updater]\r\nMethod=GET\r\nScript=http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/\r\n");
  EXPECT_EQ(Update(), 92);
  EXPECT_EQ(text_, "Error: サーバーに接続できませんでした");
}

TEST_F(UpdateTest, SilentServerIsATimeOut) {
  PeerScript script;
  // The peer accepts but stays silent for 3000 ms, longer than the NetworkTimeout of 1 set below
  // allows. So the code is 93 and no reply is kept.
  script.Accept().Sleep(3000).Close();
  ScriptedPeer peer(script);
  Settings.NetworkTimeout = 1;
  Define("[Updater]\r\nMethod=GET\r\nScript=" + Url(peer, "/") + "\r\n");
  EXPECT_EQ(Update(), 93);
  EXPECT_EQ(text_, "Error: TimeOut. サーバーから応答がありません");
  EXPECT_EQ(reply_, "");
}

TEST_F(UpdateTest, LongExtraParametersStayWithinTheWorkBuffer) {
  // A 20000-byte extra parameter is appended. Both methods must still return 1 and send at most
  // kWorkBufferSize bytes.
  WriteTestFile(dir_.Path() + "/id000012.prm", "&pad=" + std::string(20000, 'x') + "\r\n");
  for (const char *method : {"GET", "POST"}) {
    PeerScript script;
    script.Accept().Http().Send(HttpReply("200 OK", "successful")).Close();
    ScriptedPeer peer(script);
    Define(std::string("[Updater]\r\nMethod=") + method + "\r\nScript=" + Url(peer, "/u?a=1") + "\r\n");
    EXPECT_EQ(Update(), 1) << method;
    EXPECT_LE(peer.Received(1).size(), kWorkBufferSize) << method;
    // Freed each round before the next Define loads def_ again.
    FreeServiceData(def_);
  }
}

TEST_F(UpdateTest, MacroConversation) {
  PeerScript script;
  script.Accept()
      .Send("220 ready\r\n")
      .Line()
      .Send("+OK user\r\n")
      .Line()
      .Send("+OK updated www\r\n")
      .Line()
      .Close();
  ScriptedPeer peer(script);
  // <U> and <P> give the user and password, <S> the host and domain, <i> the check address, and
  // <r><n> CR LF, as the expected lines show. The answer "+OK updated www" matches response 2,
  // which becomes the code.
  Define("[Updater]\r\nMethod=Macro\r\nScript=127.0.0.1:" + std::to_string(peer.Port()) +
         "\r\n[Response]\r\n1=+OK user\r\n2=+OK updated\r\n30=-ERR\r\n[Command]\r\n=\r\n1=USER <U><r><n>\r\n"
         "2=PASS <P> <S> <i><r><n>\r\n=QUIT<r><n>\r\n[Messages]\r\n2=updated\r\n");
  EXPECT_EQ(Update(), 2);
  EXPECT_EQ(text_, "updated");
  // The greeting's answer was overwritten; the answers to sent lines stand back to back.
  EXPECT_EQ(reply_, "+OK user\r\n+OK updated www\r\n");
  std::string expected =
      "USER alice\r\nPASS " + std::string(kPassword) + " www.example.jp 198.51.100.9\r\nQUIT\r\n";
  EXPECT_TRUE(peer.Received(1) == expected) << "the conversation sent other lines";
}

TEST_F(UpdateTest, PluginUpdate) {
  // The testpll plug-in is installed as Sample.pll, so Method=Sample selects it.
  dir_.InstallPlugin("testpll", "Sample");
  // The plug-in echoes this value back as timeout=33, showing the setting reaches it.
  Settings.NetworkTimeout = 33;
  Define("[Updater]\r\nMethod=Sample\r\nScript=http://127.0.0.1:9/?mode=echo\r\n");
  // The echoed reply contains "successful", which gives 1 here as in the other tests without a
  // [Response] section. With no [Messages] entry, the text is the same fallback as for code 3 in
  // the POST test.
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(text_, "Error: Velk.レスポンスを認識出来ませんでした");
  EXPECT_EQ(reply_, "HTTP/1.0 200 OK\r\n\r\nupdate successful timeout=33 setup=1 host=127.0.0.1 user=alice");
}

}  // namespace
