/*
 * Checks the Shift-JIS conversions: FromSjis, ToSjis, SjisLength, SjisOf and SjisShown on texts
 * that convert and texts that don't, and the widget helpers, which hand back a widget's bytes as
 * they were given until the user edits the text. The parameterised cases decode each byte string,
 * encode it back and compare both the bytes and the byte count.
 */
#include "desktop/sjistext.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <functional>
#include <optional>
#include <string>

#include "desktop/sjislimit.h"

// One round-trip case; `name` becomes the test's suffix, `sjis` holds the bytes and `text` the
// expected UTF-16.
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
  // SjisLength counts bytes, not characters: the three half-width kana take one byte each, while
  // each kanji takes two.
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
  // The byte that starts no character becomes one replacement character and the following 'x'
  // survives, giving a size of 2.
  EXPECT_EQ(FromSjis(std::string("\xA0x", 2)).size(), 2);
}

TEST(SjisTextTest, CharactersWithoutShiftJisFormAreRefused) {
  std::string out = "kept";
  EXPECT_FALSE(ToSjis(QString::fromUtf16(u"a\u00E9b"), out));  // é
  // A refused conversion leaves the output string as it was.
  EXPECT_EQ(out, "kept");
  // One code point in two UTF-16 units still has no form, so the length is -1 rather than a count.
  EXPECT_EQ(SjisLength(QString::fromUtf16(u"\U0001F600")), -1);
}

TEST(SjisOfTest, FailureIsNoEmptyText) {
  // An empty QString converts to an empty string, which is told apart from failure (nullopt).
  EXPECT_EQ(SjisOf(QString()), std::optional<std::string>(""));
  EXPECT_EQ(SjisOf(QString::fromUtf16(u"ｴﾗｰ")), std::optional<std::string>("ｴﾗｰ"));
  for (const char16_t *text : {u"\u00E9", u"caf\u00E9", u"\u00DF", u"\U0001F600"})
    EXPECT_EQ(SjisOf(QString::fromUtf16(text)), std::nullopt);
  // Each character without a form becomes one '?': ü gives one, and the emoji, two UTF-16 units,
  // also gives one.
  EXPECT_EQ(SjisShown(QString::fromUtf16(u"m\u00FCller \U0001F600ｴ")), "m?ller ?ｴ");
}

// A widget's text goes back as the bytes it was given, or as those of the item it shows, until
// the user changes it; then it is converted.
TEST(SjisTextOfTest, GivenBytesComeBackUntilTheTextChanges) {
  const std::string twin = "\xED\x40", other = "\xFA\x5C", broken("\x82\x20", 2);
  // Both byte pairs decode to the same text, so only keeping the given bytes lets SjisTextOf
  // return `twin` rather than `other`.
  ASSERT_EQ(FromSjis(twin), FromSjis(other));
  struct Case {
    const char *name;
    std::function<void(QLineEdit &, QComboBox &)> act;
    std::optional<std::string> edit, combo;
  } cases[] = {
      {"given",
       [&](QLineEdit &e, QComboBox &c) {
         SetSjisText(&e, twin);
         SetSjisEditText(&c, twin);
       },
       twin, twin},
      {"no character",
       [&](QLineEdit &e, QComboBox &c) {
         SetSjisText(&e, broken);
         SetSjisEditText(&c, broken);
       },
       broken, broken},
      {"changed",
       [&](QLineEdit &e, QComboBox &c) {
         SetSjisText(&e, twin);
         // Once the text is edited, it is converted afresh, and that conversion yields `other`'s
         // bytes, not `twin`'s.
         e.setText(e.text() + QStringLiteral("x"));
         SetSjisEditText(&c, twin);
         c.setEditText(c.currentText() + QStringLiteral("x"));
       },
       other + "x", other + "x"},
      {"item",
       [&](QLineEdit &, QComboBox &c) {
         // The limit of 8 drops the nine-byte item, so index 1 is still `twin`.
         SetSjisItems(&c, {"a", twin, std::string(9, 'l')}, 8);
         c.setCurrentIndex(1);
       },
       "", twin},
      {"items keep the text",
       [&](QLineEdit &, QComboBox &c) {
         SetSjisEditText(&c, twin);
         // Replacing the items does not discard the bytes held for the edit text.
         SetSjisItems(&c, {"a"}, 8);
       },
       "", twin},
      {"unheld",
       [&](QLineEdit &e, QComboBox &c) {
         // Text set straight on the widgets holds no bytes, and é has no Shift-JIS form, so both
         // give nullopt.
         e.setText(QString::fromUtf16(u"\u00E9"));
         c.setEditText(QString::fromUtf16(u"\u00E9"));
       },
       std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    QLineEdit edit;
    QComboBox combo;
    // Only an editable combo box keeps the text given through setEditText.
    combo.setEditable(true);
    c.act(edit, combo);
    EXPECT_EQ(SjisTextOf(&edit), c.edit) << c.name;
    EXPECT_EQ(SjisTextOf(&combo), c.combo) << c.name;
  }
  QComboBox combo;
  SetSjisItems(&combo, {"a", std::string(9, 'l')}, 8);
  // Nine bytes exceed the limit of 8, so only "a" is added.
  EXPECT_EQ(combo.count(), 1);
}
