// Text utilities: files, addresses, splitting, Base64, URL encoding, HTTP reply access.
#include "engine/misc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "tests/common/test_util.h"

namespace {

// A writable NUL-terminated copy of exactly the text's size, so that AddressSanitizer sees any
// access beyond the NUL.
std::vector<char> Buffer(std::string_view s) {
  std::vector<char> b(s.begin(), s.end());
  b.push_back('\0');
  return b;
}

}  // namespace

// LoadTextFile joins lines without their endings. It stops at the first empty line, or at a Ctrl-Z
// byte wherever it appears. For "a\rb\r\rc", the first CR ends "a", the second ends "b", and the
// third ends an empty line, so the result is "ab".
TEST(LoadTextFile, StopsAtFirstEmptyLineCtrlZOrEnd) {
  struct Case {
    std::string content, expected;
  } cases[] = {
      {"a=1\r\n\r\nb=2\r\n", "a=1"},
      {"\r\na=1\r\n", ""},
      {"a=1\nb=2\n\nc=3\n", "a=1\nb=2\n\nc=3\n"},  // LF alone ends no line
      {"a=1\r\nb=2", "a=1b=2"},
      {"a=1\r\nb=2\r\n", "a=1b=2"},
      {"a\rb\r\rc", "ab"},  // CR alone ends a line
      {"a=1\r\n\x1a"
       "b=2\r\n",
       "a=1"},
      {"a=1\x1a"
       "b\r\n",
       "a=1"},
      {"", ""},
      {"\x1a", ""},
      {"x\r\n\n", "x\n"},  // an LF after the CR LF is text of the next line
  };
  // The same file is rewritten for each case, so only one case's content is ever on disk at a
  // time.
  TempDir dir;
  for (const auto &c : cases) {
    WriteTestFile(dir.file("f.txt"), c.content);
    EXPECT_EQ(LoadTextFile(dir.file("f.txt")), c.expected) << testing::PrintToString(c.content);
  }
  // A missing file, a folder and an empty file all give an empty string.
  EXPECT_EQ(LoadTextFile(dir.file("missing.txt")), "");
  EXPECT_EQ(LoadTextFile(dir.path()), "");  // a folder cannot be read as text
}

// Lines of 200000 characters show that line length is not capped.
TEST(LoadTextFile, LongLinesAreKeptWhole) {
  TempDir dir;
  std::string line(200000, 'x');
  WriteTestFile(dir.file("f.txt"), line + "\r\n" + line + "\r\n");
  EXPECT_EQ(LoadTextFile(dir.file("f.txt")), line + line);
}

TEST(IPToStr, DecimalWithoutLeadingZeros) {
  struct Case {
    uint8_t a[4];
    const char *expected;
  } cases[] = {{{0, 0, 0, 0}, "0.0.0.0"},
               {{192, 168, 0, 1}, "192.168.0.1"},
               {{10, 20, 3, 40}, "10.20.3.40"},
               {{255, 255, 255, 255}, "255.255.255.255"}};
  for (const auto &c : cases) EXPECT_EQ(IPToStr(c.a), c.expected);
  // A null address pointer gives an empty string instead of four octets.
  EXPECT_EQ(IPToStr(nullptr), "");
}

