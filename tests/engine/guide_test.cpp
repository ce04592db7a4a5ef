// The guide to writing service definitions, followed as a user follows it: its two examples are
// taken from the guide file as they stand, converted with the iconv command it gives, loaded
// and run against loopback peers; its answer table, its request and its macro tag table are
// checked against what the engine does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/macro.h"
#include "engine/srvdat.h"
#include "tests/common/test_util.h"
#include "tests/engine/support/net_peers.h"
#include "tests/engine/support/program_dir.h"
#include "tests/engine/support/run_update.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

// The command the guide tells the user to convert a definition with.
constexpr char kConvert[] = "iconv -f UTF-8 -t CP932";
// The hosts of the examples, which the test points at its peers.
constexpr char kNicHost[] = "members.example.net";
constexpr char kMacroHost[] = "update.example.net:8245";

const std::string &Guide() {
  static const std::string text = ReadTestFile(VELK_GUIDE_PATH);
  return text;
}

// The fenced block right below the line "<!-- velk-example: Name -->", with its last line's LF.
std::string Example(const std::string &Name) {
  const std::string &guide = Guide();
  const std::string marker = "<!-- velk-example: " + Name + " -->\n```";
  size_t at = guide.find(marker);
  if (at == std::string::npos) return "";
  size_t body = guide.find('\n', at + marker.size());
  size_t end = guide.find("\n```", body);
  if (body == std::string::npos || end == std::string::npos) return "";
  return guide.substr(body + 1, end - body);
}

