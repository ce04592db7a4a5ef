// Japanese encodings: the per-character arithmetic, the three text conversions (checked against
// glibc iconv for every JIS X 0208 character) and the guess of a reply's encoding.
#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/misc.h"

namespace {

// Tests the Japanese text helpers in engine/misc.h: the byte-class predicates, the row/cell to
// Shift-JIS pair arithmetic, the whole-text JIS, Shift-JIS and EUC-JP converters, and
// DetectCharset. Table tests fix the edge cases, such as dropped half characters, unrecognised
// escapes and input that comes back unchanged. The exhaustive tests build the JIS X 0208 set once
// through Jis0208, which asks Iconv about every EUC-JP pair, and then hold each converter to glibc
// byte for byte. Iconv keeps its converters open for the whole run, and the random tests use fixed
// seeds so a failure repeats.
const std::string kEsc = "\x1b";
// ISO-2022-JP escape that starts a two-byte JIS X 0208 run; kToSingle returns to ASCII, and the
// table below shows JisToSjis also leaves two-byte mode on ESC ( J.
const std::string kToDouble = kEsc + "$B";
const std::string kToSingle = kEsc + "(B";

// Each int becomes one byte through the char cast, so values such as 0x82 keep their bit pattern
// even where char is signed.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Tests compare Hex strings so a failure prints the bytes instead of raw mixed-encoding text;
// every byte is followed by a space.
std::string Hex(std::string_view s) {
  std::string h;
  for (unsigned char c : s) h += ByteToHex(c) + " ";
  return h;
}

// Whole-text conversion with glibc iconv; nullopt when iconv refuses the text.
// Converters are opened once per direction and reset before each use.
std::optional<std::string> Iconv(const char *to, const char *from, std::string_view in) {
  // Cache keyed by (to, from) names. The destructor runs at exit and closes only descriptors that
  // opened; a failed open is stored as -1 so it is neither retried nor closed.
  struct Converters {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    ~Converters() {
      for (auto &[names, cd] : open)
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  };
  static Converters converters;
  // try_emplace inserts only on the first request for a direction, and added tells whether
  // iconv_open still has to run.
  auto [it, added] = converters.open.try_emplace({to, from});
  if (added) it->second = iconv_open(to, from);
  iconv_t cd = it->second;
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Resets the shift state, because an earlier ISO-2022-JP conversion could have left the
  // descriptor in two-byte mode.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Room for 4 output bytes per input byte plus 16 for escapes; if iconv still runs out it fails
  // with E2BIG and the result is nullopt, not a truncated string.
  std::string out(in.size() * 4 + 16, '\0');
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size(), ol = out.size();
  char *op = out.data();
  // The second call with no input flushes the state, so stateful output ends with its closing
  // escape (for example ESC ( B after a JIS run).
  bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(op - out.data()));
  return out;
}

// Every JIS X 0208 character as row/cell bytes (0x21..0x7E each), found by asking iconv
// which EUC-JP pairs it decodes.
const std::vector<std::pair<uint8_t, uint8_t>> &Jis0208() {
  // Built once on first use from 94 × 94 = 8836 candidate pairs; the EUC-JP form sets the high bit
  // of each byte, e.g. 0x24,0x22 → 0xA4,0xA2, and pairs iconv rejects are left out.
  static const std::vector<std::pair<uint8_t, uint8_t>> all = [] {
    std::vector<std::pair<uint8_t, uint8_t>> v;
    for (int a = 0x21; a <= 0x7E; ++a)
      for (int b = 0x21; b <= 0x7E; ++b)
        if (Iconv("UTF-8", "EUC-JP", B({a | 0x80, b | 0x80}))) v.emplace_back(a, b);
    return v;
  }();
  return all;
}

}  // namespace

