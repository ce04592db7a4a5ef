// Placeholder templates in the forms of the plug-ins that use them.
#include "plugins/common/placeholders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The four values of the GnuDIP-over-HTTP plug-in.
std::optional<std::string> FourValues(char which) {
  // Answers only for the digits 0 to 3; any other character gets no value, and the table's
  // unknown-digit rows depend on that.
  switch (which) {
    case '0':
      return std::string("D1G");
    case '1':
      return std::string("SALT");
    case '2':
      return std::string("T1ME");
    case '3':
      return std::string("S1GN");
    default:
      return std::nullopt;
  }
}

// The plug-ins that know one value.
std::optional<std::string> OneValue(char which) {
  // Only digit 0 has a value here, so the one-value rows show what happens with a second
  // placeholder.
  if (which == '0') return std::string("TOKEN");
  return std::nullopt;
}

// name labels the generated test, four picks the value function, templ is the text to expand and
// expected is the complete result.
struct Case {
  const char *name;
  bool four;
  const char *templ;
  const char *expected;
};

// The rows show the rule: a bracket pair that starts with L or l and holds up to three characters
// is replaced, and only the character after L picks the value; four characters or another letter
// stay as written; an unknown or missing digit repeats the last value found, or gives nothing if
// no value came before it.
const Case kCases[] = {
    {"Empty", true, "", ""},
    {"NoPlaceholders", true, "user=a&domn=b&reqc=0", "user=a&domn=b&reqc=0"},
    {"UpperAndLowerCase", true, "pass=<L0>&salt=<l1>&x=1", "pass=D1G&salt=SALT&x=1"},
    {"AllFour", true, "<L0>/<L1>/<L2>/<L3>", "D1G/SALT/T1ME/S1GN"},
    {"OnlyTwoCharactersCount", true, "a<L0x>b", "aD1Gb"},
    {"FourCharactersBetweenStays", true, "a<L0xy>b", "a<L0xy>b"},
    {"OneLetterTagStays", true, "<b>bold</b>", "<b>bold</b>"},
    {"GreaterThanAlone", true, "a>b<L1>", "a>bSALT"},
    {"EmptyBrackets", true, "<>", "<>"},
    {"UnknownGetsTheLastValue", true, "<L2>-<L7>", "T1ME-T1ME"},
    {"UnknownFirstGetsNothing", true, "<L9>-<L0>", "-D1G"},
    {"LWithoutDigit", true, "<L0><L>", "D1GD1G"},
    {"AdjacentPlaceholders", true, "<L3><L2><L1><L0>", "S1GNT1MESALTD1G"},
    {"OneValueForm", false, "v=<L0>", "v=TOKEN"},
    {"OneValueFormSecondKnowsOnlyTheLast", false, "<L0>&<L1>", "TOKEN&TOKEN"},
    {"OneValueFormSecondFirst", false, "<L1>&<L0>", "&TOKEN"},
    {"LongerTextAroundIt", true, "https://h/p?a=<L0>&b=c", "https://h/p?a=D1G&b=c"},
};

class Placeholders : public testing::TestWithParam<Case> {};

TEST_P(Placeholders, Expand) {
  const Case &c = GetParam();
  // The wrapper is built from either plain function, so the same expansion runs against the
  // four-value form and the one-value form.
  TPlaceholderValue v = c.four ? TPlaceholderValue(FourValues) : TPlaceholderValue(OneValue);
  EXPECT_EQ(ExpandPlaceholders(c.templ, v), c.expected);
}

// Each instance is named after its row, so a failure report names the row.
INSTANTIATE_TEST_SUITE_P(Table, Placeholders, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(PlaceholdersEnd, ValueHoldingAPlaceholderIsNotExpandedAgain) {
  int calls = 0;
  auto selfish = [&](char which) -> std::optional<std::string> {
    ++calls;
    if (which == '0') return std::string("<L0><L1>");
    if (which == '1') return std::string("one");
    return std::nullopt;
  };
  // The value for <L0> contains placeholder text but is copied as it is; calls staying at 1 shows
  // the inserted text is not scanned again.
  EXPECT_EQ(ExpandPlaceholders("x<L0>y", selfish), "x<L0><L1>y");
  EXPECT_EQ(calls, 1);
}

TEST(PlaceholdersEnd, ValuesAreAskedForInTheirOrder) {
  std::string order;
  auto record = [&](char which) -> std::optional<std::string> {
    order += which;
    return std::string(1, which);
  };
  // record returns the character it was asked for, so the result and the log together show one
  // call per placeholder, left to right, with a repeated placeholder asked again.
  EXPECT_EQ(ExpandPlaceholders("<L1><L0><L1>", record), "101");
  EXPECT_EQ(order, "101");
}

}  // namespace
