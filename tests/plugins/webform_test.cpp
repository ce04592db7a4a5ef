// The cookie jar, the form session's request step and the HTML scanner.
#include "plugins/common/webform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/sockcmd.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

// ---- cookie jar ----

struct Stored {
  // The host passed to StoreCookie with this reply.
  const char *host;
  // The raw HTTP answer whose Set-Cookie header is stored.
  const char *reply;
};

// The replies are stored in order into one jar, which must then equal jar exactly.
struct JarCase {
  const char *name;
  std::vector<Stored> replies;
  std::vector<std::string> jar;
};

// A complete answer head with one Set-Cookie header and no body.
std::string SetCookie(const std::string &value) {
  return "HTTP/1.0 200 OK\r\nSet-Cookie: " + value + "\r\n\r\n";
}

const std::string kA = SetCookie("SID=1; path=/app");
const std::string kB = SetCookie("OTHER=2; Path=/app; HttpOnly");
const std::string kC = SetCookie("SID=3; Path=/other");
const std::string kNoPath = SetCookie("  JS=9  ; secure");
const std::string kTwo = "HTTP/1.0 200 OK\r\nSet-Cookie: FIRST=1\r\nSet-Cookie: SECOND=2\r\n\r\n";
const std::string kNotHttp = "http/1.0 200 OK\r\nSet-Cookie: X=1\r\n\r\n";
const std::string kLowerHeader = "HTTP/1.0 200 OK\r\nset-cookie: X=1\r\n\r\n";
const std::string kNoLineEnd = "HTTP/1.0 200 OK\r\nSet-Cookie: X=1";
// 400 characters of value, more than an entry holds.
const std::string kLong = SetCookie("BIG=" + std::string(400, 'v') + "; Path=/p");

// An entry is the key (host plus the Path attribute), then ";" and name=value. Keys compare
// without case, so h/app and H/app are one entry and the later reply replaces it. Path is taken in
// either case; other attributes and outer blanks are dropped. A cookie is stored only with a
// status line starting "HTTP", a header named exactly Set-Cookie, and a CRLF after the value. The
// long case keeps 255 characters: "h;BIG=" (6) plus 249.
const JarCase kJarCases[] = {
    {"KeyIsHostAndPath", {{"h", kA.c_str()}}, {"h/app;SID=1"}},
    {"SameKeyReplacedEvenWithAnotherName", {{"h", kA.c_str()}, {"H", kB.c_str()}}, {"H/app;OTHER=2"}},
    {"OtherPathGetsItsOwnEntry", {{"h", kA.c_str()}, {"h", kC.c_str()}}, {"h/app;SID=1", "h/other;SID=3"}},
    {"HostAloneWithoutPathBlanksDropped", {{"h", kNoPath.c_str()}}, {"h;JS=9"}},
    {"OnlyTheFirstSetCookieCounts", {{"h", kTwo.c_str()}}, {"h;FIRST=1"}},
    {"NotAnHttpReply", {{"h", kNotHttp.c_str()}}, {}},
    {"HeaderNameIsExactCase", {{"h", kLowerHeader.c_str()}}, {}},
    {"ValueWithoutLineEnd", {{"h", kNoLineEnd.c_str()}}, {}},
    {"OverlongValueIsCut", {{"h", kLong.c_str()}}, {"h;BIG=" + std::string(249, 'v')}},
};

class CookieJar : public testing::TestWithParam<JarCase> {};

TEST_P(CookieJar, Store) {
  TCookieJar jar;
  for (const Stored &s : GetParam().replies) StoreCookie(jar, s.host, s.reply);
  EXPECT_EQ(jar, GetParam().jar);
  // Every entry leaves room for its terminator in kCookieBuffer.
  for (const std::string &e : jar) EXPECT_LT(e.size(), kCookieBuffer);
}

INSTANTIATE_TEST_SUITE_P(Table, CookieJar, testing::ValuesIn(kJarCases),
                         [](const testing::TestParamInfo<JarCase> &i) { return std::string(i.param.name); });

