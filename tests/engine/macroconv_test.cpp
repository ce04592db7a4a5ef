/*
 * Checks the line-by-line conversation that sends command lines and classifies the answers against
 * a response table, and also ExecuteMacro, which connects and then runs that conversation.
 * FakeChannel stands in for the connection: its send callback records the bytes or fails on a
 * chosen attempt, and its receive callback hands out queued answers, one per call. The
 * table-driven cases pass command lines and answers through RunMacroConversation with kTable as
 * the response list, then check the returned code and the bytes sent. ExecuteMacroTest builds a
 * request from a host:port text and checks the failure codes, the work buffer lock and a real
 * exchange with a scripted peer.
 */
#include "engine/macroconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "engine/sockcmd.h"
#include "engine/wincmd.h"
#include "tests/engine/support/program_dir.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

// A connection whose answers are given in advance; what is sent is recorded.
struct FakeChannel {
  // Each receive call takes one answer from the front, and once the queue is empty a call returns
  // zero bytes.
  std::deque<std::string> answers;
  std::string sent;
  int failSendAt = -1;  // the n-th send (from 0) fails with 10054
  int sends = 0;
  // The counter grows on every call, including the failing one, so failSendAt counts send
  // attempts, not successful sends.
  MacroChannel channel{[this](const char *Data, int Length) {
                         if (sends++ == failSendAt) return 10054;
                         sent.append(Data, static_cast<size_t>(Length));
                         return 0;
                       },
                       [this](char *Buf, int Room) {
                         std::string a;
                         if (!answers.empty()) {
                           a = answers.front();
                           answers.pop_front();
                         }
                         // At most Room bytes are copied and a NUL is written at Buf[n], so Buf
                         // must hold Room + 1 bytes.
                         size_t n = std::min(a.size(), static_cast<size_t>(Room));
                         std::memcpy(Buf, a.data(), n);
                         Buf[n] = '\0';
                         return static_cast<int>(n);
                       },
                       [](int) {}};
};

struct Case {
  const char *name;
  std::vector<std::string> command;
  std::vector<std::string> answers;
  // result is the code RunMacroConversation returns, and sent is every byte sent, concatenated in
  // order.
  int result;
  const char *sent;
};

class Conversation : public testing::TestWithParam<Case> {};

// Each entry maps a code to an answer text. In the cases, "three" gives 3, "bad" gives 12 and ends
// the run, and "neg" (-5) leaves the result at 0.
const std::vector<std::string> kTable = {"1=one", "2=two", "3=three", "12=bad", "-5=neg"};

TEST_P(Conversation, Result) {
  const Case &c = GetParam();
  PLAGIN_DATA def;
  InitServiceData(def);
  def.Response = kTable;
  def.Command = c.command;
  FakeChannel fake;
  fake.answers.assign(c.answers.begin(), c.answers.end());
  std::vector<char> work(kWorkBufferSize), buf(256);
  int sendError = -1;
  EXPECT_EQ(RunMacroConversation(def, work.data(), buf.data(), static_cast<int>(buf.size()), fake.channel,
                                 sendError),
            c.result);
  // sendError starts at -1, so this shows that the call sets it to 0 when no send fails.
  EXPECT_EQ(sendError, 0);
  EXPECT_EQ(fake.sent, c.sent);
}

