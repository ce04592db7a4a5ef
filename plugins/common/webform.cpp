/*
 * Runs a session of form requests and reads forms out of HTML. FormRequest adds the cookie that
 * the session's jar holds for host plus path and the Referer of the previous request, sends
 * through SendHttpRequest, stores the reply's first Set-Cookie and keeps this request as the next
 * Referer. FindTag copies the attribute text of the next tag with a given name, TagAttrValue takes
 * one attribute out of that text, and InputValueByName and MetaContent walk the tags until one's
 * name attribute matches. Tag names, attribute names and cookie keys are compared without regard
 * to case.
 */
#include "plugins/common/webform.h"

#include <cstring>

#include "engine/fixedtext.h"
#include "engine/misc.h"
#include "plugins/common/linetext.h"

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Equal lengths plus a case-blind prefix match amount to case-blind equality.
  return a.size() == b.size() && BeginsNoCase(a, b);
}

// Whether the text at p begins with the Length characters of Pattern, without regard to case.
bool BeginsNoCaseAt(const char *p, const char *Pattern, size_t Length) {
  // strnlen stops at the end of a text shorter than Length, so the comparison never reads past its
  // NUL.
  return BeginsNoCase(std::string_view(p, strnlen(p, Length)), std::string_view(Pattern, Length));
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A jar entry is "key;value", where the key is the host plus the cookie's path.
std::string_view EntryKey(std::string_view entry) { return entry.substr(0, entry.find(';')); }

void SkipBlanks(const char *&p) {
  while (*p == ' ') ++p;
}

// Copies at most DstSize - 1 bytes of [from, to) into Dst, trailing blanks removed.
void CopyTrimmed(char *Dst, size_t DstSize, const char *from, const char *to) {
  size_t n = static_cast<size_t>(to - from);
  // Callers make sure DstSize is not 0 before calling, since DstSize - 1 would wrap.
  if (n > DstSize - 1) n = DstSize - 1;
  std::memcpy(Dst, from, n);
  while (n > 0 && Dst[n - 1] == ' ') --n;
  Dst[n] = 0;
}

template <typename R>
int FormRequestImpl(TFormSession &S, R &Req, const char *Extra, char *Reply, int ReplySize,
                    const TFormClient &Client) {
  std::string url = std::string(FieldText(Req.Host)) + std::string(FieldText(Req.Path));
  // The cookie is looked up by host followed by path, the same form the jar's keys take; when none
  // matches, an earlier Cookie line stays in the session.
  std::string cookie = FindCookie(S.Jar, url);
  if (!cookie.empty()) S.CookieLine = "Cookie: " + cookie + "\r\n";
  std::string extra = std::string(Extra ? Extra : "") + S.CookieLine + S.RefererLine;
  // The caller's Extra lines come first, then the cookie and Referer lines. The reply's cookie is
  // stored whatever result the request gave, provided Reply begins with HTTP.
  int result = SendHttpRequest(Req, extra.c_str(), Reply, ReplySize, Client);
  StoreCookie(S.Jar, FieldText(Req.Host), Reply);
  S.RefererLine = "Referer: " + std::string(FieldText(Req.Scheme)) + "//" + std::string(FieldText(Req.Host)) +
                  ":" + std::to_string(Req.Port) + std::string(FieldText(Req.Path)) +
                  (Req.IsPost ? std::string() : std::string(FieldText(Req.Query))) + "\r\n";
  return result;
}

// The attribute Attr of the tag text, "" when it has none.
std::string AttrOf(const char *Attr, const char *Tag, size_t BufSize, bool DropControls) {
  // A buffer of BufSize bytes is filled by TagAttrValue and then cut at its NUL.
  std::string value(BufSize, '\0');
  if (!TagAttrValue(Attr, Tag, value.data(), BufSize, DropControls)) return std::string();
  value.resize(std::strlen(value.c_str()));
  return value;
}

// Walks the tags TagName of Html; for the first whose attribute Key equals Wanted, the value of
// its attribute Value.
std::string ValueOfNamedTag(const char *TagName, const char *Key, const char *Wanted, const char *Value,
                            const char *Html, size_t BufSize, bool DropControls) {
  if (!Html || !TagName || !Wanted || BufSize == 0) return std::string();
  std::string tag(BufSize, '\0');
  const char *p = Html;
  // FindTag resumes just past each tag's name, so every tag of that name is tried in order.
  while ((p = FindTag(TagName, p, tag.data(), BufSize))) {
    if (EqualNoCase(AttrOf(Key, tag.c_str(), BufSize, DropControls), Wanted))
      return AttrOf(Value, tag.c_str(), BufSize, DropControls);
  }
  return std::string();
}

}  // namespace

