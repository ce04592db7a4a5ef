// frennik: a registrar's block protocol over TLS with a client certificate. The server greets,
// the client logs in, sends one MODIP block with host name, domain and the lines of the update
// URL's query, and logs out; the status line of the MODIP answer is what the engine classifies.
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/fixedtext.h"
#include "platform/winsock.h"
#include "plugins/common/linetext.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/frennik/DDnsSock.h"

namespace {

// RunSession's results besides a status code.
constexpr int kCommunicationFailed = -2;
constexpr int kNoConnection = -3;
// ParseStatusLine's code for an answer that is not a status line.
constexpr int kNotStatusLine = 1000;
// Each answer is read into a buffer of its own of this size.
constexpr int kAnswerBuffer = 256;

// A single-line field: a control character could end its line or the block.
bool SafeField(std::string_view Field) { return !HasControlChar(Field); }

// The query's lines close the MODIP block: none may hold another control character or be the
// block's end mark.
bool SafeQuery(std::string_view Query) {
  for (;;) {
    const size_t lf = Query.find('\n');
    const std::string_view line = Query.substr(0, lf);
    if (HasControlChar(line) || line == ".") return false;
    if (lf == std::string_view::npos) return true;
    Query.remove_prefix(lf + 1);
  }
}

bool Send(std::string_view Block) { return TlsSend(Block.data(), static_cast<int>(Block.size())) >= 0; }

// The LOGIN block, which holds the password: composed piece by piece straight from the event's
// fields into this one buffer (no temporary text ever holds it) and wiped when it goes, however
// the session ends.
class TLoginBlock {
 public:
  TLoginBlock(std::string_view User, std::string_view Password) {
    for (std::string_view part :
         {std::string_view(kHead), User, std::string_view(kPassword), Password, std::string_view(kEnd)}) {
      std::memcpy(Text + Length, part.data(), part.size());
      Length += part.size();
    }
  }
  ~TLoginBlock() { explicit_bzero(Text, sizeof Text); }
  TLoginBlock(const TLoginBlock &) = delete;
  TLoginBlock &operator=(const TLoginBlock &) = delete;

  std::string_view View() const { return std::string_view(Text, Length); }

 private:
  static constexpr char kHead[] = "LOGIN\nUSERID: ";
  static constexpr char kPassword[] = "\nPASSWORD: ";
  static constexpr char kEnd[] = "\n.\n";
  // The block for the longest user and password the event record can hold.
  char Text[sizeof kHead + sizeof EVENT_DATA::User + sizeof kPassword + sizeof EVENT_DATA::Password +
            sizeof kEnd];
  size_t Length = 0;
};

}  // namespace

// The code of a status line ("000 text"): -1 for an empty line, 1000 when the line does not
// begin with three digits and a blank. For a status line, Dst (DstSize bytes) receives the line
// without its LF.
int ParseStatusLine(char *Dst, const char *Line, int DstSize) {
  if (!Line || !*Line) return -1;
  for (int i = 0; i < 3; ++i)
    if (Line[i] < '0' || Line[i] > '9') return kNotStatusLine;
  if (Line[3] != ' ') return kNotStatusLine;
  if (Dst && DstSize > 0) {
    const char *lf = std::strchr(Line, '\n');
    PutReply(Dst, DstSize, std::string_view(Line, lf ? static_cast<size_t>(lf - Line) : std::strlen(Line)));
  }
  return (Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0');
}

// Receives one answer into Buffer: the byte count (Status the answer's code), or -1 when
// nothing came (Status -2).
int ReceiveStatus(int &Status, char *Buffer, int Size) {
  Status = kCommunicationFailed;
  const int n = TlsReceive(Buffer, Size);
  if (n <= 0) return -1;
  Buffer[n] = 0;
  Status = ParseStatusLine(nullptr, Buffer, 0);
  return n;
}

// The whole session. The last status, -2 when the communication failed, -3 without a connection.
int RunSession(const HTTP_REQUEST &Req, const EVENT_DATA *Event, char *Reply, int32_t ReplySize,
               bool UseTls) {
  Reply[0] = 0;
  if (SockConnect(Req.Host, static_cast<uint16_t>(Req.Port), UseTls) < 0) return kNoConnection;
  std::array<char, kAnswerBuffer> greeting{}, login{}, modip{}, logout{};
  int status = kCommunicationFailed;
  auto end = [&](int Result) {
    TlsClose();
    return Result;
  };
  if (ReceiveStatus(status, greeting.data(), kAnswerBuffer) < 0) return end(kCommunicationFailed);
  if (status != 0) {
    ParseStatusLine(Reply, greeting.data(), ReplySize);
    return end(status);
  }

  bool sent;
  {
    const TLoginBlock block(FieldText(Event->User), FieldText(Event->Password));
    sent = Send(block.View());
  }
  if (!sent || ReceiveStatus(status, login.data(), kAnswerBuffer) < 0) return end(kCommunicationFailed);
  if (status != 0) {
    ParseStatusLine(Reply, login.data(), ReplySize);
    return end(status);
  }

  const std::string_view query = FieldText(Req.Query);
  const std::string modipBlock = "MODIP\nHOSTNAME: " + std::string(FieldText(Event->Host)) +
                                 "\nDOMNAME: " + std::string(FieldText(Event->Domain)) + "\n" +
                                 std::string(query) + "\n.\n";
  if (!Send(modipBlock) || ReceiveStatus(status, modip.data(), kAnswerBuffer) < 0)
    return end(kCommunicationFailed);
  ParseStatusLine(Reply, modip.data(), ReplySize);
  if (status == 0 && query.find(PllNullAddress) != std::string_view::npos)
    PutReply(Reply, ReplySize, PllNullAddress);

  // The answer to LOGOUT is read, not looked at.
  if (Send("LOGOUT\n.\n")) TlsReceive(logout.data(), kAnswerBuffer);
  return end(status);
}

// What the engine gets for the session's result.
int32_t SessionResult(int Rc, const char *Reply) {
  if (Rc == kNotStatusLine) return PllIncomplete;
  if (Rc == kCommunicationFailed) return 94;
  if (Rc == kNoConnection) return 92;
  return *Reply ? 0 : 94;
}

// Fields that would break the protocol's lines are refused before anything is sent.
bool SafeRequest(const HTTP_REQUEST &Req, const EVENT_DATA &Event) {
  return SafeField(FieldText(Event.User)) && SafeField(FieldText(Event.Password)) &&
         SafeField(FieldText(Event.Host)) && SafeField(FieldText(Event.Domain)) &&
         SafeQuery(FieldText(Req.Query));
}

// The session keeps its own 30-second waits: the stored time-out is not used.
const bool PllHonoursSetup = true;

int32_t PllUpdate(HTTP_REQUEST &Req, const EVENT_DATA *Event, char *Reply, int32_t ReplySize) {
  Reply[0] = 0;
  EVENT_DATA empty{};
  const EVENT_DATA &event = Event ? *Event : empty;
  Req.Host[sizeof Req.Host - 1] = 0;
  Req.Query[sizeof Req.Query - 1] = 0;
  if (!SafeRequest(Req, event)) return PllIncomplete;
  TPumpGuard noPump(false);
  // Whatever ends the session, nothing of it outlives the call.
  struct TCloser {
    ~TCloser() { TlsClose(); }
  } closer;
  return SessionResult(RunSession(Req, &event, Reply, ReplySize, true), Reply);
}