// FindCookie returns the value after ";" of the first entry whose key begins the URL, compared
// without case. "h/ap" is shorter than the key h/app, so the entry h wins. "other" is too short
// for other/.
TEST(CookieJarFind, FirstEntryWhoseKeyBeginsTheUrl) {
  TCookieJar jar{"h/app;SID=1", "h;ROOT=2", "other/;X=3"};
  const std::pair<const char *, const char *> cases[] = {
      {"h/app/page.jsp?", "SID=1"},
      {"H/APP", "SID=1"},
      {"h/ap", "ROOT=2"},
      {"h/x", "ROOT=2"},
      {"other/", "X=3"},
      {"other", ""},
      {"x/app", ""},
  };
  for (auto [url, cookie] : cases) EXPECT_EQ(FindCookie(jar, url), cookie) << url;
  EXPECT_EQ(FindCookie(TCookieJar{}, "h/"), "");
}

// ---- HTML scanner ----

TEST(HtmlScan, StrLIPos) {
  const char *text = "abcABCxyz";
  EXPECT_EQ(StrLIPos(text, "CAB", 3), text + 2);
  EXPECT_EQ(StrLIPos(text, "XYZ", 3), text + 6);
  EXPECT_EQ(StrLIPos(text, "xyzq", 4), nullptr);
  EXPECT_EQ(StrLIPos(text, "Bcz", 2), text + 1);
}

// One FindTag case: the HTML, the tag name, and the attribute text expected after it.
struct TagCase {
  const char *name;
  const char *html;
  const char *tag;
  const char *text;  // nullptr: not found
};

// The tag name matches without case, after any blanks following "<", and only when a blank or tab
// and attributes follow. A ">" inside quotes does not end the tag, and a backslash escapes
// nothing. An unclosed tag runs to the end, and blanks around the text are removed.
const TagCase kTagCases[] = {
    {"Simple", "<p><input name=a value=b>", "input", "name=a value=b"},
    {"CaseAndBlanks", "< INPUT   type=\"x\"  >", "input", "type=\"x\""},
    {"LongerNameDoesNotMatch", "<inputs name=a><input name=b>", "input", "name=b"},
    {"WithoutAttributesDoesNotMatch", "<input><input\tname=a>", "input", nullptr},
    {"QuotedGreaterThanStaysWhole", "<input value=\"a>b\" name=c>rest", "input", "value=\"a>b\" name=c"},
    {"BackslashIsPlain", "<input value=\"a\\\">b\">", "input", "value=\"a\\\""},
    {"UnclosedRunsToTheEnd", "<input name=a  ", "input", "name=a"},
    {"NoTag", "plain text", "input", nullptr},
};

class FindTagTable : public testing::TestWithParam<TagCase> {};

