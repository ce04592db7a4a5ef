// The GnuDIP plug-ins through the engine: sevrin (GnuDIP 2.3 over HTTP) and tiskel (GnuDIP
// over TCP), against scripted peers.
#include <gtest/gtest.h>

#include <string>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "tests/engine/support/scripted_peer.h"
#include "tests/plugins/support/plugin_update.h"

namespace {

// Salt handed out by both the HTTP login page and the TCP greeting; kDigest and
// kEmptyPasswordDigest are computed from it, so changing it means recomputing them.
const char kSalt[] = "Zx9aQ1bC2d";
// MD5(MD5("s3cret") "." salt), lower case.
const char kDigest[] = "9524e0f59f6aeb6fbc3934776dbacb70";
// The same with an empty password.
const char kEmptyPasswordDigest[] = "bf5fa009be89b968d0e9aaec9025508b";
// The same with an empty salt.
const char kNoSaltDigest[] = "bd3ba2a6dac7d744d2b8ed91f559d6b8";

// Turns the scripted peer's listening port into text for the URLs given to Define.
std::string Port(const ScriptedPeer &peer) { return std::to_string(peer.Port()); }

// Builds an HTTP 200 login page with Salt, time and sign meta tags; metaCase changes the tag's
// spelling, and the first test passes "META NAME" with a capitalised "Salt", so the plug-in's
// matching ignores case.
std::string LoginPage(const std::string &metaCase = "meta name") {
  return HttpReply("200 OK", "<html><head>\n<" + metaCase + "=\"Salt\" content=\"" + kSalt + "\">\n<" +
                                 metaCase + "=\"time\" content=\"1700000000\">\n<" + metaCase +
                                 "=\"sign\" content=\"5ign\">\n</head></html>");
}

// Answer to the update request; its content="0" is what entry 1 of kResponses matches, giving
// result 1.
const std::string kUpdated = HttpReply("200 OK", "<html><meta name=\"retc\" content=\"0\"></html>");
// Response section of the definition: 1 when the reply holds content="0", 20 when it holds
// content="1".
const std::string kResponses = "[Response]\r\n1=content=\"0\"\r\n20=content=\"1\"\r\n";

class Sevrin : public PluginHostTest {
 protected:
  Sevrin() { Install("sevrin"); }
};

// Two accepts: the login page comes on one connection and the update answer on a second, so the
// plug-in opens a fresh HTTP/1.0 connection per request.
TEST_F(Sevrin, LoginPageThenUpdateWithTheDigest) {
  PeerScript script;
  script.Accept().Http().Send(LoginPage("META NAME")).Close();
  script.Accept().Http().Send(kUpdated).Close();
  ScriptedPeer peer(script);
  // <L1>, <L2> and <L3> take the page's salt, time and sign, and <L0> takes the digest, as the
  // second request checked below shows.
  Define("sevrin",
         "http://127.0.0.1:" + Port(peer) +
             "/gnudip/cgi-bin/gdipupdt.cgi?salt=<L1>&time=<L2>&sign=<L3>&user=alice&pass=<L0>&reqc=0",
         kResponses);
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(reply_, kUpdated);
  std::string tail =
      " HTTP/1.0\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nHost: 127.0.0.1\r\n"
      "User-Agent: Velk_SEVRIN/1.0\r\n\r\n";
  // The login-page request keeps the path and the "?" but drops the whole query template.
  EXPECT_EQ(peer.Received(1), "GET /gnudip/cgi-bin/gdipupdt.cgi?" + tail);
  EXPECT_EQ(peer.Received(2), "GET /gnudip/cgi-bin/gdipupdt.cgi?salt=" + std::string(kSalt) +
                                  "&time=1700000000&sign=5ign&user=alice&pass=" + kDigest + "&reqc=0" + tail);
}

// Covers two cases in turn: a template with no placeholders is sent as written, and <L0> with an
// empty password still becomes a digest, not an empty value.
TEST_F(Sevrin, TemplateWithoutPlaceholdersAndEmptyPassword) {
  SetField(event_.Password, "");
  PeerScript script;
  script.Accept().Http().Send(LoginPage()).Close();
  script.Accept().Http().Send(kUpdated).Close();
  ScriptedPeer peer(script);
  Define("sevrin", "http://127.0.0.1:" + Port(peer) + "/u.cgi?user=alice&reqc=2", kResponses);
  EXPECT_EQ(Update(), 1);
  // rfind with position 0 tests only for a prefix, so the headers after the request line are not
  // compared here.
  EXPECT_EQ(peer.Received(2).rfind("GET /u.cgi?user=alice&reqc=2 HTTP/1.0\r\n", 0), 0u);

  PeerScript again;
  again.Accept().Http().Send(LoginPage()).Close();
  again.Accept().Http().Send(kUpdated).Close();
  // A second peer is needed because the first script's two accepts are used up.
  ScriptedPeer second(again);
  Define("sevrin", "http://127.0.0.1:" + Port(second) + "/u.cgi?pass=<L0>", kResponses);
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(
      second.Received(2).rfind("GET /u.cgi?pass=" + std::string(kEmptyPasswordDigest) + " HTTP/1.0\r\n", 0),
      0u);
}

// Salt and time are present but sign is missing, so the plug-in stops after the login page and
// keeps it as the reply.
TEST_F(Sevrin, PageWithoutSignIsIncomplete) {
  const std::string page =
      HttpReply("200 OK", "<meta name=\"salt\" content=\"x\"><meta name=\"time\" content=\"1\">");
  PeerScript script;
  script.Accept().Http().Send(page).Close();
  ScriptedPeer peer(script);
  Define("sevrin", "http://127.0.0.1:" + Port(peer) + "/u.cgi?pass=<L0>", kResponses);
  EXPECT_EQ(Update(), 92);  // the plug-in's 80
  EXPECT_EQ(reply_, page);
  // Waits up to 3 s for the peer, so an empty second request proves no update connection was
  // opened.
  peer.Finish(3000);
  EXPECT_TRUE(peer.Received(2).empty());
}

TEST_F(Sevrin, UnreachableServer) {
  // FreeTcpPort gives a port nobody listens on, so the very first connection is refused and the
  // reply stays empty.
  Define("sevrin", "http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/u.cgi?pass=<L0>", kResponses);
  EXPECT_EQ(Update(), 92);
  EXPECT_EQ(reply_, "");
}

TEST_F(Sevrin, TheTimeOutOfSetupAppliesToTheUpdateRequest) {
  // One second is shorter than the 2.5 s delay before the update answer, so result 93 shows the
  // timeout also covers the second request.
  Settings.NetworkTimeout = 1;
  PeerScript script;
  script.Accept().Http().Send(LoginPage()).Close();
  script.Accept().Http().Sleep(2500).Send(kUpdated).Close();
  ScriptedPeer peer(script);
  Define("sevrin", "http://127.0.0.1:" + Port(peer) + "/u.cgi?pass=<L0>", kResponses);
  EXPECT_EQ(Update(), 93);
}

TEST_F(Sevrin, UpdateRequestRefused) {
  // The login page comes, then the server is gone.
  PeerScript script;
  // Only one accept is scripted, so the update connection is refused; the empty reply shows the
  // login page is not kept as the reply in this case.
  script.Accept().Http().Send(LoginPage()).Close();
  ScriptedPeer peer(script);
  Define("sevrin", "http://127.0.0.1:" + Port(peer) + "/u.cgi?pass=<L0>", kResponses);
  EXPECT_EQ(Update(), 92);
  EXPECT_EQ(reply_, "");
}

class Tiskel : public PluginHostTest {
 protected:
  Tiskel() { Install("tiskel"); }
};

TEST_F(Tiskel, SaltLineDigestAndAnswer) {
  PeerScript script;
  // The peer sends the salt line, reads one line, answers "0\n" and waits 200 ms before closing so
  // the answer is read before the connection ends.
  script.Accept().Send(std::string(kSalt) + "\n").Line().Send("0\n").Sleep(200).Close();
  ScriptedPeer peer(script);
  // No scheme: host and port, then the text after "/?" is the line template sent over TCP.
  Define("tiskel", "127.0.0.1:" + Port(peer) + "/?alice:<L0>:www.example.jp:0",
         "[Response]\r\n1=0\r\n21=1\r\n");
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(reply_, "0\n");
  // One LF ends the line, no CR.
  EXPECT_EQ(peer.Received(1), "alice:" + std::string(kDigest) + ":www.example.jp:0\n");
}

TEST_F(Tiskel, OfflineSendsTheServerAddress) {
  PeerScript script;
  // The leading spaces and CRLF around the salt are stripped, since the line still carries
  // kDigest; <L1> here becomes the server's address.
  script.Accept().Send(std::string("  ") + kSalt + "\r\n").Line().Send("0\n").Sleep(200).Close();
  ScriptedPeer peer(script);
  Define("tiskel", "127.0.0.1:" + Port(peer) + "/?alice:<L0>:www.example.jp:2:<L1>",
         "[Response]\r\n30=offline\r\n");
  EXPECT_EQ(Update(), 30);
  EXPECT_EQ(reply_, "offline");
  EXPECT_EQ(peer.Received(1), "alice:" + std::string(kDigest) + ":www.example.jp:2:127.0.0.1\n");
}

TEST_F(Tiskel, TimeOutOfSetupAppliesToTheGreeting) {
  // The greeting comes after the 2-second time-out: the line goes out with an empty salt and
  // the late greeting is taken for the answer.
  Settings.NetworkTimeout = 2;
  PeerScript script;
  // The greeting only arrives after 3 s, past the 2-second timeout.
  script.Accept().Sleep(3000).Send("late-salt\n").Line().Sleep(200).Close();
  ScriptedPeer peer(script);
  Define("tiskel", "127.0.0.1:" + Port(peer) + "/?alice:<L0>:h:0", "[Response]\r\n1=0\r\n");
  // The late greeting holds no "0", so entry 1 does not match and the result is 80.
  EXPECT_EQ(Update(), 80);
  EXPECT_EQ(reply_, "late-salt\n");
  EXPECT_EQ(peer.Received(1), "alice:" + std::string(kNoSaltDigest) + ":h:0\n");
}

TEST_F(Tiskel, AnOverlongLineIsNotSent) {
  PeerScript script;
  // Drain reads whatever comes and sends nothing back.
  script.Accept().Send(std::string(kSalt) + "\n").Drain().Close();
  ScriptedPeer peer(script);
  // Each placeholder becomes the 32 digits of the digest: 60 of them make 1920 characters.
  std::string line;
  // Sixty copies of <L0> expand to 60 × 32 = 1920 characters, too long for the plug-in to send.
  for (int i = 0; i < 60; ++i) line += "<L0>";
  Define("tiskel", "127.0.0.1:" + Port(peer) + "/?" + line);
  EXPECT_EQ(Update(), 92);  // the plug-in's 80
  // Waits up to 5 s so that an empty first line means nothing was sent, not that nothing had
  // arrived yet.
  peer.Finish(5000);
  EXPECT_EQ(peer.Received(1), "");
}

TEST_F(Tiskel, ASilentServer) {
  // No greeting and no answer within the time-out: the line goes out with an empty salt and
  // nothing comes back, which is no success.
  Settings.NetworkTimeout = 1;
  PeerScript script;
  // Reads the line but never answers within the 1-second timeout.
  script.Accept().Line().Sleep(3000).Close();
  ScriptedPeer peer(script);
  Define("tiskel", "127.0.0.1:" + Port(peer) + "/?alice:<L0>:h:0", "[Response]\r\n1=0\r\n");
  // The line was still sent, yet no answer came back, giving 94 and an empty reply.
  EXPECT_EQ(Update(), 94);
  EXPECT_EQ(reply_, "");
  peer.Finish(5000);
  EXPECT_EQ(peer.Received(1), "alice:" + std::string(kNoSaltDigest) + ":h:0\n");
}

TEST_F(Tiskel, RefusedConnection) {
  // No listener on the port, so the connection is refused; the result is 92 and the reply stays
  // empty.
  Define("tiskel", "127.0.0.1:" + std::to_string(FreeTcpPort()) + "/?alice:<L0>:h:0");
  EXPECT_EQ(Update(), 92);
  EXPECT_EQ(reply_, "");
}

}  // namespace
