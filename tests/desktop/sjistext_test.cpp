#include "desktop/sjistext.h"

#include <gtest/gtest.h>

#include <string>

struct SjisCase {
  const char *name;
  std::string sjis;
  const char16_t *text;
};

class SjisText : public testing::TestWithParam<SjisCase> {};

TEST_P(SjisText, RoundTrips) {
  const SjisCase &c = GetParam();
  QString q = FromSjis(c.sjis);
  EXPECT_EQ(q, QString::fromUtf16(c.text));
  std::string back;
  ASSERT_TRUE(ToSjis(q, back));
  EXPECT_EQ(back, c.sjis);
  EXPECT_EQ(SjisLength(q), static_cast<int>(c.sjis.size()));
}

// Literals are Shift-JIS: the bytes the engine logs and mails.
INSTANTIATE_TEST_SUITE_P(Texts, SjisText,
                         testing::Values(SjisCase{"Empty", "", u""},
                                         SjisCase{"Ascii", "Velk/1.62", u"Velk/1.62"},
                                         SjisCase{"Kanji", "すでに起動しています", u"すでに起動しています"},
                                         SjisCase{"HalfWidthKana", "ｴﾗｰ", u"ｴﾗｰ"},
                                         SjisCase{"FullWidthDigits", "３分毎", u"３分毎"},
                                         SjisCase{"Backslash", "C:\\a", u"C:\\a"}),
                         [](const testing::TestParamInfo<SjisCase> &p) { return std::string(p.param.name); });

TEST(SjisTextTest, BytesThatAreNoCharacterShowAsReplacement) {
  // A lone lead byte at the end and a byte that starts no character.
  EXPECT_EQ(FromSjis(std::string("ab\x82", 3)), QString::fromUtf16(u"ab\uFFFD"));
  EXPECT_EQ(FromSjis(std::string("\xA0x", 2)).size(), 2);
}

TEST(SjisTextTest, CharactersWithoutShiftJisFormAreRefused) {
  std::string out = "kept";
  EXPECT_FALSE(ToSjis(QString::fromUtf16(u"a\u00E9b"), out));  // é
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(SjisLength(QString::fromUtf16(u"\U0001F600")), -1);
}
