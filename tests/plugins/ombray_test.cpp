// ombray through the engine against a scripted loopback peer: the whole dialogue byte for byte,
// each way it ends early, and values that would break its lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/plugin.h"
#include "tests/engine/support/scripted_peer.h"
#include "tests/plugins/support/plugin_update.h"

namespace {

const std::string kGreeting = "dyn.example.jp ddns server ready\r\n";
const char kAgent[] = "AGENT Velk_OMBRAY/1.0\n";
const char kLogin[] = "LOGIN alice digest-md5-text\n";
const char kChallenge[] = "0123456789abcdef0123456789ABCDEF";
// MD5(MD5("s3cret") challenge), lower case.
const char kResponse[] = "0ec14897d4f2ea87fcb15374cdaa7068";
const char kCommand[] = "UPDATE www.example.jp 192.0.2.8";
const std::string kResponses = "[Response]\r\n1=OK updated\r\n20=ERR\r\n21=OK agent\r\n";

class Ombray : public PluginHostTest {
 protected:
  Ombray() {
    Install("ombray", "[Settings]\r\nGreetingPrefix=DYN.Example.JP \r\n");
    Settings.NetworkTimeout = 2;
  }
  void DefineFor(const ScriptedPeer &peer, const std::string &command = kCommand) {
    Define("ombray", "127.0.0.1:" + std::to_string(peer.Port()) + "/?" + command, kResponses);
  }
};

TEST_F(Ombray, WholeDialogueByteForByte) {
  PeerScript script;
  script.Accept().Send(kGreeting).Line().Send("OK agent accepted\n").Line();
  // The challenge runs on past 32 characters: only the 32 count.
  script.Send("CHALLENGE " + std::string(kChallenge) + "XYZ\n").Line().Send("OK welcome alice\n");
  script.Line().Send("OK updated www.example.jp\n").Line().Send("OK bye\n").Close();
  ScriptedPeer peer(script);
  DefineFor(peer);
  EXPECT_EQ(Update(), 1);
  // The challenge line gave way to the answer to RESPONSE; the answer to EXIT is not kept.
  EXPECT_EQ(reply_, kGreeting + "OK agent accepted\nOK welcome alice\nOK updated www.example.jp\n");
  EXPECT_EQ(peer.Received(1),
            std::string(kAgent) + kLogin + "RESPONSE " + kResponse + "\n" + kCommand + "\nEXIT\n");
}

TEST_F(Ombray, ShortChallengeEndsAtItsLineAndEmptyPasswordCounts) {
  SetField(event_.Password, "");
  PeerScript script;
  script.Accept().Send(kGreeting).Line().Send("OK \n").Line().Send("CHALLENGE abc\r\n");
  script.Line().Send("OK \n").Line().Send("OK updated\n").Line().Close();
  ScriptedPeer peer(script);
  DefineFor(peer);
  EXPECT_EQ(Update(), 1);
  // MD5(MD5("") "abc"): neither the CR nor the LF belongs to the challenge.
  EXPECT_EQ(peer.Received(1), std::string(kAgent) + kLogin + "RESPONSE 1606f8325d4f4fd10bf8fc797134d59e\n" +
                                  kCommand + "\nEXIT\n");
}

// Each way the dialogue ends before the update: what was sent, and what is left to classify.
TEST_F(Ombray, RefusalsEndWithExit) {
  struct Case {
    const char *name;
    std::vector<std::string> answers;  // the server's answers in turn, each after one line
    std::string sent;                  // what the client sent before EXIT
    std::string reply;
    int code;
  };
  const std::string challenge = "CHALLENGE " + std::string(kChallenge) + "\n";
  const std::string response = std::string("RESPONSE ") + kResponse + "\n";
  const Case cases[] = {
      {"foreign greeting", {"other.example.net ready\n"}, "", "other.example.net ready\n", 80},
      {"agent refused", {kGreeting, "ERR agent\n"}, kAgent, kGreeting + "ERR agent\n", 20},
      {"login refused",
       {kGreeting, "OK agent\n", "ERR no such user\n"},
       std::string(kAgent) + kLogin,
       kGreeting + "OK agent\nERR no such user\n",
       20},
      {"wrong response",
       {kGreeting, "OK agent\n", challenge, "ERR bad response\n"},
       std::string(kAgent) + kLogin + response,
       kGreeting + "OK agent\nERR bad response\n",
       20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PeerScript script;
    script.Accept();
    for (size_t i = 0; i < c.answers.size(); ++i) {
      if (i) script.Line();
      script.Send(c.answers[i]);
    }
    script.Line().Send("OK bye\n").Close();
    ScriptedPeer peer(script);
    DefineFor(peer);
    EXPECT_EQ(Update(), c.code);
    EXPECT_EQ(reply_, c.reply);
    EXPECT_EQ(peer.Received(1), c.sent + "EXIT\n");
  }
}

TEST_F(Ombray, SilentServerLeavesNothingToClassify) {
  PeerScript script;
  script.Accept().Drain();
  ScriptedPeer peer(script);
  DefineFor(peer);
  // The plug-in's 0 with an empty reply: nothing was updated.
  EXPECT_EQ(Update(), 94);
  EXPECT_EQ(reply_, "");
  EXPECT_EQ(peer.Received(1), "EXIT\n");
}

TEST_F(Ombray, AnswerMissingMidDialogueKeepsWhatCame) {
  PeerScript script;
  script.Accept().Send(kGreeting).Line().Send("OK agent\n").Line().Drain();
  ScriptedPeer peer(script);
  DefineFor(peer);
  EXPECT_EQ(Update(), 21);
  EXPECT_EQ(reply_, kGreeting + "OK agent\n");
  EXPECT_EQ(peer.Received(1), std::string(kAgent) + kLogin + "EXIT\n");
}

TEST_F(Ombray, UnreachableServer) {
  Define("ombray", "127.0.0.1:" + std::to_string(FreeTcpPort()) + "/?" + kCommand, kResponses);
  EXPECT_EQ(Update(), 92);
  EXPECT_EQ(reply_, "");
}

TEST_F(Ombray, FullReplyLeavesNoRoomForTheExitAnswer) {
  // The answers fill the reply to its last byte: the EXIT answer is not read, nothing is
  // written past the buffer.
  PeerScript script;
  script.Accept().Send(kGreeting).Line().Send("OK " + std::string(200, 'a') + "\n").Line().Send("OK bye\n");
  script.Drain();
  ScriptedPeer peer(script);
  TPll pll(PluginPath("ombray"));
  pll.Setup(0, 2);
  HTTP_REQUEST req = RequestFor("127.0.0.1:" + std::to_string(peer.Port()) + "/?" + kCommand);
  const int32_t size = static_cast<int32_t>(kGreeting.size()) + 20;
  std::vector<char> buf(static_cast<size_t>(size) + 64, '#');
  EXPECT_EQ(pll.UpdateExecute(&req, &event_, buf.data(), size), 0);
  EXPECT_EQ(std::string(buf.data()), kGreeting + "OK " + std::string(16, 'a'));
  EXPECT_EQ(std::string(buf.begin() + size, buf.end()), std::string(64, '#'));
  // The cut answer still begins with "OK "; the answer to LOGIN finds no room and is missing.
  EXPECT_EQ(peer.Received(1), std::string(kAgent) + kLogin + "EXIT\n");
}

TEST_F(Ombray, LineBreaksInValuesAreRefusedBeforeConnecting) {
  const int port = FreeTcpPort();  // nothing listens: a connection would give 10061
  struct Case {
    const char *name;
    const char *user;
    const char *password;
    const char *command;
  } cases[] = {{"user", "alice\nEXIT", "s3cret", kCommand},
               {"password", "alice", "s3\rcret", kCommand},
               {"command", "alice", "s3cret", "UPDATE a\nUPDATE b"}};
  TPll pll(PluginPath("ombray"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetField(event_.User, c.user);
    SetField(event_.Password, c.password);
    HTTP_REQUEST req = RequestFor("127.0.0.1:" + std::to_string(port) + "/");
    SetField(req.Query, c.command);
    char reply[64] = "x";
    EXPECT_EQ(pll.UpdateExecute(&req, &event_, reply, sizeof reply), 80);
    EXPECT_STREQ(reply, "");
  }
}

}  // namespace