// In OneThenThree, "1=A" sends A and the answer "one" matches, then "3=B" sends B and "three"
// gives 3, which is returned. In FailureCodeStops, "bad" gives 12 and B is never sent. An answer
// that no line accepts gives 80. The text after the first "=" is sent unchanged, so "=a=b" sends
// "a=b" with no line end added.
INSTANTIATE_TEST_SUITE_P(
    Lines, Conversation,
    testing::Values(Case{"GreetingOnly", {"="}, {"hello"}, 0, ""},
                    Case{"ExpectedNotRecognisedStops", {"*=A", "=B"}, {"zzz"}, 80, "A"},
                    Case{"OneThenThree", {"1=A", "3=B"}, {"one", "three"}, 3, "AB"},
                    Case{"ThreeThenOne", {"3=A", "*=B"}, {"three", "one"}, 3, "AB"},
                    Case{"FailureCodeStops", {"*=A", "*=B"}, {"bad", "one"}, 12, "A"},
                    Case{"NoEqualsSkipped", {"just text", "=X"}, {"one"}, 0, "X"},
                    Case{"SendWithoutLineEnd", {"=a=b"}, {""}, 0, "a=b"},
                    Case{"EmptyAnswerExpected", {"1=A"}, {""}, 80, "A"},
                    Case{"ZeroAfterSuccessKeeps", {"1=A", "2=B"}, {"one", "zzz"}, 1, "AB"},
                    Case{"NegativeCodeKeeps", {"*=A"}, {"neg"}, 0, "A"},
                    Case{"SelectionLimitsLines", {"2=A"}, {"one"}, 80, "A"}),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(Conversation, AnswersCollectBackToBack) {
  PLAGIN_DATA def;
  InitServiceData(def);
  def.Response = kTable;
  def.Command = {"=", "=A", "=", "=B"};
  FakeChannel fake;
  fake.answers = {"greeting-long", "one;", "passing", "two;"};
  // The buffer is filled with 'z' first, so the string comparison also shows that the collected
  // text ends with a NUL.
  std::vector<char> work(kWorkBufferSize), buf(64, 'z');
  int err = 0;
  RunMacroConversation(def, work.data(), buf.data(), static_cast<int>(buf.size()), fake.channel, err);
  // Answers to lines that sent nothing are overwritten by the next answer.
  EXPECT_STREQ(buf.data(), "one;two;");
}

// Three 10-byte answers go into a 16-byte buffer. The first fits whole, the second is cut to 5
// bytes so that 10 + 5 + 1 NUL = 16, and the third is dropped.
TEST(Conversation, AnswersNeverPassTheBuffer) {
  PLAGIN_DATA def;
  InitServiceData(def);
  def.Command = {"=A", "=B", "=C"};
  FakeChannel fake;
  fake.answers = {std::string(10, 'a'), std::string(10, 'b'), std::string(10, 'c')};
  std::vector<char> work(kWorkBufferSize), buf(16, 'z');
  int err = 0;
  RunMacroConversation(def, work.data(), buf.data(), static_cast<int>(buf.size()), fake.channel, err);
  EXPECT_EQ(std::string(buf.data()), std::string(10, 'a') + std::string(5, 'b'));
}

// The single line is longer than the work buffer, so the text sent is cut short instead of being
// sent whole.
TEST(Conversation, LongLineIsCutToTheWorkBuffer) {
  PLAGIN_DATA def;
  InitServiceData(def);
  def.Command = {"=" + std::string(9000, 'x')};
  FakeChannel fake;
  std::vector<char> work(kWorkBufferSize), buf(64);
  int err = 0;
  RunMacroConversation(def, work.data(), buf.data(), static_cast<int>(buf.size()), fake.channel, err);
  EXPECT_EQ(fake.sent.size(), kWorkBufferSize - 2);  // less the "=" and the NUL
}

// failSendAt = 1 makes the second send fail. Its error comes back through the out parameter, and
// the third line is never sent.
TEST(Conversation, FailedSendEnds) {
  PLAGIN_DATA def;
  InitServiceData(def);
  def.Command = {"=A", "=B", "=C"};
  FakeChannel fake;
  fake.failSendAt = 1;
  std::vector<char> work(kWorkBufferSize), buf(64);
  int err = 0;
  RunMacroConversation(def, work.data(), buf.data(), static_cast<int>(buf.size()), fake.channel, err);
  EXPECT_EQ(err, 10054);
  EXPECT_EQ(fake.sent, "A");
}

class ExecuteMacroTest : public testing::Test {
 protected:
  // ParseUrl fills the request from a host:port text, and the marker it also fills is not used.
  // Each call builds a new definition, but buf_ is shared by all calls within one test.
  int Run(const std::string &script, std::vector<std::string> command) {
    HTTP_REQUEST req;
    InitHttpRequest(req);
    std::string marker;
    ParseUrl(req, script.c_str(), marker);
    PLAGIN_DATA def;
    InitServiceData(def);
    def.Command = std::move(command);
    return ExecuteMacro(req, def, buf_.data(), static_cast<int>(buf_.size()));
  }
  TestProgramDir dir_;
  std::vector<char> buf_ = std::vector<char>(5130);
};

// Each of these fails before any exchange and returns 92: no command lines, an empty target, a
// name starting with a digit, a refused port, and ports outside 0 to 65535.
TEST_F(ExecuteMacroTest, FailuresBeforeTheConversation) {
  int refused = FreeTcpPort();
  EXPECT_EQ(Run("127.0.0.1:" + std::to_string(refused), {}), 92);  // no lines: no connection
  EXPECT_EQ(Run("", {"=x"}), 92);
  EXPECT_EQ(Run("1host.invalid:25", {"=x"}), 92);  // a digit first: taken as an address
  EXPECT_EQ(Run("127.0.0.1:" + std::to_string(refused), {"=x"}), 92);
  EXPECT_EQ(Run("127.0.0.1:70000", {"=x"}), 92);
  EXPECT_EQ(Run("127.0.0.1:-1", {"=x"}), 92);
}

// While the test holds the work buffer lock, ExecuteMacro returns 92 even though the peer accepts.
// The lock must be released afterwards so later tests can take it.
TEST_F(ExecuteMacroTest, WorkBufferBusy) {
  PeerScript script;
  script.Accept().Drain();
  ScriptedPeer peer(script);
  char *work = LockWorkBuffer();
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(Run("127.0.0.1:" + std::to_string(peer.Port()), {"=x"}), 92);
  UnlockWorkBuffer();
}

// The first line, "=", sends nothing and reads the greeting. The second sends HELLO, and its reply
// "done" is what remains in buf_.
TEST_F(ExecuteMacroTest, ConversationWithAPeer) {
  PeerScript script;
  script.Accept().Send("welcome\r\n").Until("\r\n").Send("done\r\n").Drain();
  ScriptedPeer peer(script);
  EXPECT_EQ(Run("127.0.0.1:" + std::to_string(peer.Port()), {"=", "=HELLO\r\n"}), 0);
  EXPECT_STREQ(buf_.data(), "done\r\n");
  EXPECT_EQ(peer.Received(1), "HELLO\r\n");
  // The lines sent (passwords among them) do not stay in the shared work buffer.
  char *work = LockWorkBuffer();
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(std::string(work, kWorkBufferSize).find("HELLO"), std::string::npos);
  UnlockWorkBuffer();
}

}  // namespace
