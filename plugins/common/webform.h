// The web-form session of the plug-ins that drive a service's member pages: a cookie jar that
// carries the session cookie from page to page, the request step that adds the cookie and the
// previous page as Referer, and the small HTML scanner that takes form fields and meta values
// out of a page. Names of tags and attributes are compared without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "plugins/common/pllhttp.h"

// Entries "key;name=value": the key is the host that received the cookie followed by the
// cookie's Path attribute. At most one entry per key (compared without regard to case).
using TCookieJar = std::vector<std::string>;

// A Set-Cookie value and a jar entry are handled in buffers of this size (text and NUL);
// longer ones are cut.
constexpr size_t kCookieBuffer = 256;

// Stores the first Set-Cookie of an HTTP reply under Host (and its Path).
void StoreCookie(TCookieJar &Jar, std::string_view Host, const char *Reply);
// name=value of the first entry whose key begins Url (host followed by path); empty when none.
std::string FindCookie(const TCookieJar &Jar, std::string_view Url);

// The state a web-form dialogue carries from request to request.
struct TFormSession {
  TCookieJar Jar;
  std::string CookieLine;   // "Cookie: name=value\r\n", kept until another cookie applies
  std::string RefererLine;  // "Referer: ...\r\n" naming the previous request
};

// One request of the session with the form client: Extra, the Cookie line and the Referer line
// are sent as extra header lines; the reply's cookie is stored and the Referer line is made
// for the next request. The result is that of SendHttpRequest.
int FormRequest(TFormSession &Session, HTTP_REQUEST &Req, const char *Extra, char *Reply, int ReplySize,
                const TFormClient &Client);
int FormRequest(TFormSession &Session, WideHttpRequest &Req, const char *Extra, char *Reply, int ReplySize,
                const TFormClient &Client);

// The first place in Text where Length characters equal Pattern without regard to case; null
// when none.
const char *StrLIPos(const char *Text, const char *Pattern, size_t Length);
// Finds the next tag Name in Html (a blank must follow the name) and copies its attribute text,
// up to the first ">" outside double quotes, into Dst (DstSize bytes with the NUL; trailing
// blanks removed). The result points after the tag name and its blanks; null when none.
const char *FindTag(const char *Name, const char *Html, char *Dst, size_t DstSize);
// Copies the value of attribute Name of TagText into Dst (quoted or up to the next blank;
// DropControls leaves out characters below 0x20). The result points at the value in TagText;
// null, with Dst untouched, when the tag has no such attribute.
const char *TagAttrValue(const char *Name, const char *TagText, char *Dst, size_t DstSize,
                         bool DropControls = false);

// Buffer sizes of the value look-ups: the web-form plug-ins read values of up to 1023
// characters, the others of up to 128.
constexpr size_t kLongValueBuffer = 1024;
constexpr size_t kShortValueBuffer = 129;

// The value attribute of the first tag TagName whose name attribute equals FieldName; empty
// when none matched or the tag has no value.
std::string InputValueByName(const char *TagName, const char *FieldName, const char *Html, size_t BufSize,
                             bool DropControls = false);
// The content attribute of the first meta tag whose name attribute equals Name.
std::string MetaContent(const char *Name, const char *Html, size_t BufSize = kShortValueBuffer);