TEST(JapaneseChars, ByteClasses) {
  for (int c = 0; c < 256; ++c) {
    // The two ranges overlap on 0xA1..0xDF, so one byte alone cannot tell kana from the first byte
    // of an EUC-JP pair.
    EXPECT_EQ(IsHalfWidthKana(static_cast<uint8_t>(c)), c >= 0xA1 && c <= 0xDF) << c;
    EXPECT_EQ(IsEucByte(static_cast<uint8_t>(c)), c >= 0xA1 && c <= 0xFE) << c;
  }
}

TEST(JapaneseChars, PairArithmetic) {
  struct Case {
    int j1, j2;
    std::string sjis;
  } cases[] = {
      {0x24, 0x22, B({0x82, 0xA0})}, {0x30, 0x21, B({0x88, 0x9F})}, {0x21, 0x21, B({0x81, 0x40})},
      {0x21, 0x7E, B({0x81, 0x9E})}, {0x22, 0x21, B({0x81, 0x9F})}, {0x5F, 0x21, B({0xE0, 0x40})},
      {0x7E, 0x7E, B({0xEF, 0xFC})}, {0x21, 0x60, B({0x81, 0x80})},
  };
  // Each case is checked in both directions. Odd rows take second bytes 0x40..0x9E and even rows
  // 0x9F..0xFC (0x21,0x7E → 0x9E; 0x22,0x21 → 0x9F). 0x21,0x60 would land on 0x7F, which Shift-JIS
  // skips, so it becomes 0x80. Row 0x5F jumps over 0xA0..0xDF to a first byte of 0xE0.
  for (const auto &c : cases) {
    EXPECT_EQ(JisCharToSjis(static_cast<uint8_t>(c.j1), static_cast<uint8_t>(c.j2)), c.sjis)
        << c.j1 << "," << c.j2;
    EXPECT_EQ(SjisCharToJis(static_cast<uint8_t>(c.sjis[0]), static_cast<uint8_t>(c.sjis[1])),
              B({c.j1, c.j2}));
  }
  // A first byte outside 0x21..0x7E drops the pair; a second byte that would exceed 0xFF fails.
  EXPECT_EQ(JisCharToSjis(0x20, 0x30), "");
  EXPECT_EQ(JisCharToSjis(0x7F, 0x30), "");
  // Even row: 0x90 + 0x7E = 0x10E, which does not fit in a byte.
  EXPECT_EQ(JisCharToSjis(0x22, 0x90), "");
  EXPECT_EQ(SjisCharToJis(0x82, 0x10), "");  // second byte below 0x1F
}

TEST(JisToSjis, Table) {
  struct Case {
    const char *what;
    std::string in, out;
  } cases[] = {
      {"hiragana", kToDouble + B({0x24, 0x22}) + kToSingle, B({0x82, 0xA0})},
      {"kanji", kToDouble + B({0x30, 0x21}) + kToSingle, B({0x88, 0x9F})},
      {"mixed", "ab" + kToDouble + B({0x24, 0x22, 0x24, 0x24}) + kEsc + "(Jcd",
       "ab" + B({0x82, 0xA0, 0x82, 0xA2}) + "cd"},
      {"no closing escape", kToDouble + B({0x24, 0x22}), B({0x82, 0xA0})},
      {"ascii", "plain text\r\n", "plain text\r\n"},
      {"empty", "", ""},
      {"old escape is not recognised", kEsc + "$@" + B({0x24, 0x22}) + kToSingle,
       kEsc + "$@" + B({0x24, 0x22})},
      {"other escapes are text", kEsc + "$(D" + "x", kEsc + "$(D" + "x"},
      {"pair with a control first byte is dropped", kToDouble + "\r\n" + kToSingle + "a", "a"},
      {"dropped pair never fails", kToDouble + B({0x0A, 0x90}) + kToSingle + "a", "a"},
      {"half a character at the end is dropped", kToDouble + B({0x24, 0x22, 0x24}), B({0x82, 0xA0})},
      {"second byte out of range", kToDouble + B({0x22, 0x90}) + kToSingle,
       kToDouble + B({0x22, 0x90}) + kToSingle},
      {"escape cut short", "a" + kEsc + "$", "a" + kEsc + "$"},
      {"unknown escape inside two-byte text is a pair", kToDouble + kEsc + "(b" + "c" + kToSingle + "d",
       B({0xE1, 0xE1}) + "d"},
  };
  // A pair with a bad first byte is dropped, but the 0x22,0x90 case returns the input escapes and
  // all. Inside two-byte mode an unknown escape is plain data: ESC ( is dropped as a control pair,
  // then b,c (0x62,0x63) become 0xE1,0xE1.
  for (const auto &c : cases) EXPECT_EQ(Hex(JisToSjis(c.in)), Hex(c.out)) << c.what;
}