// SplitString writes at most MaxIndex + 1 item pointers, and the last one keeps the remaining text
// unsplit. With 46 numbers and MaxIndex 39, items 0 to 38 are single numbers and item 39 is
// "39,40,...,45". A MaxIndex above 39 acts as 39, a MaxIndex of -1 yields nothing, empty text
// gives no items, and "," gives two empty items.
TEST(SplitString, ItemsStayWithinTheArray) {
  std::string commas45;
  // The text holds 46 numbers separated by 45 commas.
  for (int i = 0; i < 46; ++i) commas45 += (i ? "," : "") + std::to_string(i);
  std::vector<std::string> first39;
  for (int i = 0; i < 39; ++i) first39.push_back(std::to_string(i));
  auto rest = [&](int from) {
    std::string r;
    for (int i = from; i < 46; ++i) r += (i > from ? "," : "") + std::to_string(i);
    return r;
  };
  std::vector<std::string> forty = first39;
  forty.push_back(rest(39));
  // For MaxIndex 35 there are 36 entries: numbers 0 to 34, then the rest of the text.
  std::vector<std::string> thirtySix(first39.begin(), first39.begin() + 35);
  thirtySix.push_back(rest(35));

  struct Case {
    std::string text;
    char sep;
    int maxIndex;
    std::vector<std::string> expected;
  } cases[] = {
      {"a,b,", ',', 39, {"a", "b", ""}},
      {",a", ',', 39, {"", "a"}},
      {"a,,b", ',', 39, {"a", "", "b"}},
      {"a", ',', 39, {"a"}},
      {",", ',', 39, {"", ""}},
      {"", ',', 39, {}},
      {"a\nb\nc", '\n', 39, {"a", "b", "c"}},
      {commas45, ',', 39, forty},
      {commas45, ',', 35, thirtySix},
      {commas45, ',', 60, forty},  // never more than 40 items
      {"a,b,c,d", ',', 2, {"a", "b", "c,d"}},
      {"a,b,c,d", ',', 0, {"a,b,c,d"}},
      {"a,b", ',', -1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text + " max " + std::to_string(c.maxIndex));
    std::vector<char> text = Buffer(c.text);
    // Exactly MaxIndex + 1 entries on the heap: a write past them is caught by the sanitizer.
    std::vector<char *> items(c.maxIndex + 1 > 0 ? c.maxIndex + 1 : 0, nullptr);
    // count starts at -1, so each case shows that the call always sets it.
    int count = -1;
    SplitString(count, items.empty() ? nullptr : items.data(), c.maxIndex, text.data(), c.sep);
    ASSERT_EQ(count, static_cast<int>(c.expected.size()));
    for (int i = 0; i < count; ++i) EXPECT_STREQ(items[i], c.expected[i].c_str()) << "item " << i;
    // When fewer items are found than there are slots, the slot after the last item must point to
    // an empty string.
    if (count > 0 && count <= c.maxIndex) {
      ASSERT_NE(items[count], nullptr);
      EXPECT_STREQ(items[count], "");
    }
  }
  int count = -1;
  char *items[40];
  // Null text gives a count of 0 without touching the array.
  SplitString(count, items, 39, nullptr, ',');
  EXPECT_EQ(count, 0);
}

// Only A to Z and a to z are letters, and bytes from 128 up are not.
TEST(IsAlpha, AsciiLettersOnly) {
  for (int c = 0; c < 256; ++c) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(IsAlpha(static_cast<unsigned char>(c)), letter) << c;
  }
}

// Base64Char maps 0 to 63 onto the standard alphabet and any larger value to '='. Base64Value
// returns 64 for any byte outside the alphabet, '=' included.
TEST(Base64, AlphabetBothWays) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(Base64Char(i), alphabet[i]);
    EXPECT_EQ(Base64Value(static_cast<unsigned char>(alphabet[i])), i);
  }
  for (int i : {64, 65, 200, 255}) EXPECT_EQ(Base64Char(i), '=');
  for (int c = 0; c < 256; ++c) {
    if (alphabet.find(static_cast<char>(c)) == std::string::npos) {
      EXPECT_EQ(Base64Value(static_cast<unsigned char>(c)), 64) << c;
    }
  }
}

// Each 3-byte group becomes four characters. A last group of one byte gives two characters plus
// "==", and a group of two bytes gives three plus "=".
TEST(Base64, EncodeWithPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},
               {"a", "YQ=="},
               {"ab", "YWI="},
               {"abc", "YWJj"},
               {"foobar", "Zm9vYmFy"},
               {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
               {std::string("\0", 1), "AA=="},
               {"\xff\xfe", "//4="},
               {"\xfb\xff", "+/8="}};
  for (const auto &c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.out;
}

TEST(Base64, DecodeKeepsItsZeroByteRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"YWJj", "abc"},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"AAAA", std::string("\0", 1)},      // a zero first byte stays
      {"AAAB", std::string("\0\x01", 2)},  // a zero second byte is lost
      {"YWJ", ""},                         // a short last group is dropped
      {"YWJjZA", "abc"},
      {"", ""},
      {"Zm9vYmFy", "foobar"},
      {"YQ\r\n", "a"},  // line breaks take positions as zero bits
  };
  for (const auto &c : cases) EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
  // The round trip is checked only on texts with no zero bytes.
  for (std::string s : {"user:password", "x", "\x82\xa0\x82\xa2"})
    EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
}

TEST(ByteToHex, LowerCaseDigits) {
  struct Case {
    uint8_t b;
    const char *hex;
  } cases[] = {{0x00, "00"}, {0x0f, "0f"}, {0x10, "10"}, {0xa0, "a0"}, {0x7f, "7f"}, {0xff, "ff"}};
  // Every byte gives exactly two digits, with a leading zero and lower-case a to f.
  for (const auto &c : cases) EXPECT_EQ(ByteToHex(c.b), c.hex);
}

// A zero byte inside the view is encoded instead of ending the text, and CR LF becomes "%0d%0a",
// so an encoded value cannot start a new line.
TEST(UrlEncode, Examples) {
  EXPECT_EQ(UrlEncode("a b&c/\x82\xa0"), "a+b%26c%2f%82%a0");
  EXPECT_EQ(UrlEncode("-._@`{}"), "-._@`{}");
  EXPECT_EQ(UrlEncode("name\r\nHost: x"), "name%0d%0aHost%3a+x");
  EXPECT_EQ(UrlEncode(std::string("a\0b", 3)), "a%00b");
  EXPECT_EQ(UrlEncode(""), "");
}

