/*
 * Checks sending a notification mail over SMTP with SendMail, comparing the bytes on the wire with
 * a fixed header and a body whose leading dots are doubled. MailTest sets the recipient and the
 * server in the global Settings and pins the clock so that the Date header is predictable, and its
 * destructor clears that override. The tests run against an SMTP sink that records the dialogue,
 * or against a scripted peer that gives exact replies. They check the return value for accepted,
 * refused, closing and unreachable servers, for a busy work buffer and for line breaks in the
 * recipient or subject. MailHeader and DotStuff are also tested on their own.
 */
#include "engine/mail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/global.h"
#include "engine/wincmd.h"
#include "platform/clock.h"
#include "tests/engine/support/net_peers.h"
#include "tests/engine/support/program_dir.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

class MailTest : public testing::Test {
 protected:
  MailTest() {
    Settings.SendTo = "admin@example.jp";
    Settings.SMTPServer = "127.0.0.1";
    // Sunday, 5 January 2003, 9:07:03 local time.
    SetClockForTesting([] { return EncodeDate(2003, 1, 5) + EncodeTime(9, 7, 3); });
  }
  // Clearing the clock override set in the constructor keeps the fixed time from reaching later
  // tests.
  ~MailTest() override { SetClockForTesting({}); }
  TestProgramDir dir_;
};

const std::string kHeader =
    "X-Mailer:  Velk DynamicDNS Client Mailer\r\n"
    "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n"
    "To: \"Velk Admin\" <admin@example.jp>\r\n"
    "From: \"Velk\" <admin@example.jp>\r\n"
    "Subject: +++ Velk \x1B$B99?7\x1B(B +++\r\n"  // "更新" in ISO-2022-JP
    "Date: Sun, 05 Jan 2003 09:07:03 +0900\r\n"
    "\r\n";
// "本文", a lone dot and a line that begins with a dot, as they go over the wire.
const std::string kBody = "\x1B$BK\\J8\x1B(B\r\n..\r\n..x\r\nend\r\n";

TEST_F(MailTest, AiosmtpdReceivesTheMailInIso2022Jp) {
  SmtpSink sink;
  Settings.SMTPPort = sink.Port();
  // The body holds a lone "." line and a ".x" line, which must reach the wire as ".." and "..x".
  int n = SendMail("+++ Velk 更新 +++", "本文\r\n.\r\n.x\r\nend\r\n");
  // Header and body as converted, before the dots were doubled for the wire.
  EXPECT_EQ(n, static_cast<int>(kHeader.size() + kBody.size() - 2));
  // This shows exactly one HELO, MAIL, RCPT and DATA step in the sink's record of the session.
  EXPECT_EQ(sink.Dialogue(), "HELO 127.0.0.1\nMAIL admin@example.jp\nRCPT admin@example.jp\nDATA 1\n");
  EXPECT_EQ(sink.Message(1), kHeader + "\x1B$BK\\J8\x1B(B\r\n.\r\n.x\r\nend\r\n\r\n");
}

// The replies are scripted in order, and Received(1) holds every byte from the client: the
// commands, header, stuffed body, end-of-data line and QUIT.
TEST_F(MailTest, TheWholeDialogueOnTheWire) {
  PeerScript script;
  script.Accept().Send("220 ready\r\n").Line().Send("250 hi\r\n").Line().Send("250 ok\r\n").Line();
  script.Send("250 ok\r\n").Line().Send("354 go\r\n").Until("\r\n.\r\n").Send("250 queued\r\n");
  script.Line().Send("221 bye\r\n").Close();
  ScriptedPeer peer(script);
  Settings.SMTPPort = peer.Port();
  EXPECT_GT(SendMail("+++ Velk 更新 +++", "本文\r\n.\r\n.x\r\nend\r\n"), 0);
  EXPECT_EQ(peer.Received(1),
            "HELO 127.0.0.1\r\nMAIL FROM: <admin@example.jp>\r\nRCPT TO: <admin@example.jp>\r\nDATA\r\n" +
                kHeader + kBody + "\r\n.\r\nQUIT\r\n");
}

struct Case {
  const char *name;
  const char *greeting;
  const char *quitReply;
  int expectSent;  // 1: result above 0
};

class MailReplies : public MailTest, public testing::WithParamInterface<Case> {};

// Only the greeting and the reply to QUIT vary between cases; the four replies in between are
// always positive.
TEST_P(MailReplies, Result) {
  const Case &c = GetParam();
  PeerScript script;
  script.Accept().Send(c.greeting);
  for (const char *r : {"250 a\r\n", "250 b\r\n", "250 c\r\n", "354 d\r\n"}) script.Line().Send(r);
  script.Until("\r\n.\r\n").Send("250 e\r\n").Line().Send(c.quitReply).Close();
  ScriptedPeer peer(script);
  Settings.SMTPPort = peer.Port();
  int n = SendMail("s", "b");
  EXPECT_EQ(n > 0, c.expectSent == 1) << n;
}

