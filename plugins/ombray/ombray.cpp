// ombray: a line protocol over plain TCP with an MD5 challenge. The client names itself, logs
// in, answers the challenge with a digest of the password, sends the update command of the
// service definition and says goodbye. The server's answers up to the update are left back to
// back in Reply for the engine to classify.
#include <cstring>
#include <string>
#include <string_view>

#include "engine/fixedtext.h"
#include "platform/winsock.h"
#include "plugins/common/linetext.h"
#include "plugins/common/md5.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/pllsettings.h"

namespace {

constexpr char kAgentLine[] = "AGENT Velk_OMBRAY/1.0\n";
constexpr char kChallenge[] = "CHALLENGE ";
constexpr char kOk[] = "OK ";
constexpr size_t kChallengeSize = 32;
constexpr int kPauseMs = 100;

// The dialogue's view of Reply: answers are received behind the text already there.
class TAnswers {
 public:
  TAnswers(int Socket, char *Buf, int32_t BufSize) : Sock(Socket), Reply(Buf), Size(BufSize) {}

  size_t Length() const { return std::strlen(Reply); }

  // Sends Line (a failed send shows in the receive after it), waits and receives the answer at
  // offset At; the text after At is replaced.
  std::string_view Exchange(std::string_view Line, size_t At) {
    if (!Line.empty()) WsSend(Sock, Line.data(), static_cast<int>(Line.size()));
    std::memset(Reply + At, 0, static_cast<size_t>(Size) - At);
    PauseMs(kPauseMs);
    ReceiveData(Sock, nullptr, Reply + At, static_cast<int>(Size - 1 - static_cast<int32_t>(At)),
                TReceiveForm::Line);
    return std::string_view(Reply + At);
  }

  // Sends EXIT and reads its answer behind the NUL that ends the kept text, so that it is not
  // part of it; when the kept text fills Reply there is no room and the answer is not read.
  void Goodbye() {
    static constexpr char kExit[] = "EXIT\n";
    WsSend(Sock, kExit, sizeof kExit - 1);
    const size_t behind = Length() + 1;
    if (behind >= static_cast<size_t>(Size) - 1) return;
    PauseMs(kPauseMs);
    ReceiveData(Sock, nullptr, Reply + behind, static_cast<int>(Size - 1 - static_cast<int32_t>(behind)),
                TReceiveForm::Line);
  }

 private:
  int Sock;
  char *Reply;
  int32_t Size;
};

// The challenge: at most 32 characters after "CHALLENGE ", up to the line's end.
std::string ChallengeOf(std::string_view Answer) {
  std::string_view c = Answer.substr(sizeof kChallenge - 1, kChallengeSize);
  return std::string(c.substr(0, c.find_first_of("\r\n")));
}

// The dialogue up to the update command; false as soon as an answer does not begin as expected.
bool Dialogue(TAnswers &Answers, std::string_view User, std::string_view Password, std::string_view Command) {
  const std::string prefix = PluginSetting("GreetingPrefix", "");
  // Without a prefix to compare, a greeting must at least have come.
  std::string_view greeting = Answers.Exchange("", 0);
  if (greeting.empty() || !BeginsNoCase(greeting, prefix)) return false;
  if (!BeginsNoCase(Answers.Exchange(kAgentLine, Answers.Length()), kOk)) return false;

  const size_t challengeAt = Answers.Length();
  std::string_view answer =
      Answers.Exchange("LOGIN " + std::string(User) + " digest-md5-text\n", challengeAt);
  if (!BeginsNoCase(answer, kChallenge)) return false;
  const std::string response = MD5Hex(MD5Hex(Password, true) + ChallengeOf(answer), true);
  // The answer to RESPONSE takes the place of the challenge.
  if (!BeginsNoCase(Answers.Exchange("RESPONSE " + response + "\n", challengeAt), kOk)) return false;

  Answers.Exchange(std::string(Command) + "\n", Answers.Length());
  return true;
}

}  // namespace

const bool PllHonoursSetup = true;

int32_t PllUpdate(HTTP_REQUEST &Req, const EVENT_DATA *Event, char *Reply, int32_t ReplySize) {
  std::memset(Reply, 0, static_cast<size_t>(ReplySize));
  TPumpGuard noPump(false);
  Req.Host[sizeof Req.Host - 1] = 0;
  Req.Query[sizeof Req.Query - 1] = 0;
  const std::string_view user = Event ? FieldText(Event->User) : std::string_view();
  const std::string_view password = Event ? FieldText(Event->Password) : std::string_view();
  const std::string_view command = FieldText(Req.Query);
  // Every value goes out as (part of) one line: a line break in one would add lines of its own.
  if (HasLineBreak(user) || HasLineBreak(password) || HasLineBreak(command)) return PllIncomplete;

  int sock = INVALID_SOCKET;
  int32_t result = ConnectTo(Req.Host, Req.Port, PluginTimeoutMs(), sock);
  if (result != 0) return result;
  TAnswers answers(sock, Reply, ReplySize);
  Dialogue(answers, user, password, command);
  answers.Goodbye();
  Disconnect(sock);
  return 0;
}