// A space becomes '+'. Control bytes, DEL, bytes from 0x80 up and the 25 listed punctuation bytes
// become '%' plus two hex digits. Everything else, including "-._@`{}", is kept.
TEST(UrlEncode, EveryByte) {
  const std::string escaped = "~!#$%^&*()+=/|:;\"[]\\?><,'";
  ASSERT_EQ(escaped.size(), 25u);
  for (int c = 0; c < 256; ++c) {
    std::string in(1, static_cast<char>(c));
    std::string expected;
    if (c == ' ')
      expected = "+";
    else if (c >= 0x80 || c < 0x20 || c == 0x7f || escaped.find(static_cast<char>(c)) != std::string::npos)
      expected = "%" + ByteToHex(static_cast<uint8_t>(c));
    else
      expected = in;
    EXPECT_EQ(UrlEncode(in), expected) << c;
  }
}

// Only four dot-separated runs of digits count: "1.2.3" and "1..2.3.4" give nothing, and octet
// values are not range-checked, so 999 is accepted. When the text starts with an upper-case
// "HTTP/" and holds an empty line, only the text after that line is searched, so Via and Server
// headers are skipped. At most MaxIndex + 1 addresses are returned and never more than ten, so
// twelve addresses with MaxIndex 30 give the first ten.
TEST(FindIPAddresses, Table) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "10.0.0." + std::to_string(i) + " ";
  std::vector<std::string> firstTen;
  for (int i = 1; i <= 10; ++i) firstTen.push_back("10.0.0." + std::to_string(i));
  struct Case {
    std::string text;
    int maxIndex;
    std::vector<std::string> expected;
  } cases[] = {
      {"IP: 192.168.0.1<br>", 9, {"192.168.0.1"}},
      {"1.2.3.4.5", 9, {"1.2.3.4"}},
      {"12345.6.7.8", 9, {"5.6.7.8"}},
      {"1234.5.6.7", 9, {}},
      {"999.999.999.999", 9, {"999.999.999.999"}},
      {"addr 10.1.2.3", 9, {"10.1.2.3"}},
      {"1.2.3", 9, {}},
      {"1..2.3.4", 9, {}},
      {"a1.2.3.4b 5.6.7.8.", 9, {"1.2.3.4", "5.6.7.8"}},
      {"HTTP/1.0 200 OK\r\nVia: 1.1 10.9.8.7\r\nServer: 4.3.2.1\r\n\r\nyour IP 203.0.113.5\r\n",
       9,
       {"203.0.113.5"}},
      {"HTTP/1.0 200 OK\r\nVia: 10.9.8.7\r\n", 9, {"10.9.8.7"}},  // no empty line: whole text
      {"http/1.0 200 OK\r\nVia: 10.9.8.7\r\n\r\n1.1.1.1", 9, {"10.9.8.7", "1.1.1.1"}},
      {twelve, 9, firstTen},
      {twelve, 30, firstTen},
      {"1.1.1.1 2.2.2.2 3.3.3.3", 1, {"1.1.1.1", "2.2.2.2"}},
      {"1.1.1.1", -1, {}},
      {"", 9, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char> text = Buffer(c.text);
    std::vector<char *> items(c.maxIndex + 1 > 0 ? c.maxIndex + 1 : 0, nullptr);
    int n = FindIPAddresses(items.empty() ? nullptr : items.data(), c.maxIndex, text.data());
    ASSERT_EQ(n, static_cast<int>(c.expected.size()));
    for (int i = 0; i < n; ++i) EXPECT_STREQ(items[i], c.expected[i].c_str());
  }
  char *items[10];
  // Null text gives 0 addresses.
  EXPECT_EQ(FindIPAddresses(items, 9, nullptr), 0);
}

// Only the byte after each found address is overwritten with NUL, so the ',' becomes '\0' while
// the text before and after it stays unchanged.
TEST(FindIPAddresses, CutsOnlyAfterEachAddress) {
  std::vector<char> text = Buffer("x 1.2.3.4,y");
  char *items[10];
  ASSERT_EQ(FindIPAddresses(items, 9, text.data()), 1);
  EXPECT_EQ(std::string(text.data(), text.size()), std::string("x 1.2.3.4\0y\0", 12));
}

// The first character is never changed, even when it is a space, and a null pointer is accepted.
TEST(SpaceToPlus, FromSecondCharacterOn) {
  struct Case {
    std::string in, out;
  } cases[] = {{" a b", " a+b"}, {"a b  c ", "a+b++c+"}, {" ", " "}, {"", ""}, {"ab", "ab"}};
  for (const auto &c : cases) {
    std::vector<char> b = Buffer(c.in);
    SpaceToPlus(b.data());
    EXPECT_STREQ(b.data(), c.out.c_str());
  }
  SpaceToPlus(nullptr);
}

