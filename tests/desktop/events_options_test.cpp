#include "desktop/events_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(SplitText, KeepsEmptyPieces) {
  struct Case {
    const char *text;
    Lines pieces;
  } cases[] = {{"", {}},          {"a", {"a"}},    {"a|b", {"a", "b"}},
               {"a|", {"a", ""}}, {"|", {"", ""}}, {"||x", {"", "", "x"}}};
  for (const Case &c : cases) EXPECT_EQ(SplitText(c.text, '|'), c.pieces) << c.text;
}

TEST(OptionDef, LabelsDisplayNamesAndOfferedValues) {
  struct Case {
    const char *entry;
    const char *label;
    Lines names;
    Lines offered;
  } cases[] = {
      {"MX\nmx=\nNO|YES", "MX", {}, {"NO", "YES"}},
      {"ワイルドカード,無効|有効\n&wildcard=\n0|1", "ワイルドカード", {"無効", "有効"}, {"無効", "有効"}},
      // A second comma ends the display names; fewer names than choices leave the rest.
      {"速度,遅い|速い,注記\ns=\n1|2|3", "速度", {"遅い", "速い"}, {"遅い", "速い", "3"}},
      {"空,\nk=\na|b", "空", {}, {"a", "b"}},
      {"only label", "only label", {}, {}},
  };
  for (const Case &c : cases) {
    TOptionDef def(c.entry);
    EXPECT_EQ(def.Label(), c.label) << c.entry;
    EXPECT_EQ(def.DisplayNames(), c.names) << c.entry;
    EXPECT_EQ(def.OfferedValues(), c.offered) << c.entry;
  }
}

// Options of a definition used by the tables below.
const Lines kOptions = {
    "ワイルドカード,無効|有効\n&wildcard=\n0|1",  // display names
    "MX\nmx=\nNO|YES",                            // plain
    "Backup\nbk=\n",                              // no choices
    "Offline\n&\nOFF|ON",                         // matched by value only
};

TEST(OptionRows, DefaultsWithoutSavedText) {
  std::vector<TOptionRow> rows = BuildOptionRows(kOptions, "");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Caption, "ワイルドカード");
  EXPECT_EQ(rows[0].Value, "無効");
  EXPECT_EQ(rows[1].Caption, "MX");
  EXPECT_EQ(rows[1].Value, "NO");
  EXPECT_EQ(rows[2].Value, "");
  EXPECT_EQ(rows[3].Value, "OFF");
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].Definition, i);
}

TEST(OptionRows, SavedPairsMatchKeysOrValues) {
  struct Case {
    const char *saved;
    Lines values;  // shown values of the four rows
  } cases[] = {
      // What the editor stores gives the same rows back.
      {"&wildcard=\n1\nmx=\nYES\nbk=\nmx2\n&\nON\n&ip=\n&auto=1", {"有効", "YES", "mx2", "ON"}},
      // Keys are found inside key lines; the first matching pair wins.
      {"wildcard\n0\nmx\nX\nmx=\nY", {"無効", "X", "", "OFF"}},
      // An empty or "&" key sets every row whose choice line holds the value.
      {"\nON\n", {"無効", "NO", "", "ON"}},
      {"&\n1", {"有効", "NO", "", "OFF"}},
      // A saved value that is no choice shows the first display name.
      {"&wildcard=\n7", {"無効", "NO", "", "OFF"}},
      // A key that no row has is dropped; a last line without partner pairs with "".
      {"zzz=\n1\nmx=", {"無効", "", "", "OFF"}},
      // An empty value occurs nowhere, so an empty key with it matches nothing.
      {"\n\n\n", {"無効", "NO", "", "OFF"}},
  };
  for (const Case &c : cases) {
    std::vector<TOptionRow> rows = BuildOptionRows(kOptions, c.saved);
    Lines values;
    for (const TOptionRow &row : rows) values.push_back(row.Value);
    EXPECT_EQ(values, c.values) << c.saved;
  }
}

TEST(OptionRows, OneKeyInTwoRowsSetsBoth) {
  Lines options = {"A\nmx=\nx", "B\nbackmx=\ny"};
  std::vector<TOptionRow> rows = BuildOptionRows(options, "mx=\nZ");
  EXPECT_EQ(rows[0].Value, "Z");
  EXPECT_EQ(rows[1].Value, "Z");
}

TEST(OptionsText, StoredValuesKeysAndDefinitionTexts) {
  std::vector<TOptionRow> rows = BuildOptionRows(kOptions, "");
  rows[0].Value = "有効";
  rows[1].Value = "typed value";
  EXPECT_EQ(BuildOptionsText(rows, kOptions, "&ip=%IP%", "&auto=1"),
            "&wildcard=\n1\nmx=\ntyped value\nbk=\n\n&\nOFF\n&ip=%IP%\n&auto=1");
  EXPECT_EQ(rows[0].Value, "1");  // the shown value becomes the stored one

  std::vector<TOptionRow> none;
  EXPECT_EQ(BuildOptionsText(none, {}, "X", "Y"), "\nX\nY");
  Lines one = {"m\nm=\n1|2"};
  std::vector<TOptionRow> single = BuildOptionRows(one, "");
  EXPECT_EQ(BuildOptionsText(single, one, "X", "Y"), "m=\n1\nX\nY");
}

TEST(OptionsText, DisplayNameScanGoesOnWithTheNewValue) {
  // Choices b|a, names a|b: each match at position 1 is matched again at position 0.
  Lines options = {"L,a|b\nk=\nb|a"};
  EXPECT_EQ(BuildOptionRows(options, "")[0].Value, "a");       // stored b -> a
  EXPECT_EQ(BuildOptionRows(options, "k=\na")[0].Value, "a");  // stored a -> b -> a
  std::vector<TOptionRow> rows = BuildOptionRows(options, "");
  rows[0].Value = "b";  // shown b -> a -> b
  std::string text = BuildOptionsText(rows, options, "", "");
  EXPECT_EQ(text, "k=\nb\n\n");
}

TEST(OptionsText, LimitIsInBytes) {
  // 254 bytes fit, 255 do not; a double-byte character counts twice.
  Lines options = {"v\nv=\n"};
  std::vector<TOptionRow> rows = BuildOptionRows(options, "");
  rows[0].Value = std::string(254 - 5, 'x');  // "v=" LF value LF LF
  EXPECT_EQ(BuildOptionsText(rows, options, "", "").size(), OptionsTextMax);
  rows[0].Value = std::string(248, 'x') + "字";
  EXPECT_EQ(BuildOptionsText(rows, options, "", "").size(), OptionsTextMax + 1);
}

TEST(OptionsText, TypedValuesLoseLineFeeds) { EXPECT_EQ(TypedOptionValue("a\nb\n"), "a b "); }

}  // namespace
