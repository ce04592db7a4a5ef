// HTML (or plain) replies reduced to text for the reply log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/misc.h"

namespace {

// Input and output live in heap blocks of exactly their size, so that AddressSanitizer catches
// any access beyond the input's NUL or past MaxLen + 1 bytes of output.
std::string ToText(std::string_view html, size_t maxLen) {
  std::vector<char> in(html.begin(), html.end());
  in.push_back('\0');
  std::vector<char> out(maxLen + 1, '#');
  HtmlToText(out.data(), in.data(), maxLen);
  return std::string(out.data());
}

}  // namespace

TEST(HtmlToText, Table) {
  struct Case {
    std::string html;
    std::string text;
  } cases[] = {
      {"<html><body>Hello<br>World</body></html>", "Hello\r\nWorld"},
      {"<p>one</p><p>two</p>", "one\r\ntwo"},
      {"<P class=x>one<P>two<HR>three", "one\r\ntwo\r\nthree"},
      {"<html>a<br><br>b", "a\r\nb"},
      {"<table><tr><td>1</td></tr><tr><td>2</td></tr></table>", "1\r\n2\r\n"},
      {"a&gt;b &amp; c&copy;", "a>b & c(c)"},
      {"&GT;&Lt;&nbsp;x&middot;y&unknown;&", ">< x.y&unknown;&"},
      {"a\r\nb", "ab"},
      {"a\nb", "a b"},
      {"a  b", "a  b"},
      {"a \n\t b", "a  b"},  // a blank leaves the line feed its blank
      {"<html><script>if (a<b) x();</script>z", "z"},
      {"<style>p{}</style>x", "x"},
      {"<html>a<!-- <br> b -->c", "ac"},
      {"result <name> ok", "result name ok"},
      {"<html>result <name> ok", "result  ok"},
      {"<meta charset=x>ok", "ok"},
      {"<pre>a  b\r\n<b>x</b></pre>", "\r\na  b\r\n<b>x</b>"},
      {"<pre>a</pre> &amp; <b>c</b>", "\r\na & bc"},
      {"\xb1<b>x", "\xb1<b>x"},  // the "<" is taken as the second byte of a character
      {"<html>\x82\xa0<b>x</b>", "\x82\xa0x"},
      {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>Body</html>", "Body"},
      {"HTTP/1.0 200 OK\r\nServer: x", "HTTP/1.0 200 OKServer: x"},
      {"ab<pre", "ab\r\n"},  // ends right after "<pre": nothing is read past the NUL
      {"<pre", "\r\n"},
      {"<html><body>", ""},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(ToText(c.html, 5129), c.text) << c.html;
}

TEST(HtmlToText, MaxLenBoundsTheOutput) {
  struct Case {
    std::string html;
    size_t maxLen;
    std::string text;
  } cases[] = {
      {"Hello World", 5, "Hello"},
      {"Hello World", 0, ""},
      {"ab<br>cd", 3, "ab"},  // CR LF would not fit
      {"ab<br>cd", 4, "ab\r\n"},
      {"x&copy;", 3, "x"},
      {"x&copy;", 4, "x(c)"},
      {"<pre>x", 1, ""},
      {"<pre>a</tr>b", 5, "\r\na\r\n"},     // the line break fills the output; the tag's "<" is not written
      {"\x82\xa0\x82\xa2", 3, "\x82\xa0"},  // a cut never splits a double-byte character
      {"\xb1\xb2\x82\xa0", 3, "\xb1\xb2"},
      {"<pre>\x82\xa0\x82\xa2", 5, "\r\n\x82\xa0"},
      {std::string(10000, 'x'), 5129, std::string(5129, 'x')},
  };
  for (const auto &c : cases) EXPECT_EQ(ToText(c.html, c.maxLen), c.text) << c.html << " / " << c.maxLen;
}

TEST(HtmlToText, NullInputOrOutputDoesNothing) {
  char out[8] = "keep";
  HtmlToText(out, nullptr, 7);
  EXPECT_STREQ(out, "keep");
  HtmlToText(nullptr, "text", 7);
}