// A greeting counts as accepted when "220" appears anywhere in it, even after another code. A QUIT
// reply without 221 makes the result 0, even though the mail was already taken with 250.
INSTANTIATE_TEST_SUITE_P(Servers, MailReplies,
                         testing::Values(Case{"Accepted", "220 x\r\n", "221 bye\r\n", 1},
                                         Case{"GreetingHolds220Anywhere", "599 see 220\r\n", "221 bye\r\n",
                                              1},
                                         Case{"QuitWithout221", "220 x\r\n", "250 hm\r\n", 0}),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// After a 554 greeting, no command at all is sent to the server.
TEST_F(MailTest, RefusedGreetingSendsNothingMore) {
  PeerScript script;
  script.Accept().Send("554 go away\r\n").Drain();
  ScriptedPeer peer(script);
  Settings.SMTPPort = peer.Port();
  EXPECT_EQ(SendMail("s", "b"), 0);
  EXPECT_EQ(peer.Received(1), "");
}

// A server that closes after the first command makes SendMail return 0 instead of a byte count.
TEST_F(MailTest, ServerThatClosesGivesZero) {
  PeerScript script;
  script.Accept().Send("220 x\r\n").Line().Close();
  ScriptedPeer peer(script);
  Settings.SMTPPort = peer.Port();
  EXPECT_EQ(SendMail("s", "b"), 0);
}

// Both a free port with no listener and a server address with an octet above 255 give 0.
TEST_F(MailTest, NoServerGivesZero) {
  Settings.SMTPPort = FreeTcpPort();
  EXPECT_EQ(SendMail("s", "b"), 0);
  Settings.SMTPServer = "999.1.1.1";
  EXPECT_EQ(SendMail("s", "b"), 0);
}

// A recipient holding CR LF is refused before any command reaches the sink. In the subject, the
// line break is removed, so the Bcc text stays inside the Subject line.
TEST_F(MailTest, LineBreaksCannotInjectHeadersOrCommands) {
  SmtpSink sink;
  Settings.SMTPPort = sink.Port();
  Settings.SendTo = "admin@example.jp>\r\nRCPT TO: <other@example.jp";
  EXPECT_EQ(SendMail("s", "b"), 0);
  EXPECT_EQ(sink.Dialogue(), "");
  Settings.SendTo = "admin@example.jp";
  EXPECT_GT(SendMail("hello\r\nBcc: other@example.jp", "b"), 0);
  std::string m = sink.Message(1);
  EXPECT_NE(m.find("\r\nSubject: helloBcc: other@example.jp\r\n"), std::string::npos);
  EXPECT_EQ(m.find("\r\nBcc:"), std::string::npos);
}

// Two hundred lines of about 70 bytes each exceed kWorkBufferSize, which shows that the mail is
// not limited to the work buffer.
TEST_F(MailTest, LongMailIsSentWhole) {
  SmtpSink sink;
  Settings.SMTPPort = sink.Port();
  std::string body;
  for (int i = 0; i < 200; ++i) body += "line " + std::to_string(i) + " " + std::string(60, 'x') + "\r\n";
  EXPECT_GT(SendMail("long", body), 0);
  std::string m = sink.Message(1);
  EXPECT_NE(m.find("line 199 "), std::string::npos);
  EXPECT_GT(m.size(), kWorkBufferSize);
}

// With the work buffer locked, SendMail gives 0. Unlocking afterwards lets other tests take the
// buffer.
TEST_F(MailTest, BusyWorkBuffer) {
  SmtpSink sink;
  Settings.SMTPPort = sink.Port();
  char *work = LockWorkBuffer();
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(SendMail("s", "b"), 0);
  UnlockWorkBuffer();
}

// MailHeader takes the time as an argument, so this test needs no clock override, and the time
// appears unchanged with +0900 appended.
TEST(MailHeader, DateIsAlwaysWrittenInPlus0900) {
  std::string h = MailHeader("s", "a@b", EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59));
  EXPECT_NE(h.find("\r\nDate: Tue, 31 Dec 2024 23:59:59 +0900\r\n"), std::string::npos);
}

// Every line that starts with "." gets one more dot, including a line made only of dots, while a
// dot anywhere else is left alone.
TEST(DotStuff, DoublesLeadingDots) {
  EXPECT_EQ(DotStuff(".a\r\n.\r\nb.\r\n..\r\n"), "..a\r\n..\r\nb.\r\n...\r\n");
  EXPECT_EQ(DotStuff(""), "");
}

}  // namespace
