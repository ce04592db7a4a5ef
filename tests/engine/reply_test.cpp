/*
 * Checks three reply helpers against tables of cases. AnalyzeResponse turns a raw reply into a
 * result code, MatchResponse picks a code from a definition's "code=text" response lines by a
 * selection spec, and GetResultMessage turns a code into the text shown to the user. Each suite
 * builds its definition through Table or writes a definition file into a temporary folder, so no
 * case shares state with another. The cases fix the order of checks: response table first, then
 * key words, then the HTTP status.
 */
#include "engine/reply.h"

#include <gtest/gtest.h>

#include "tests/common/test_util.h"

namespace {

// Gives every case a definition in the default state InitServiceData sets, with only the response
// lines replaced; the vector is taken by value and moved in.
PLAGIN_DATA Table(std::vector<std::string> lines) {
  PLAGIN_DATA def;
  InitServiceData(def);
  def.Response = std::move(lines);
  return def;
}

// A 200 header block put in front of each key-word body, so the status line never decides those
// cases.
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

struct AnalyzeCase {
  const char *name;
  std::string reply;
  std::vector<std::string> table;
  int code;
};

class AnalyzeResponseTest : public testing::TestWithParam<AnalyzeCase> {};

TEST_P(AnalyzeResponseTest, Classifies) {
  const AnalyzeCase &c = GetParam();
  PLAGIN_DATA def = Table(c.table);
  // The reply is passed as a C string; an empty string is still a reply and is expected to give 0.
  EXPECT_EQ(AnalyzeResponse(c.reply.c_str(), def), c.code);
}

// Traced order: a matching table line wins over the key words and the status (TableBeforeStatus
// gives 12 rather than 404). A line with code 0 is passed over, so "successful" still gives 1.
// Table text is compared with case and may match the headers. Among key words "failed" beats
// "successful". A status outside 2xx is returned as the code, and a 2xx or non-HTTP reply with no
// key word gives 80.
INSTANTIATE_TEST_SUITE_P(
    Replies, AnalyzeResponseTest,
    testing::Values(AnalyzeCase{"EmptyReply", "", {}, 0},
                    AnalyzeCase{"KeyWordSuccessful", kOk + "update successful", {}, 1},
                    AnalyzeCase{"FailedWinsOverSuccessful", kOk + "successful, then failed", {}, 107},
                    AnalyzeCase{"TooManyAnyCase", kOk + "successful. Too Many requests", {}, 500},
                    AnalyzeCase{"LastKeyWordInListWins", kOk + "too many; not valid; illegal", {}, 500},
                    AnalyzeCase{"ErrorOccured", kOk + "An Error Occured", {}, 103},
                    AnalyzeCase{"Specified", kOk + "nothing specified", {}, 106},
                    AnalyzeCase{"IllegalAndNotValid", kOk + "illegal and not valid", {}, 105},
                    AnalyzeCase{"Status404", "HTTP/1.0 404 Not Found\r\n\r\nsuccessful", {}, 404},
                    AnalyzeCase{"Status302", "HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n", {}, 302},
                    AnalyzeCase{"Status100", "HTTP/1.1 100 Continue\r\n\r\n", {}, 100},
                    AnalyzeCase{"Status299IsSuccess", "HTTP/1.0 299 Odd\r\n\r\nnothing", {}, 80},
                    AnalyzeCase{"NothingRecognised", kOk + "hello", {}, 80},
                    AnalyzeCase{"NotHttpNoKeyWord", "+OK hello", {}, 80},
                    AnalyzeCase{"TableBeforeKeyWords", kOk + "good: successful", {"11=good"}, 11},
                    AnalyzeCase{"TableBeforeStatus", "HTTP/1.0 404 Not Found\r\n\r\ngone", {"12=gone"}, 12},
                    AnalyzeCase{"TableSeesHeaders", kOk + "x", {"2=text/html"}, 2},
                    AnalyzeCase{"TableCodeZeroFallsThrough", kOk + "successful", {"0=success"}, 1},
                    AnalyzeCase{"TableComparesWithCase", kOk + "GOOD", {"11=good"}, 80}),
    [](const testing::TestParamInfo<AnalyzeCase> &i) { return std::string(i.param.name); });

struct MatchCase {
  const char *name;
  const char *reply;
  const char *spec;
  int code;
};

class MatchResponseTest : public testing::TestWithParam<MatchCase> {};

// Lines 1..4; lines 1 and 3 both match "abc".
const std::vector<std::string> kTable = {"1=abc", "2=zzz", "3=abc", "4=a=b"};

// The code of the first selected line whose text occurs in the reply is returned, 0 when none
// does.
TEST_P(MatchResponseTest, Selects) {
  const MatchCase &c = GetParam();
  PLAGIN_DATA def = Table(kTable);
  EXPECT_EQ(MatchResponse(c.reply, def, c.spec), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, MatchResponseTest,
    testing::Values(MatchCase{"AllLinesInFileOrder", "abc", "*", 1},
                    MatchCase{"ThreeBeforeOne", "abc", "3,1", 3}, MatchCase{"OneOnly", "abc", "1", 1},
                    MatchCase{"FirstEntryZeroMeansAll", "abc", "0,2", 1},
                    MatchCase{"NoNumberCountsAsZero", "abc", "x,2", 1},
                    MatchCase{"BeyondTable", "abc", "9", 0}, MatchCase{"BelowOneSkipped", "abc", "2,-1,3", 3},
                    MatchCase{"SubstringWithEquals", "xa=by", "4", 4}, MatchCase{"EmptySpec", "abc", "", 0},
                    MatchCase{"EmptyReply", "", "*", 0}, MatchCase{"NoMatch", "qqq", "*", 0}),
    [](const testing::TestParamInfo<MatchCase> &i) { return std::string(i.param.name); });

TEST(MatchResponse, LinesThatNeverMatch) {
  // No "=", nothing behind it, or a code that is no number.
  PLAGIN_DATA def = Table({"abc", "5=", "x7=abc", "6=abc"});
  EXPECT_EQ(MatchResponse("abc", def, "*"), 6);
  EXPECT_EQ(MatchResponse("abc", def, "1,2,3"), 0);
  // A null reply or a null spec gives 0.
  EXPECT_EQ(MatchResponse(nullptr, def, "*"), 0);
  EXPECT_EQ(MatchResponse("abc", def, nullptr), 0);
}

TEST(MatchResponse, LongLinesAndSelections) {
  std::string longText(2000, 'q');
  PLAGIN_DATA def = Table({"1=zz", "7=" + longText});
  // A 2000-character table text is matched inside a longer reply, so a long line is compared
  // whole.
  EXPECT_EQ(MatchResponse(("x" + longText + "y").c_str(), def, "*"), 7);
  std::string spec;
  // 300 entries of "1," and a final "2": more entries than the 40 that are read.
  for (int i = 0; i < 300; ++i) spec += "1,";
  spec += "2";
  // Only 40 entries are read; the 40th keeps the rest and is no number.
  EXPECT_EQ(MatchResponse(longText.c_str(), def, spec.c_str()), 0);
  std::string spec2 = "2," + spec;
  EXPECT_EQ(MatchResponse(longText.c_str(), def, spec2.c_str()), 7);
}

// Writes svc.plg, a definition with a [Velk] section and a [Messages] section in CRLF lines, into
// a fresh temporary folder for each test.
class ResultMessageTest : public testing::Test {
 protected:
  void SetUp() override {
    // Entry 16 is written in EUC-JP, as definitions may be.
    std::string euc = "\xA4\xCF\xA4\xA4";  // "はい" in EUC-JP
    WriteTestFile(plg_, std::string("[Velk]\r\nVersion=3.0\r\n[Messages]\r\n5=") + "更新しました" +
                            "\r\n15=" + "ユーザーが違います" + "\r\n16=" + euc +
                            "\r\n0=zero\r\n80=eighty\r\n");
  }
  std::string Message(int code, const std::string &path) {
    std::string text;
    GetResultMessage(code, path, text);
    return text;
  }
  TempDir dir_;
  // dir_ is declared first, so it is constructed before this initialiser asks it for a path.
  std::string plg_ = dir_.file("svc.plg");
};

TEST_F(ResultMessageTest, DefinitionEntries) {
  // In the range 1..79 the file's entry is used: 5 comes back without the "Error: " prefix, 15 and
  // 16 with it, and 16 converted from EUC-JP.
  EXPECT_EQ(Message(5, plg_), "更新しました");
  EXPECT_EQ(Message(15, plg_), "Error: ユーザーが違います");
  EXPECT_EQ(Message(16, plg_), "Error: はい");
  // Code 6 has no entry in the file and gives the generic unrecognised-reply text, while code 17,
  // also absent, gives only the prefix.
  EXPECT_EQ(Message(6, plg_), "Error: Velk.レスポンスを認識出来ませんでした");
  EXPECT_EQ(Message(17, plg_), "Error: ");
  // An empty path gives the generic text for 15; a path to no file gives only the prefix.
  EXPECT_EQ(Message(15, ""), "Error: Velk.レスポンスを認識出来ませんでした");
  EXPECT_EQ(Message(15, dir_.file("missing.plg")), "Error: ");
  // Codes outside 1..79 never read the file.
  EXPECT_EQ(Message(0, plg_), "コマンドが実行されました");
  EXPECT_EQ(Message(80, plg_), "Error: Velk.レスポンスを認識出来ませんでした");
}

struct TextCase {
  int code;
  const char *text;
};

// Every code is looked up with an empty definition path, so only built-in texts appear; the codes
// listed last, from -1 to 1000, have no text of their own and share the generic unrecognised-reply
// text.
TEST(ResultMessage, BuiltInTexts) {
  const TextCase cases[] = {
      {0, "コマンドが実行されました"},
      {81, "Error: Velk.サーバー名が対応していません"},
      {82, "Error: Velk.プラグインが読み込めません"},
      {83, "Error: Velk.アプリケーションを実行出来ませんでした"},
      {84, "Error: Velk.プラグインライブラリが読み込めません"},
      {91, "Error: TimeOut."},
      {92, "Error: サーバーに接続できませんでした"},
      {93, "Error: TimeOut. サーバーから応答がありません"},
      {94, "Error: サーバーからの応答を受信できませんでした"},
      {100, "コマンドは正常に実行されました"},
      {101, "Error!"},
      {102, "Error: タイムアウトしたのでプロセスを強制終了しました"},
      {103, "Error: 予期せぬエラーが発生しました"},
      {104, "Error: 違反があります"},
      {105, "Error: 不正があります"},
      {106, "Error: 指定がありません"},
      {107, "Error: 失敗しました"},
      {108, "Error: サーバーから応答がありません"},
      {200, "ダイヤルアップ処理を実行しました"},
      {201, "ダイヤルアップ切断処理を実行しました"},
      {401, "Error: サーバーにログイン出来ませんでした"},
      {402, "Error: ページが見つかりません"},
      {404, "Error: 指定のリクエストが見つかりません"},
      {407, "Error: プロキシ認証が必要です"},
      {500, "Error: サーバーでエラーが発生しました"},
      {-1, "Error: Velk.レスポンスを認識出来ませんでした"},
      {1, "Error: Velk.レスポンスを認識出来ませんでした"},
      {80, "Error: Velk.レスポンスを認識出来ませんでした"},
      {250, "Error: Velk.レスポンスを認識出来ませんでした"},
      {303, "Error: Velk.レスポンスを認識出来ませんでした"},
      {1000, "Error: Velk.レスポンスを認識出来ませんでした"},
  };
  // Each case streams its code into the failure message so a mismatch names its row.
  for (const TextCase &c : cases) {
    std::string text;
    GetResultMessage(c.code, "", text);
    EXPECT_EQ(text, c.text) << "code " << c.code;
  }
}

}  // namespace
