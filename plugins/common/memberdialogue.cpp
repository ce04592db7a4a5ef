/*
 * Reads a member-page plug-in's parameters from the query, wraps its dialogue in RunMemberUpdate,
 * and implements the form dialogue over either request record. A dialogue Opens a URL into the
 * record and Sends a request whose answer lands in the caller's Reply. It may then
 * FollowRedirects, and it reads fields or text from that Reply. Result and Sent tell the caller
 * how the last step ended, and Session is passed to every FormRequest of one dialogue.
 */
#include "plugins/common/memberdialogue.h"

#include <cstring>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "plugins/common/pll.h"

namespace {

// A whole decimal number, or Default.
int NumberOr(const char *Text, int Default) {
  const char *p = Text;
  bool negative = false;
  // "-12" gives -12. "", "+", "1x" and anything above 0x7FFFFFFF give Default.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!*p) return Default;
  long value = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return Default;
    value = value * 10 + (*p - '0');
    // The check follows every digit, so value never grows far past the int range.
    if (value > 0x7FFFFFFF) return Default;
  }
  return static_cast<int>(negative ? -value : value);
}

// The overload is chosen by record type; only HTTP_REQUEST parses with FormUrlRules.
void ParseInto(HTTP_REQUEST &Req, const char *Url, std::string &Marker) {
  ParseUrl(Req, Url, Marker, FormUrlRules);
}
void ParseInto(WideHttpRequest &Req, const char *Url, std::string &Marker) { ParseUrl(Req, Url, Marker); }

}  // namespace

bool ReadMemberParams(const HTTP_REQUEST &Req, TMemberParams &P) {
  std::string query(FieldText(Req.Query));
  char *items[40] = {};
  int count = 0;
  // At most 39 items are taken; the values are copied into P's strings while query still lives.
  SplitString(count, items, 39, query.data(), ';');
  if (count < 7) return false;
  P.User = items[0];
  P.Password = items[1];
  P.Label = items[2];
  P.Domain = items[3];
  P.IP = items[4];
  P.Mode = NumberOr(items[5], 1);
  P.ForwardUrl = items[6];
  if (P.Label == P.Domain) P.Label.clear();
  return true;
}

int32_t RunMemberUpdate(const HTTP_REQUEST &Request, char *Reply, int32_t ReplySize, bool ZeroBecomesFailure,
                        const std::function<int32_t(const TMemberParams &)> &Run) {
  // Without a host nothing is parsed or run.
  if (!Request.Host[0]) return PllIncomplete;
  int32_t result;
  try {
    TMemberParams params;
    if (!ReadMemberParams(Request, params)) return PllIncomplete;
    result = Run(params);
  } catch (...) {
    result = -1;
  }
  // Run left no answer, so the page error text stands in. With ZeroBecomesFailure, a 0 result is
  // then not reported as success.
  if (!Reply[0]) {
    PutReply(Reply, ReplySize, PllPageError);
    if (ZeroBecomesFailure && result == 0) result = -1;
  }
  return result;
}

template <typename R>
TMemberDialogue<R>::TMemberDialogue(R &Request, const char *Agent_, const TFormClient &Client_,
                                    bool DropControls_, char *Reply_, int32_t ReplySize_)
    : Req(Request),
      Reply(Reply_),
      ReplySize(ReplySize_),
      Agent(Agent_),
      Client(Client_),
      DropControls(DropControls_) {}

template <typename R>
void TMemberDialogue<R>::Open(const std::string &Url) {
  std::string marker;
  ParseInto(Req, Url.c_str(), marker);
  SetField(Req.UserAgent, Agent);
}

template <typename R>
bool TMemberDialogue<R>::Send(const char *Path, const std::string &Body, bool Post) {
  if (Path) SetField(Req.Path, Path);
  // A body that does not fit, including one of exactly the field's size, is refused through Stop
  // instead of being cut.
  if (Body.size() >= sizeof Req.Query) return Stop();
  SetField(Req.Query, Body);
  Req.IsPost = Post ? 1 : 0;
  // Clearing Reply first keeps a failed request from leaving the previous page behind.
  Reply[0] = '\0';
  Result = FormRequest(Session, Req, "", Reply, ReplySize - 1, Client);
  Sent = true;
  return Result == 0;
}

template <typename R>
bool TMemberDialogue<R>::FollowRedirects() {
  for (int n = 0; n < kMaxMemberRedirects; ++n) {
    // location points into this copy, and Open copies it into the record before Send overwrites
    // Reply.
    std::string answer(Reply);
    const char *location = GetLocationHeader(answer.data());
    if (!location) return true;
    Open(location);
    // The redirect is fetched as a GET with the query parsed from its Location URL.
    if (!Send(nullptr, std::string(FieldText(Req.Query)), false)) return false;
  }
  return true;
}

template <typename R>
std::string TMemberDialogue<R>::Field(const char *Name) const {
  return InputValueByName("input", Name, Reply, kLongValueBuffer, DropControls);
}

template <typename R>
bool TMemberDialogue<R>::Shows(std::string_view Text) const {
  return std::strstr(Reply, std::string(Text).c_str()) != nullptr;
}

template <typename R>
void TMemberDialogue<R>::Say(const char *Text) {
  PutReply(Reply, ReplySize, Text);
}

// Ends the dialogue with the last page as the answer.
template <typename R>
bool TMemberDialogue<R>::Stop() {
  // Result 0 with Sent false tells a refused step apart from a request that failed.
  Result = 0;
  Sent = false;
  return false;
}

template class TMemberDialogue<HTTP_REQUEST>;
template class TMemberDialogue<WideHttpRequest>;
