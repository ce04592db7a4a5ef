// What the two plug-ins that drive a provider's member pages (korvu, lambre) share: their
// parameters from the update URL's query, and the dialogue of form requests with its cookie
// jar, Referer lines and redirects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/records.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/webform.h"

// The query's values in the order the service definition writes them.
struct TMemberParams {
  std::string User, Password, Label, Domain, IP, ForwardUrl;  // IP empty: the automatic address
  int Mode = 1;                                               // not a number: 1
};

// Splits the query at ";"; false when it holds fewer than 7 values. A host label equal to the
// domain (the apex record, which has no label of its own) is made empty.
bool ReadMemberParams(const HTTP_REQUEST &Req, TMemberParams &P);

// The update of a member-page plug-in around its dialogue Run: 80 without a server or with
// fewer than 7 values; -1 when memory runs out half-way. An empty answer at the end becomes
// "Page Error", and with ZeroBecomesFailure a result of 0 then becomes -1.
int32_t RunMemberUpdate(const HTTP_REQUEST &Request, char *Reply, int32_t ReplySize, bool ZeroBecomesFailure,
                        const std::function<int32_t(const TMemberParams &)> &Run);

// Redirects followed in a row before a dialogue gives up on them; the last answer then stays.
constexpr int kMaxMemberRedirects = 10;

// One dialogue over the request record R (HTTP_REQUEST, or korvu's WideHttpRequest) into the
// caller's Reply.
template <typename R>
class TMemberDialogue {
 public:
  // DropControls: field values lose their characters below 0x20.
  TMemberDialogue(R &Request, const char *Agent, const TFormClient &Client, bool DropControls, char *Reply,
                  int32_t ReplySize);

  // Parses Url into the record with the plug-in's agent.
  void Open(const std::string &Url);
  // One request into Reply (Path null: the record's own). False when it failed (Result holds
  // why) or was not sent: a body longer than the record's query is refused, not cut.
  bool Send(const char *Path, const std::string &Body, bool Post);
  // Follows the answer's Location headers with GET requests.
  bool FollowRedirects();
  // The value of the input field Name of the answer.
  std::string Field(const char *Name) const;
  bool Shows(std::string_view Text) const;
  // Puts one of the plug-in's own texts in place of the answer.
  void Say(const char *Text);

  R &Req;
  int32_t Result = 0;
  bool Sent = false;  // the last step went out (rather than being refused)
  char *const Reply;
  const int32_t ReplySize;

 private:
  bool Stop();

  const char *Agent;
  const TFormClient &Client;
  const bool DropControls;
  TFormSession Session;
};

extern template class TMemberDialogue<HTTP_REQUEST>;
extern template class TMemberDialogue<WideHttpRequest>;