TEST(SjisToJis, Table) {
  struct Case {
    const char *what;
    std::string in, out;
  } cases[] = {
      {"hiragana then ascii", B({0x82, 0xA0}) + "A", kToDouble + B({0x24, 0x22}) + kToSingle + "A"},
      {"ascii", "plain text\r\n", "plain text\r\n"},
      {"empty", "", ""},
      {"a first byte at the end is dropped", "ab" + B({0x82, 0xA0, 0x82}),
       "ab" + kToDouble + B({0x24, 0x22}) + kToSingle},
      {"half-width katakana stays 8-bit", B({0xB1}), B({0xB1})},
      {"two runs", "a" + B({0x82, 0xA0, 0x82, 0xA2}) + "b" + B({0x88, 0x9F}),
       "a" + kToDouble + B({0x24, 0x22, 0x24, 0x24}) + kToSingle + "b" + kToDouble + B({0x30, 0x21}) +
           kToSingle},
      {"katakana after kanji switches back", B({0x88, 0x9F, 0xB1}),
       kToDouble + B({0x30, 0x21}) + kToSingle + B({0xB1})},
      {"second byte out of range", "x" + B({0x82, 0x10}), "x" + B({0x82, 0x10})},
  };
  // A pair run is opened with ESC $ B and closed with ESC ( B before the next single byte and at
  // the end of the text. Half-width katakana is copied as one 8-bit byte, and a lead byte followed
  // by 0x10 leaves the input as it was.
  for (const auto &c : cases) EXPECT_EQ(Hex(SjisToJis(c.in)), Hex(c.out)) << c.what;
}

TEST(EucToSjis, Table) {
  struct Case {
    const char *what;
    std::string in, out;
  } cases[] = {
      {"hiragana", B({0xA4, 0xA2}), B({0x82, 0xA0})},
      {"half-width katakana", B({0x8E, 0xB1}), B({0xB1})},
      {"mixed", "ok " + B({0xA4, 0xA2, 0x8E, 0xB1}) + "\r\n", "ok " + B({0x82, 0xA0, 0xB1}) + "\r\n"},
      {"ascii", "plain", "plain"},
      {"empty", "", ""},
      {"first byte then ascii", B({0xA4}) + "A", B({0xA4}) + "A"},
      {"a first byte at the end is dropped", "ab" + B({0xA4, 0xA2, 0xA4}), "ab" + B({0x82, 0xA0})},
      {"a katakana marker at the end is dropped", B({0xA4, 0xA2, 0x8E}), B({0x82, 0xA0})},
      {"katakana marker before ascii", B({0x8E}) + "A", B({0x8E}) + "A"},
      {"stray 8-bit byte", B({0xA4, 0xA2, 0x80}), B({0xA4, 0xA2, 0x80})},
      {"byte 0xFF", B({0xA4, 0xA2, 0xFF}), B({0xA4, 0xA2, 0xFF})},
      // JIS X 0212 has no Shift-JIS form: the marker stays and the pair after it is converted.
      {"JIS X 0212", B({0x8F, 0xB0, 0xA1}), B({0x8F, 0x88, 0x9F})},
      {"JIS X 0212 cut short is dropped", B({0xA4, 0xA2, 0x8F, 0xB0}), B({0x82, 0xA0})},
      {"JIS X 0212 with a bad second byte", B({0x8F, 0x41}), B({0x8F, 0x41})},
  };
  // An EUC-JP pair loses its high bits and then follows the JIS arithmetic: 0xA4,0xA2 → 0x24,0x22
  // → 0x82,0xA0. 0x8E followed by a kana byte becomes that byte alone. A marker or lead byte
  // before ASCII, and stray 0x80 or 0xFF bytes, make the whole result equal to the input.
  for (const auto &c : cases) EXPECT_EQ(Hex(EucToSjis(c.in)), Hex(c.out)) << c.what;
}