// The lines of the guide from the first one after Anchor to the next empty line.
std::vector<std::string> LinesAfter(const std::string &Anchor, size_t From = 0) {
  const std::string &guide = Guide();
  std::vector<std::string> lines;
  size_t at = guide.find(Anchor, From);
  if (at == std::string::npos) return lines;
  size_t pos = guide.find('\n', at) + 1;
  while (pos < guide.size() && guide[pos] == '\n') ++pos;
  while (pos < guide.size() && guide[pos] != '\n') {
    size_t lf = guide.find('\n', pos);
    if (lf == std::string::npos) lf = guide.size();
    lines.push_back(guide.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return lines;
}

// The cells of a table row "| a | b | c |", without their surrounding blanks.
std::vector<std::string> Cells(const std::string &Row) {
  std::vector<std::string> cells;
  size_t pos = Row.find('|');
  while (pos != std::string::npos) {
    size_t next = Row.find('|', pos + 1);
    if (next == std::string::npos) break;
    std::string cell = Row.substr(pos + 1, next - pos - 1);
    size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
    cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
    pos = next;
  }
  return cells;
}

// The text between the N-th pair of Open and Close (from 0); "" when there is none.
std::string Quoted(const std::string &Text, const std::string &Open, const std::string &Close, int N = 0) {
  size_t pos = 0;
  for (int i = 0;; ++i) {
    size_t b = Text.find(Open, pos);
    if (b == std::string::npos) return "";
    size_t e = Text.find(Close, b + Open.size());
    if (e == std::string::npos) return "";
    if (i == N) return Text.substr(b + Open.size(), e - b - Open.size());
    pos = e + Close.size();
  }
}

void Replace(std::string &Text, const std::string &From, const std::string &To) {
  size_t at = Text.find(From);
  ASSERT_NE(at, std::string::npos) << From;
  Text.replace(at, From.size(), To);
}

class GuideTest : public testing::Test {
 protected:
  // The sample event of the guide's tag table.
  GuideTest() : event_(AccountEvent(3, "alice", "p@ss word&1", "home", "example.net")) {
    Settings.CheckIPAddress = "203.0.113.7";
    Settings.NetworkTimeout = 10;
    Settings.RcvBufferSize = 5120;
  }
  ~GuideTest() override { FreeServiceData(def_); }

  // Writes the guide's example as UTF-8, converts it as the guide says into plug-in/, points it
  // at the peer and loads and expands it as the scheduler does.
  void Install(const std::string &Name, const std::string &Host, const std::string &PeerHost) {
    ASSERT_NE(Guide().find(std::string(kConvert) + " "), std::string::npos) << "the guide names the command";
    const std::string utf8 = Example(Name);
    ASSERT_FALSE(utf8.empty()) << "no example " << Name << " in " << VELK_GUIDE_PATH;
    const std::string source = dir_.Path() + "/" + Name + ".utf8.plg";
    WriteTestFile(source, utf8);
    plg_ = dir_.Path() + "/plug-in/" + Name + ".plg";
    const std::string command = std::string(kConvert) + " '" + source + "' > '" + plg_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string sjis = ReadTestFile(plg_);
    Replace(sjis, Host, PeerHost);
    WriteTestFile(plg_, sjis);

    InitServiceData(def_);
    ASSERT_TRUE(LoadServiceData(plg_, def_));
    ExpandForUpdate(def_, event_);
  }
  int Update() { return RunUpdate(event_, def_, plg_, reply_, text_); }

  TestProgramDir dir_;
  EVENT_DATA event_;
  PLAGIN_DATA def_;
  std::string plg_, reply_, text_;
};

// One row of the table below the first example: an answer, its code and the text shown.
struct NicAnswer {
  std::string answer;
  int code;
  std::string shown;  // UTF-8, as the guide writes it
};

std::vector<NicAnswer> NicAnswers() {
  std::vector<NicAnswer> answers;
  const std::string block = Example("nic-update");
  size_t after = Guide().find(block);
  if (block.empty() || after == std::string::npos) return answers;
  for (const std::string &row : LinesAfter("| answer | code | shown |", after)) {
    std::vector<std::string> cells = Cells(row);
    if (cells.size() < 3 || cells[0].empty() || cells[0][0] != '`') continue;
    answers.push_back(
        {Quoted(cells[0], "`", "`"), std::atoi(cells[1].c_str()), Quoted(cells[2], "\"", "\"")});
  }
  return answers;
}

TEST_F(GuideTest, NicUpdateExampleSendsTheGuidesRequestAndReadsEveryAnswer) {
  const std::vector<NicAnswer> answers = NicAnswers();
  ASSERT_EQ(answers.size(), 7u) << "good, nochg, badauth, notfqdn, nohost, abuse and 911";
  TrustTestCa();
  const TestCertificates &certs = Certificates();
  // The options as the editor stores them for this definition: wildcard OFF, no address texts.
  SetField(event_.Options, "&wildcard=\nOFF\n\n");
  // The request the guide shows: its request line and its Authorization line.
  const std::vector<std::string> shown = LinesAfter("and sends:");
  ASSERT_EQ(shown.size(), 2u);

  for (const NicAnswer &a : answers) {
    SCOPED_TRACE(a.answer);
    // Failures come with the status a provider gives them; the table decides all the same.
    const std::string status = a.code < 10 ? "200 OK" : "401 Unauthorized";
    ScriptedHttpPeer peer("{\"tls\":{\"cert\":" + JsonText(certs.serverCert) +
                          ",\"key\":" + JsonText(certs.serverKey) + "},\"replies\":[{\"chunks\":[" +
                          JsonText(HttpReply(status, a.answer)) + "]}]}");
    Install("nic-update", kNicHost, "127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(Update(), a.code);
    EXPECT_EQ(text_, ToSjis(a.shown));
    const std::string request = peer.Request(0);
    EXPECT_EQ(request.substr(0, request.find("\r\n")), shown[0].substr(4));
    EXPECT_NE(request.find("\r\n" + shown[1].substr(4) + "\r\n"), std::string::npos) << Redacted(request);
    FreeServiceData(def_);
  }
}

struct MacroCase {
  const char *answer;
  int code;
  const char *shown;
};

TEST_F(GuideTest, MacroExampleHoldsTheConversation) {
  const MacroCase cases[] = {
      {"+OK updated 203.0.113.7\r\n", 1, "更新しました"},
      {"+OK unchanged 203.0.113.7\r\n", 2, "登録済みのアドレスと同じです"},
      {"-ERR auth\r\n", 11, "Error: ユーザー名またはパスワードが違います"},
      {"-ERR host not found\r\n", 12, "Error: このアカウントにそのホスト名はありません"},
      {"-ERR busy\r\n", 13, "Error: サーバーが更新を拒否しました"},
      {"?\r\n", 80, "Error: Velk.レスポンスを認識出来ませんでした"},
  };
  const std::string update = "UPDATE alice p@ss word&1 home.example.net 203.0.113.7\r\n";
  for (const MacroCase &c : cases) {
    SCOPED_TRACE(c.answer);
    const bool success = c.code < 10;
    PeerScript script;
    script.Accept().Send("+OK ready\r\n").Line().Send(c.answer);
    if (success)
      script.Line().Send("+OK bye\r\n").Close();
    else
      script.Drain().Close();
    ScriptedPeer peer(script);
    Install("macro", kMacroHost, "127.0.0.1:" + std::to_string(peer.Port()));
    EXPECT_EQ(Update(), c.code);
    EXPECT_EQ(text_, c.shown);
    ASSERT_TRUE(peer.Finish());
    // A failure ends the conversation before QUIT.
    EXPECT_EQ(peer.Received(1), success ? update + "QUIT\r\n" : update);
    FreeServiceData(def_);
  }
}

TEST_F(GuideTest, TagTableHoldsForTheSampleEvent) {
  // The sample's stored options: wildcard OFF, IPAddress "&myip=<i>", an empty AutoIPAddress.
  SetField(event_.Options, "&wildcard=\nOFF\n&myip=<i>\n");
  int checked = 0;
  for (const std::string &row : LinesAfter("| tag | becomes | for the sample event |")) {
    std::vector<std::string> cells = Cells(row);
    if (cells.size() < 3 || cells[0].rfind("`<", 0) != 0 || cells[2].empty()) continue;
    SCOPED_TRACE(row);
    std::string tag = Quoted(cells[0], "`", "`"), value;
    if (cells[2] == "nothing") {
      value = "";
    } else if (cells[2].rfind("`<", 0) == 0) {  // "`<O1>`: `value`" names the tag it shows
      tag = Quoted(cells[2], "`", "`", 0);
      value = Quoted(cells[2], "`", "`", 1);
    } else {
      value = Quoted(cells[2], "`", "`");
    }
    std::string expanded;
    ExpandMacro(tag, &event_, expanded);
    EXPECT_EQ(expanded, value);
    ++checked;
  }
  EXPECT_GE(checked, 18);
}

}  // namespace
