#include "engine/reply.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "engine/misc.h"
#include "engine/settings.h"
#include "platform/file.h"

namespace {

constexpr int kMaxSpecEntries = 40;
constexpr size_t kMessageSize = 81;  // a message text has at most 80 characters

// A decimal number with an optional sign and nothing else around it.
bool ParseDecimal(std::string_view s, int &value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 0x7FFFFFFFLL) return false;
  }
  value = static_cast<int>(negative ? -v : v);
  return true;
}

// An entry of a selection: blanks before the digits are allowed, anything else makes it 0.
int SpecEntry(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  int v = 0;
  return ParseDecimal(s, v) ? v : 0;
}

// One table line against the reply. True when it matches; Code receives its code.
// A line without "=", with nothing behind it, or whose code is not a number never matches.
bool LineMatches(const std::string &Line, const char *Reply, int &Code) {
  size_t eq = Line.find('=');
  if (eq == std::string::npos || eq + 1 >= Line.size()) return false;
  std::string_view text(Line.data() + eq + 1, Line.size() - eq - 1);
  if (std::string_view(Reply).find(text) == std::string_view::npos) return false;
  return ParseDecimal(std::string_view(Line.data(), eq), Code);
}

struct KeyWord {
  const char *Word;
  int Code;
};
// Searched in this order; the last one found wins.
constexpr KeyWord kKeyWords[] = {
    {"successful", 1},      {"specified", 106}, {"illegal", 104},  {"not valid", 105},
    {"error occured", 103}, {"failed", 107},    {"too many", 500},
};

struct BuiltInText {
  int Code;
  const char *Text;
};
constexpr BuiltInText kBuiltInTexts[] = {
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
};
constexpr const char *kDefaultText = "Error: Velk.レスポンスを認識出来ませんでした";

}  // namespace

int MatchResponse(const char *Reply, const PLAGIN_DATA &Def, const char *Spec) {
  if (!Reply || !*Reply || !Spec || !*Spec) return 0;
  std::vector<int> entries;
  std::string_view rest(Spec);
  while (static_cast<int>(entries.size()) < kMaxSpecEntries) {
    size_t comma = rest.find(',');
    // The last entry keeps the rest of the text, as a split into 40 items does.
    if (comma == std::string_view::npos || static_cast<int>(entries.size()) == kMaxSpecEntries - 1) {
      entries.push_back(SpecEntry(rest));
      break;
    }
    entries.push_back(SpecEntry(rest.substr(0, comma)));
    rest.remove_prefix(comma + 1);
  }
  const auto &table = Def.Response;
  int code = 0;
  if (entries.front() == 0) {
    for (const auto &line : table)
      if (LineMatches(line, Reply, code)) return code;
    return 0;
  }
  for (int n : entries) {
    if (n < 1 || n > static_cast<int>(table.size())) continue;
    if (LineMatches(table[n - 1], Reply, code)) return code;
  }
  return 0;
}

int AnalyzeResponse(const char *Reply, const PLAGIN_DATA &Def) {
  if (!Reply || !*Reply) return 0;
  int code = MatchResponse(Reply, Def, "*");
  if (code != 0) return code;
  code = GetHttpStatus(Reply);
  if (code >= 200 && code <= 299) code = 0;
  if (code != 0) return code;
  std::string lowered(Reply);
  for (char &c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const KeyWord &k : kKeyWords)
    if (lowered.find(k.Word) != std::string::npos) code = k.Code;
  return code != 0 ? code : 80;
}

void GetResultMessage(int Code, const std::string &PlgPath, std::string &Text) {
  Text.clear();
  if (!PlgPath.empty() && Code >= 1 && Code <= 79) {
    std::string entry;
    try {
      ReadIniString("Messages", std::to_string(Code), "", PlgPath, kMessageSize, entry);
    } catch (const EFileError &) {
      entry.clear();  // an unreadable definition has no message; the built-in text stands in
    }
    Text = Code >= 10 ? "Error: " + entry : entry;
  }
  Text = EucToSjis(Text);
  if (!Text.empty()) return;
  for (const BuiltInText &b : kBuiltInTexts) {
    if (b.Code == Code) {
      Text = b.Text;
      return;
    }
  }
  Text = kDefaultText;
}