TEST(EucToSjis, LeavesShiftJisAlone) {
  // Shift-JIS that is not well-formed EUC-JP must come back unchanged.
  for (std::string sjis : {"失敗", "更新に失敗しました", "エラー: 認証失敗", "ﾃｽﾄ 失敗", "表示"}) {
    // The result must match byte for byte, so input that is not well-formed EUC-JP is never
    // altered.
    EXPECT_EQ(EucToSjis(sjis), sjis) << Hex(sjis);
  }
}

TEST(Conversions, AgreeWithIconvForEveryJis0208Character) {
  const auto &all = Jis0208();
  // 6879 is the size of JIS X 0208, so an iconv with a smaller table fails here instead of quietly
  // checking fewer characters.
  ASSERT_EQ(all.size(), 6879u);
  for (auto [a, b] : all) {
    // Every failure inside the loop is labelled with the row/cell bytes being checked.
    SCOPED_TRACE(Hex(B({a, b})));
    std::string euc = B({a | 0x80, b | 0x80});
    std::string jis = kToDouble + B({a, b}) + kToSingle;
    std::optional<std::string> sjis = Iconv("SHIFT_JIS", "EUC-JP", euc);
    ASSERT_TRUE(sjis);
    ASSERT_EQ(Hex(EucToSjis(euc)), Hex(*sjis));
    // Code page 932 agrees with JIS on the byte level for all of JIS X 0208.
    ASSERT_EQ(Iconv("CP932", "EUC-JP", euc), sjis);
    // A single character wrapped in escapes must give the same two bytes as glibc.
    ASSERT_EQ(Hex(JisToSjis(jis)), Hex(*Iconv("SHIFT_JIS", "ISO-2022-JP", jis)));
    // The reverse direction must reproduce glibc's escapes exactly, including the closing ESC ( B
    // at the end of the text.
    ASSERT_EQ(Hex(SjisToJis(*sjis)), Hex(*Iconv("ISO-2022-JP", "SHIFT_JIS", *sjis)));
    ASSERT_EQ(JisCharToSjis(a, b), *sjis);
    ASSERT_EQ(SjisCharToJis(static_cast<uint8_t>((*sjis)[0]), static_cast<uint8_t>((*sjis)[1])), B({a, b}));
  }
}

TEST(Conversions, AgreeWithIconvOnMixedText) {
  // All of JIS X 0208 interleaved with ASCII runs of random length. 0x5C and 0x7E are left out
  // of the ASCII: glibc's SHIFT_JIS reads them as yen sign and overline (JIS X 0201 Roman).
  std::mt19937 rng(7);
  std::string ascii;
  for (int c = 0x20; c < 0x7F; ++c)
    if (c != 0x5C && c != 0x7E) ascii += static_cast<char>(c);
  ascii += "\r\n\t";
  std::string euc;
  for (auto [a, b] : Jis0208()) {
    euc += B({a | 0x80, b | 0x80});
    // About one character in three is followed by ASCII; n is 0..7 and the loop runs while n >= 0,
    // so each run has 1 to 8 characters.
    if (rng() % 3 == 0)
      for (int n = rng() % 8; n >= 0; --n) euc += ascii[rng() % ascii.size()];
  }
  std::optional<std::string> sjis = Iconv("SHIFT_JIS", "EUC-JP", euc);
  // glibc's ISO-2022-JP form is both the input for JisToSjis and the expected output of SjisToJis.
  std::optional<std::string> jis = Iconv("ISO-2022-JP", "EUC-JP", euc);
  ASSERT_TRUE(sjis && jis);
  // Plain == inside EXPECT_TRUE, so a failure does not print the multi-kilobyte strings.
  EXPECT_TRUE(EucToSjis(euc) == *sjis);
  EXPECT_TRUE(JisToSjis(*jis) == *sjis);
  EXPECT_TRUE(SjisToJis(*sjis) == *jis);
}