// The reply must start with an upper-case "HTTP/". The header name must be "Location" or
// "location", followed by a colon and one space. The value runs to CR LF or to the end of the
// text, and an empty value gives "" instead of null.
TEST(GetLocationHeader, Table) {
  struct Case {
    std::string reply;
    std::optional<std::string> value;
  } cases[] = {
      {"HTTP/1.0 302 Found\r\nLocation: http://h/x?a=1\r\nServer: s\r\n\r\nbody", "http://h/x?a=1"},
      {"HTTP/1.1 301 Moved\r\nlocation: /next\r\n\r\n", "/next"},
      {"HTTP/1.1 301 Moved\r\nLOCATION: /next\r\n\r\n", std::nullopt},
      {"HTTP/1.1 301 Moved\r\nLocation:/next\r\n\r\n", std::nullopt},
      {"HTTP/1.1 301 Moved\r\nLocation: /end", "/end"},
      {"HTTP/1.1 301 Moved\r\nLocation: \r\n", ""},
      {"http/1.1 301 Moved\r\nLocation: /next\r\n\r\n", std::nullopt},
      {"Location: /next\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt},
      {"", std::nullopt},
      // A bare CR or LF would carry text into the next request's lines: no redirect.
      {"HTTP/1.1 302 Found\r\nLocation: http://h/x\nX-Injected: 1\r\n\r\n", std::nullopt},
      {"HTTP/1.1 302 Found\r\nLocation: http://h/x\rX-Injected: 1\r\n\r\n", std::nullopt},
      {"HTTP/1.1 302 Found\r\nLocation: http://h/x\n", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    std::vector<char> reply = Buffer(c.reply);
    char *v = GetLocationHeader(reply.data());
    if (!c.value) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, c.value->c_str());
  }
  EXPECT_EQ(GetLocationHeader(nullptr), nullptr);
}

// The reply must start with an upper-case "HTTP/". The body is the text after the first empty
// line, ended by either CR LF CR LF or LF LF, and it may itself hold empty lines. A header block
// with no empty line gives null, while an empty body gives "".
TEST(GetHttpBody, Table) {
  struct Case {
    std::string reply;
    std::optional<std::string> body;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore", "body\r\n\r\nmore"},
      {"HTTP/1.0 200 OK\nA: b\n\nbody", "body"},
      {"HTTP/1.0 200 OK\r\n\r\n", ""},
      {"HTTP/1.0 200 OK\r\nA: b\r\n", std::nullopt},
      {"http/1.0 200 OK\r\n\r\nbody", std::nullopt},
      {"<html>\r\n\r\n</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    std::vector<char> reply = Buffer(c.reply);
    const char *b = GetHttpBody(reply.data());
    if (!c.body) {
      EXPECT_EQ(b, nullptr);
      continue;
    }
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, c.body->c_str());
  }
  EXPECT_EQ(GetHttpBody(nullptr), nullptr);
}

// The status is read only after an upper-case "HTTP/" and a space. Non-digit codes, a missing
// code, lower-case prefixes, empty text and null all give 0.
TEST(GetHttpStatus, Table) {
  struct Case {
    std::string reply;
    int status;
  } cases[] = {
      {"HTTP/1.1 302 Found", 302}, {"HTTP/1.0 200 OK\r\n\r\n", 200},
      {"HTTP/1.0 404", 404},       {"HTTP/1.0 2x0 X", 0},
      {"http/1.1 200 OK", 0},      {"HTTP/1.1", 0},
      {"HTTP 200 OK", 0},          {"HTTP/1.1 20", 20},
      {"HTTP/1.1 20 X", 0},        {"HTTP/1.1 -20 X", 0},
      {"HTTP/1.1 5000", 500},      {"", 0},
  };
  for (const auto &c : cases) {
    std::vector<char> reply = Buffer(c.reply);
    EXPECT_EQ(GetHttpStatus(reply.data()), c.status) << c.reply;
  }
  EXPECT_EQ(GetHttpStatus(nullptr), 0);
}

TEST(SetField, AnEmptyViewClearsTheField) {
  char field[8];
  std::memset(field, 'x', sizeof field);
  // A default string_view has a null data pointer, and the whole 8-byte field is still zeroed, not
  // just its first byte.
  SetField(field, std::string_view());  // no data pointer at all
  EXPECT_EQ(std::string(field, sizeof field), std::string(sizeof field, '\0'));
  SetField(field, "abc");
  EXPECT_STREQ(field, "abc");
}
