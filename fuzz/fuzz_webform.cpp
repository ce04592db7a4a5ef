// The web-form session's parsers on arbitrary pages and replies: the HTML scanner, the cookie
// jar, the plug-ins' URL parser (Location headers come from servers) and the placeholder
// expansion with values taken from a page.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sockcmd.h"
#include "plugins/common/placeholders.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/webform.h"

namespace {

void CheckTerminated(const std::vector<char> &buf) {
  if (std::memchr(buf.data(), '\0', buf.size()) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the buffer sizes; the rest is the page, NUL-terminated in a heap block
  // of exactly its size.
  const size_t small = 1 + data[0] % 40;
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  const char *html = text.data();

  for (size_t bufSize : {small, kShortValueBuffer, kLongValueBuffer}) {
    std::vector<char> tag(bufSize, '#');
    const char *p = html;
    int tags = 0;
    while ((p = FindTag("input", p, tag.data(), tag.size())) && tags++ < 64) {
      CheckTerminated(tag);
      // Dst is left untouched when the attribute is missing: a NUL first, '#' behind it.
      std::vector<char> value(bufSize, '#');
      value[0] = '\0';
      TagAttrValue("name", tag.data(), value.data(), value.size());
      CheckTerminated(value);
      std::fill(value.begin() + 1, value.end(), '#');
      value[0] = '\0';
      TagAttrValue("value", tag.data(), value.data(), value.size(), true);
      CheckTerminated(value);
    }
    InputValueByName("input", "valid", html, bufSize);
    MetaContent("salt", html, bufSize);
  }
  StrLIPos(html, "name", 4);

  // Cookies: every line of the input as a reply of its own, a few hosts, then look-ups.
  TCookieJar jar;
  std::string all(html);
  size_t start = 0;
  int replies = 0;
  while (start <= all.size() && replies++ < 16) {
    size_t end = all.find('\x01', start);
    std::string reply = "HTTP/1.0 200 OK\r\nSet-Cookie: " + all.substr(start, end - start) + "\r\n\r\n";
    StoreCookie(jar, replies % 2 ? "h.example" : "H.EXAMPLE", reply.c_str());
    StoreCookie(jar, "other", html);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const std::string &entry : jar)
    if (entry.size() >= kCookieBuffer) std::abort();
  FindCookie(jar, all);
  FindCookie(jar, "h.example/");

  // The input as a URL, into both record widths.
  std::string marker;
  HTTP_REQUEST req;
  InitHttpRequest(req);
  ParseUrl(req, html, marker, FormUrlRules);
  ParseUrl(req, html, marker, PlainUrlRules);
  WideHttpRequest wide;
  WidenRequest(wide, req);
  ParseUrl(wide, html, marker);

  // A template with values that are themselves page text.
  std::string value = InputValueByName("input", "valid", html, kShortValueBuffer);
  std::string out = ExpandPlaceholders(all, [&](char which) -> std::optional<std::string> {
    if (which == '0') return value;
    if (which == '1') return all.substr(0, 8);
    return std::nullopt;
  });
  if (out.size() > all.size() * (value.size() + 8 + 1) + 1) std::abort();
  return 0;
}