TEST_P(FindTagTable, Find) {
  const TagCase &c = GetParam();
  char dst[64];
  // Filled with 'Z' first so a missing terminator shows in the comparison.
  std::memset(dst, 'Z', sizeof dst);
  const char *r = FindTag(c.tag, c.html, dst, sizeof dst);
  if (!c.text) {
    EXPECT_EQ(r, nullptr);
    return;
  }
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(dst, c.text);
  // The returned pointer points at the attribute text inside the HTML, not at the copy.
  EXPECT_EQ(std::strncmp(r, c.text, std::strlen(c.text)), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, FindTagTable, testing::ValuesIn(kTagCases),
                         [](const testing::TestParamInfo<TagCase> &i) { return std::string(i.param.name); });

TEST(HtmlScan, FindTagCutsToTheDestination) {
  char dst[6];
  // Six bytes hold five characters and the terminator, "href="; one byte holds only the
  // terminator.
  ASSERT_NE(FindTag("a", "<a href=xyz123>", dst, sizeof dst), nullptr);
  EXPECT_STREQ(dst, "href=");
  char one[1] = {'Q'};
  ASSERT_NE(FindTag("a", "<a href=x>", one, sizeof one), nullptr);
  EXPECT_STREQ(one, "");
}

// One TagAttrValue case; dropControls asks for control characters to be removed from the value.
struct AttrCase {
  const char *name;
  const char *tag;
  const char *attr;
  bool dropControls;
  const char *value;  // nullptr: not found
};

// A name counts only where optional blanks and "=" follow it, so "name" in type="name" and "value"
// in "value of it" are skipped. Quotes are removed, trailing blanks cut, and an unclosed quote
// runs to the end. CR, LF and tab stay unless dropped.
const AttrCase kAttrCases[] = {
    {"Quoted", "name=\"a b\" value=x", "name", false, "a b"},
    {"Unquoted", "name=ab value=x", "value", false, "x"},
    {"BlanksAroundEquals", "name  =  \"v\"", "name", false, "v"},
    {"CaseOfTheName", "NAME=v", "name", false, "v"},
    {"EarlierOccurrenceWithoutEquals", "type=\"name\" name=real", "name", false, "real"},
    {"ValueTextBeforeRealAttribute", "title=\"value of it\" value=\"7\"", "value", false, "7"},
    {"TrailingBlanksRemoved", "value=\"x  \"", "value", false, "x"},
    {"EmptyQuoted", "value=\"\" name=a", "value", false, ""},
    {"UnclosedQuote", "value=\"abc", "value", false, "abc"},
    {"Missing", "name=a", "value", false, nullptr},
    {"ControlsKept", "value=\"a\r\nb\tc\"", "value", false, "a\r\nb\tc"},
    {"ControlsDropped", "value=\"a\r\nb\tc\"", "value", true, "abc"},
};

class AttrTable : public testing::TestWithParam<AttrCase> {};

TEST_P(AttrTable, Value) {
  const AttrCase &c = GetParam();
  // A lookup that finds nothing must leave the destination as it was.
  char dst[32] = "untouched";
  const char *r = TagAttrValue(c.attr, c.tag, dst, sizeof dst, c.dropControls);
  if (!c.value) {
    EXPECT_EQ(r, nullptr);
    EXPECT_STREQ(dst, "untouched");
  } else {
    EXPECT_NE(r, nullptr);
    EXPECT_STREQ(dst, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AttrTable, testing::ValuesIn(kAttrCases),
                         [](const testing::TestParamInfo<AttrCase> &i) { return std::string(i.param.name); });

TEST(HtmlScan, AttributeValueCutToTheDestination) {
  char dst[4];
  // Four bytes keep three characters and the terminator.
  TagAttrValue("value", "value=\"abcdef\"", dst, sizeof dst);
  EXPECT_STREQ(dst, "abc");
}

TEST(HtmlScan, InputValueByName) {
  const char *page =
      "<form><input type=hidden name=\"first\" value=\"1\">\n"
      "<input name=\"Ticket\">\n"
      "<input name=\"valid\" value=\"tok en\">\n"
      "<input name=\"valid\" value=\"second\"></form>";
  // Names match without case, and the first input with the name wins. An input without a value
  // attribute, an unknown name and an empty page all give "".
  EXPECT_EQ(InputValueByName("input", "first", page, kShortValueBuffer), "1");
  EXPECT_EQ(InputValueByName("input", "VALID", page, kShortValueBuffer), "tok en");
  EXPECT_EQ(InputValueByName("input", "ticket", page, kShortValueBuffer), "");  // no value attribute
  EXPECT_EQ(InputValueByName("input", "none", page, kShortValueBuffer), "");
  EXPECT_EQ(InputValueByName("input", "first", "", kShortValueBuffer), "");
}

TEST(HtmlScan, ValueLengthFollowsTheBuffers) {
  std::string value(600, 'x');
  std::string page = "<input name=\"v\" value=\"" + value + "\">";
  EXPECT_EQ(InputValueByName("input", "v", page.c_str(), kLongValueBuffer), value);
  // The tag text is cut at 128 characters, and the value with it.
  EXPECT_EQ(InputValueByName("input", "v", page.c_str(), kShortValueBuffer), std::string(112, 'x'));
  std::string shortPage = "<input value=\"" + value + "\" name=v>";
  // With the value ahead of the name, the long buffer still returns all 600 characters.
  EXPECT_EQ(InputValueByName("input", "v", shortPage.c_str(), kLongValueBuffer), value);
}

TEST(HtmlScan, MetaContent) {
  const char *page =
      "<html><head><META NAME=\"Salt\" CONTENT=\"s4lt\">\n"
      "<meta name=\"time\" content=\"1234567\">\n"
      "<meta name=\"sign\" content=\"abc\"></head></html>";
  // META, NAME and CONTENT are matched without case.
  EXPECT_EQ(MetaContent("salt", page), "s4lt");
  EXPECT_EQ(MetaContent("time", page), "1234567");
  EXPECT_EQ(MetaContent("sign", page), "abc");
  EXPECT_EQ(MetaContent("retc", page), "");
}

// ---- the session's request step ----

class FormSession : public testing::Test {
 protected:
  // The request record is initialised once; tests then set what they need through Target.
  FormSession() { InitHttpRequest(req_); }
  // Points the request at the peer. The path keeps its trailing "?" and the query is kept apart.
  void Target(const ScriptedPeer &peer, const char *path, const char *query) {
    SetField(req_.Host, "127.0.0.1");
    SetField(req_.HostHeader, "127.0.0.1");
    req_.Port = peer.Port();
    SetField(req_.Scheme, "http:");
    SetField(req_.Path, path);
    SetField(req_.Query, query);
  }
  HTTP_REQUEST req_;
  TFormSession session_;
  char reply_[2048];
};

TEST_F(FormSession, CarriesCookieAndReferer) {
  PeerScript script;
  script.Accept().Http().Send("HTTP/1.0 200 OK\r\nSet-Cookie: SID=42; Path=/m\r\n\r\nlogin").Close();
  script.Accept().Http().Send(HttpReply("200 OK", "menu")).Close();
  script.Accept().Http().Send(HttpReply("200 OK", "other")).Close();
  ScriptedPeer peer(script);

  Target(peer, "/m/login.jsp?", "a=1");
  req_.IsPost = 1;
  ASSERT_EQ(FormRequest(session_, req_, "", reply_, sizeof reply_ - 1, LambreFormClient), 0);
  EXPECT_EQ(session_.Jar, TCookieJar{"127.0.0.1/m;SID=42"});

  SetField(req_.Path, "/m/menu.jsp?");
  SetField(req_.Query, "b=2");
  req_.IsPost = 0;
  // The extra header text goes right after the request line, ahead of Cookie and Referer.
  ASSERT_EQ(FormRequest(session_, req_, "X-Extra: 1\r\n", reply_, sizeof reply_ - 1, LambreFormClient), 0);
  EXPECT_STREQ(reply_, HttpReply("200 OK", "menu").c_str());

  // No key matches /x: the cookie of the request before is sent again.
  SetField(req_.Path, "/x?");
  // The query b=2 is left from the request before, and no extra header is given this time.
  ASSERT_EQ(FormRequest(session_, req_, "", reply_, sizeof reply_ - 1, LambreFormClient), 0);

  std::string port = std::to_string(peer.Port());
  std::string first = peer.Received(1);
  EXPECT_EQ(first.find("Cookie:"), std::string::npos);
  EXPECT_EQ(first.find("Referer:"), std::string::npos);
  std::string second = peer.Received(2);
  // The Referer is the previous request's URL with the peer's port. After the POST it ends at the
  // path without a=1, while after a GET it carries the query, as the third request shows.
  EXPECT_EQ(second.rfind(
                "GET /m/menu.jsp?b=2 HTTP/1.0\r\nX-Extra: 1\r\nCookie: SID=42\r\nReferer: http://127.0.0.1:" +
                    port + "/m/login.jsp?\r\nAccept: */*\r\n",
                0),
            0u)
      << second;
  std::string third = peer.Received(3);
  EXPECT_EQ(third.rfind("GET /x?b=2 HTTP/1.0\r\nCookie: SID=42\r\nReferer: http://127.0.0.1:" + port +
                            "/m/menu.jsp?b=2\r\n",
                        0),
            0u)
      << third;
}

}  // namespace