TEST(Conversions, RandomShiftJisSurvivesTheRoundTrip) {
  std::mt19937 rng(11);
  const auto &all = Jis0208();
  for (int round = 0; round < 200; ++round) {
    std::string sjis;
    for (int n = rng() % 40; n > 0; --n) {
      switch (rng() % 3) {
        case 0:
          // Printable ASCII 0x20..0x7E; here 0x5C and 0x7E are allowed because no iconv is
          // involved.
          sjis += static_cast<char>(0x20 + rng() % 0x5F);
          break;
        case 1:
          sjis += static_cast<char>(0xA1 + rng() % 0x3F);
          break;  // half-width katakana
        default: {
          auto [a, b] = all[rng() % all.size()];
          sjis += JisCharToSjis(a, b);
        }
      }
    }
    // The round trip must return the exact bytes, including kana that follows a kanji, where
    // SjisToJis has to close the two-byte run first.
    EXPECT_EQ(Hex(JisToSjis(SjisToJis(sjis))), Hex(sjis));
  }
}

TEST(DetectCharset, Table) {
  // The tag runs past 255 characters, so its charset must be ignored.
  std::string longMeta = "<meta " + std::string(300, 'x') + " charset=euc-jp>";
  struct Case {
    const char *what;
    std::string text, result;
  } cases[] = {
      {"shift_jis meta",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">", "SJIS"},
      {"x-sjis", "<META content='text/html; CHARSET=x-sjis'>", "SJIS"},
      {"euc-jp meta",
       "<meta http-equiv=Content-Type content=\"text/html; charset=EUC-JP\">" + B({0x82, 0xA0}), "EUC"},
      {"iso-2022-jp gives nothing",
       "<meta content=\"text/html; charset=ISO-2022-JP\">" + kToDouble + "$\"" + kToSingle, ""},
      {"plain jis", "<meta charset=jis>", "JIS"},
      {"utf-8", "<meta charset=\"UTF-8\">" + B({0xA4, 0xA2}), ""},
      {"meta without charset skipped", "<meta name=x><Meta charset=euc-jp>", "EUC"},
      {"meta cut short is skipped", "<meta charset=sjis", ""},
      {"meta longer than 255 characters is skipped", longMeta, ""},
      {"well-formed EUC-JP", "result: " + B({0xA4, 0xA2, 0xA4, 0xA4, 0x8E, 0xB1}), "EUC"},
      {"Shift-JIS is not EUC-JP", "失敗しました", ""},
      {"Shift-JIS kanji with high second bytes", "表示", ""},
      {"jis escapes", "x" + kToDouble + "$\"" + kToSingle, "JIS"},
      {"jis without ESC", "a$Bb(Jc", "JIS"},
      {"(B before $B", "(B$B", ""},
      {"ascii", "<html>plain</html>", ""},
      {"empty", "", ""},
  };
  // The meta charset wins over the bytes (the EUC-JP meta with Shift-JIS bytes gives EUC, and
  // UTF-8 with EUC bytes gives ""). An ISO-2022-JP label gives "" while "jis" gives JIS. Without a
  // usable meta, well-formed EUC-JP gives EUC, and $B before (B gives JIS even without ESC.
  for (const auto &c : cases) EXPECT_EQ(DetectCharset(c.text.c_str()), c.result) << c.what;
  EXPECT_EQ(DetectCharset(nullptr), "");
}