void StoreCookie(TCookieJar &Jar, std::string_view Host, const char *Reply) {
  // Only a reply that begins with HTTP and has a "Set-Cookie: " line spelled exactly so is used,
  // and only its first such line.
  if (!Reply || std::strncmp(Reply, "HTTP", 4) != 0) return;
  static constexpr char kTag[] = "\r\nSet-Cookie: ";
  const char *v = std::strstr(Reply, kTag);
  if (!v) return;
  v += sizeof kTag - 1;
  const char *e = std::strstr(v, "\r\n");
  if (!e) return;
  // The value is worked on in a fixed buffer: a longer one is cut.
  char buf[kCookieBuffer];
  size_t n = static_cast<size_t>(e - v);
  if (n > sizeof buf - 1) n = sizeof buf - 1;
  std::memcpy(buf, v, n);
  buf[n] = 0;
  char *items[40];
  int count = 0;
  SplitString(count, items, 39, buf, ';');
  std::string key(Host);
  std::string_view first;
  bool pathSeen = false;
  for (int i = 0; i < count; ++i) {
    std::string_view part = TrimBlanks(items[i]);
    // The first part is the name=value pair, and the first path= attribute extends the key: "id=7;
    // Path=/app" from host h gives the entry "h/app;id=7".
    if (i == 0) first = part;
    if (!pathSeen && part.size() >= 5 && EqualNoCase(part.substr(0, 5), "path=")) {
      key += part.substr(5);
      pathSeen = true;
    }
  }
  std::string entry = key + ";" + std::string(first);
  if (entry.size() > kCookieBuffer - 1) entry.resize(kCookieBuffer - 1);
  std::string_view newKey = TrimBlanks(EntryKey(entry));
  // An entry with the same key, case aside, is replaced, so each key holds one cookie; a new key
  // is appended.
  for (std::string &old : Jar) {
    if (EqualNoCase(TrimBlanks(EntryKey(old)), newKey)) {
      old = entry;
      return;
    }
  }
  Jar.push_back(entry);
}

std::string FindCookie(const TCookieJar &Jar, std::string_view Url) {
  for (const std::string &entry : Jar) {
    std::string_view key = EntryKey(entry);
    // The first entry whose key begins Url, case aside, decides: key "h/app" matches
    // "h/app/login". An entry without ";" gives an empty cookie and ends the search.
    if (Url.size() < key.size() || !EqualNoCase(Url.substr(0, key.size()), key)) continue;
    if (key.size() == entry.size()) return std::string();
    std::string_view second = std::string_view(entry).substr(key.size() + 1);
    // Only the value up to its next ";" is returned.
    return std::string(second.substr(0, second.find(';')));
  }
  return std::string();
}

int FormRequest(TFormSession &Session, HTTP_REQUEST &Req, const char *Extra, char *Reply, int ReplySize,
                const TFormClient &Client) {
  return FormRequestImpl(Session, Req, Extra, Reply, ReplySize, Client);
}

int FormRequest(TFormSession &Session, WideHttpRequest &Req, const char *Extra, char *Reply, int ReplySize,
                const TFormClient &Client) {
  return FormRequestImpl(Session, Req, Extra, Reply, ReplySize, Client);
}

const char *StrLIPos(const char *Text, const char *Pattern, size_t Length) {
  if (!Text || !Pattern) return nullptr;
  for (const char *t = Text; *t; ++t)
    if (BeginsNoCaseAt(t, Pattern, Length)) return t;
  // With Length 0 the start of the text is returned, even for an empty text.
  return Length == 0 ? Text : nullptr;
}

const char *FindTag(const char *Name, const char *Html, char *Dst, size_t DstSize) {
  if (!Name || !Html || !Dst || DstSize == 0) return nullptr;
  const size_t len = std::strlen(Name);
  for (const char *lt = std::strchr(Html, '<'); lt; lt = std::strchr(lt + 1, '<')) {
    const char *p = lt + 1;
    SkipBlanks(p);
    // The name must be followed by a blank, so neither "<input>" with no attributes nor "<inputs"
    // is taken.
    if (!BeginsNoCaseAt(p, Name, len) || p[len] != ' ') continue;
    p += len;
    SkipBlanks(p);
    const char *e = p;
    bool quoted = false;
    // The tag text runs to the first ">" outside double quotes, or to the end of the text.
    for (; *e && (quoted || *e != '>'); ++e)
      if (*e == '"') quoted = !quoted;
    CopyTrimmed(Dst, DstSize, p, e);
    // The result points into Html just past the name, and the next search starts there.
    return p;
  }
  return nullptr;
}

const char *TagAttrValue(const char *Name, const char *TagText, char *Dst, size_t DstSize,
                         bool DropControls) {
  if (!Name || !*Name || !TagText || !Dst || DstSize == 0) return nullptr;
  const size_t len = std::strlen(Name);
  for (const char *at = StrLIPos(TagText, Name, len); at; at = StrLIPos(at + len, Name, len)) {
    const char *p = at + len;
    SkipBlanks(p);
    // A match of Name that is not followed by "=" (blanks aside) is skipped, and the search goes
    // on past it.
    if (*p != '=') continue;
    ++p;
    SkipBlanks(p);
    const bool quoted = *p == '"';
    if (quoted) ++p;
    const char *value = p;
    size_t n = 0;
    for (; *p && n < DstSize - 1; ++p) {
      // A quoted value ends at its closing quote and an unquoted one at a blank; either is cut to
      // DstSize - 1 bytes.
      if (quoted ? *p == '"' : *p == ' ') break;
      // Control characters that are dropped do not count toward the limit.
      if (DropControls && static_cast<unsigned char>(*p) < 0x20) continue;
      Dst[n++] = *p;
    }
    while (n > 0 && Dst[n - 1] == ' ') --n;
    Dst[n] = 0;
    // The result points at the value inside TagText, after any opening quote.
    return value;
  }
  return nullptr;
}

std::string InputValueByName(const char *TagName, const char *FieldName, const char *Html, size_t BufSize,
                             bool DropControls) {
  return ValueOfNamedTag(TagName, "name", FieldName, "value", Html, BufSize, DropControls);
}

std::string MetaContent(const char *Name, const char *Html, size_t BufSize) {
  return ValueOfNamedTag("meta", "name", Name, "content", Html, BufSize, false);
}
