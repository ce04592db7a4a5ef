/*
 * Tests the INI reader ReadIniString, the loading and saving of the global Settings through
 * velk.ini, the stored form of the check-script credential, and ParseInt. Each case writes its own
 * file into a fresh TempDir, so no case sees another's file. The load tests first reset the global
 * Settings to a default TSettings and then call LoadSettings, so each case starts from defaults
 * whatever earlier cases left behind. Saving is checked twice: once against the exact bytes it
 * writes, and once by loading the saved file back and comparing field by field.
 */
#include "engine/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/global.h"
#include "platform/profile.h"
#include "tests/common/test_util.h"

namespace {

// One file and one lookup. size is the buffer size given to ReadIniString, which includes room for
// the terminator: with size 4, "abcdef" comes back as "abc".
struct IniCase {
  const char *name;
  std::string file;
  const char *section;
  const char *key;
  const char *def;
  size_t size;
  std::string expected;
};

// Lets gtest print only the case name, instead of dumping the whole struct in a failure message.
void PrintTo(const IniCase &c, std::ostream *os) { *os << c.name; }

class ReadIni : public ::testing::TestWithParam<IniCase> {};

TEST_P(ReadIni, Reads) {
  const IniCase &c = GetParam();
  TempDir dir;
  std::string path = dir.file("x.ini");
  WriteTestFile(path, c.file);
  // buf starts non-empty, so a call that left buf untouched cannot pass; every result, the default
  // included, must replace it completely.
  std::string buf = "junk";
  ReadIniString(c.section, c.key, c.def, path, c.size, buf);
  EXPECT_EQ(buf, c.expected);
}

// Longer than the 1024 bytes the reader keeps of a line. After "k=" takes 2 of those bytes, 1022
// bytes of value are left.
const std::string kLong(1100, 'x');

// Matching ignores ASCII case, but only the first matching section counts. The key must be
// followed directly by '='. A tab or CR ends the value, while blanks after '=' are kept. A last
// line without LF is ignored, and so is text before the first header. Repeated keys are joined
// with LF. An empty key returns every line of the section except comments and blank lines. Cutting
// keeps size-1 bytes: in JoinCutToSize, size 5 keeps "ab\nc". In CutNeverSplitsDoubleByte, size 3
// would keep "a\x82", but the last byte is dropped rather than split the double-byte character.
const IniCase kIniCases[] = {
    {"Plain", "[Option]\r\nLog=1\r\n", "Option", "Log", "0", 129, "1"},
    {"SectionAndKeyIgnoreAsciiCase", "[OPTION]\nlog=1\n", "option", "LOG", "0", 129, "1"},
    {"FirstSectionOnly", "[Option]\nA=1\n[Other]\n[Option]\nLog=1\n", "Option", "Log", "d", 129, "d"},
    {"BlankBeforeEqualsDoesNotMatch", "[Option]\nLog =1\n", "Option", "Log", "d", 129, "d"},
    {"BlankAfterEqualsKept", "[Option]\nPingHost= host\n", "Option", "PingHost", "", 129, " host"},
    {"TabEndsValue", "[Option]\nLog=1\tmore\n", "Option", "Log", "", 129, "1"},
    {"CrEndsValue", "[Option]\r\nSendTo=a b \r\n", "Option", "SendTo", "", 129, "a b "},
    {"LeadingBlanksOfLineSkipped", "[Option]\n \t Log=1\n", "Option", "Log", "", 129, "1"},
    {"LastLineWithoutLfIgnored", "[Option]\nA=1\nLog=1", "Option", "Log", "d", 129, "d"},
    {"LinesBeforeHeaderSkipped", "Log=1\n[Option]\nX=2\n", "Option", "Log", "d", 129, "d"},
    {"BlanksInsideBracketsDoNotMatch", "[ Option ]\nLog=1\n", "Option", "Log", "d", 129, "d"},
    {"HeaderWithTextAfterIsNoHeader", "[Other]\n[Option] x\nLog=1\n", "Option", "Log", "d", 129, "d"},
    {"WholeKeyOnly", "[Option]\nLogX=1\nLo=2\n", "Option", "Log", "d", 129, "d"},
    {"CommentSkipped", "[Option]\n;Log=1\n", "Option", "Log", "d", 129, "d"},
    {"RepeatedKeyJoined", "[Option]\nLog=1\nLog=2\n", "Option", "Log", "", 129, "1\n2"},
    {"OnlyEmptyValuesGiveDefault", "[Option]\nLog=\n", "Option", "Log", "d", 129, "d"},
    {"EmptyKeyWholeSection", "[S]\n;comment\n\nline one\n[T]\nx\n", "S", "", "", 129, "line one"},
    {"EmptyKeyTwoLines", "[S]\r\na=1\r\nb = 2\r\n", "S", "", "", 129, "a=1\nb = 2"},
    {"CutToSize", "[S]\nk=abcdef\n", "S", "k", "", 4, "abc"},
    {"JoinCutToSize", "[S]\nk=ab\nk=cd\n", "S", "k", "", 5, "ab\nc"},
    {"CutNeverSplitsDoubleByte", "[S]\nk=a\x82\xa0\n", "S", "k", "", 3, "a"},
    {"LongLineKeeps1024Bytes", "[S]\nk=" + kLong + "\n", "S", "k", "", 2000, kLong.substr(0, 1022)},
    {"DefaultCutToSize", "", "S", "k", "default", 4, "def"},
};

// gtest needs the generated names to be made only of letters, digits and underscores, so every
// name in the table is written that way.
INSTANTIATE_TEST_SUITE_P(Cases, ReadIni, ::testing::ValuesIn(kIniCases),
                         [](const auto &p) { return std::string(p.param.name); });

// A file that does not exist is not an error; the caller just gets the default text.
TEST(ReadIniString, MissingFileGivesDefault) {
  TempDir dir;
  std::string buf;
  ReadIniString("Option", "Log", "0", dir.file("none.ini"), 129, buf);
  EXPECT_EQ(buf, "0");
}

// One line of velk.ini and what it makes of one setting.
struct SettingCase {
  const char *name;
  std::string lines;
  // Pulls one field out as text, so that int and bool fields can share one table and print
  // readably when a case fails.
  std::string (*get)(const TSettings &);
  std::string expected;
};

void PrintTo(const SettingCase &c, std::ostream *os) { *os << c.name; }

std::string I(int v) { return std::to_string(v); }
std::string B(bool v) { return v ? "on" : "off"; }

class LoadSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(LoadSetting, DefaultsAndClamps) {
  const SettingCase &c = GetParam();
  TempDir dir;
  std::string path = dir.file("velk.ini");
  // A line Other=1 follows the case's lines, so the key under test is never the last line of the
  // section.
  WriteTestFile(path, "[Option]\r\n" + c.lines + "Other=1\r\n");
  // Reset first, so that the value checked comes from this file and not from an earlier case.
  Settings = TSettings{};
  LoadSettings(path);
  // Flags are on only for the exact value 1: Log=2 and Log=true are off. The exception is
  // CheckScriptNeedAuth, which is off only for 0. SMTPServer, ProxyServer, CheckScript and
  // CheckAdapterName lose their trailing blanks. SendTo and PingHost are kept as read, and SendTo
  // is cut to 128 bytes. CheckScriptAuth is stored scrambled, and FiY2 loads as abc.
  EXPECT_EQ(c.get(Settings), c.expected);
}

// PingMode keeps its low 8 bits (273 = 256 + 17 gives 17, and -1 gives 255). CheckMode keeps its
// low 4 bits (18 gives 2). PingInterval is raised to at least 2, and CheckInterval to at least 5.
// EventInterval outside 10..1440 falls back to 60. NetworkTimeout below the range gives 120.
// RcvBufferSize above the range gives 15360. Ports have no upper bound. A value that is not a
// number, or that overflows an int, gives the setting's default.
const SettingCase kSettingCases[] = {
    {"LogOn", "Log=1\r\n", [](const TSettings &s) { return B(s.Log); }, "on"},
    {"LogLowerKey", "log=1\r\n", [](const TSettings &s) { return B(s.Log); }, "on"},
    {"LogBlankBeforeEquals", "Log =1\r\n", [](const TSettings &s) { return B(s.Log); }, "off"},
    {"LogLeadingBlankTrimmed", "Log= 1\r\n", [](const TSettings &s) { return B(s.Log); }, "on"},
    {"LogTwoIsOff", "Log=2\r\n", [](const TSettings &s) { return B(s.Log); }, "off"},
    {"LogTrueIsOff", "Log=true\r\n", [](const TSettings &s) { return B(s.Log); }, "off"},
    {"LogTabThenText", "Log=1\tx\r\n", [](const TSettings &s) { return B(s.Log); }, "on"},
    {"MessageDefault", "", [](const TSettings &s) { return B(s.Message); }, "off"},
    {"IPChangedMessage", "IPChangedMessage=1\r\n", [](const TSettings &s) { return B(s.IPChangedMessage); },
     "on"},
    {"SendToAsRead", "SendTo= a@b \r\n", [](const TSettings &s) { return s.SendTo; }, " a@b "},
    {"SendToCut", "SendTo=" + std::string(200, 'm') + "\r\n", [](const TSettings &s) { return s.SendTo; },
     std::string(128, 'm')},
    {"SMTPServerTrimmed", "SMTPServer=mail  \r\n", [](const TSettings &s) { return s.SMTPServer; }, "mail"},
    {"SMTPPortDefault", "", [](const TSettings &s) { return I(s.SMTPPort); }, "25"},
    {"SMTPPortEmpty", "SMTPPort=\r\n", [](const TSettings &s) { return I(s.SMTPPort); }, "25"},
    {"SMTPPortNoBound", "SMTPPort=99999\r\n", [](const TSettings &s) { return I(s.SMTPPort); }, "99999"},
    {"ProxyPortNoNumber", "ProxyPort=x\r\n", [](const TSettings &s) { return I(s.ProxyPort); }, "80"},
    {"ProxyServerTrimmed", "ProxyServer=p \r\n", [](const TSettings &s) { return s.ProxyServer; }, "p"},
    {"BeepOn", "Beep=1\r\n", [](const TSettings &s) { return B(s.Beep); }, "on"},
    {"PingModeLow8Bits", "PingMode=273\r\n", [](const TSettings &s) { return I(s.PingMode); }, "17"},
    {"PingModeNegative", "PingMode=-1\r\n", [](const TSettings &s) { return I(s.PingMode); }, "255"},
    {"PingHostLeadingBlank", "PingHost= host\r\n", [](const TSettings &s) { return s.PingHost; }, " host"},
    {"PingIntervalMissing", "", [](const TSettings &s) { return I(s.PingInterval); }, "5"},
    {"PingIntervalRaised", "PingInterval=1\r\n", [](const TSettings &s) { return I(s.PingInterval); }, "2"},
    {"PingIntervalNoNumber", "PingInterval=x\r\n", [](const TSettings &s) { return I(s.PingInterval); },
     "10"},
    {"PingIntervalNoUpperBound", "PingInterval=100000\r\n",
     [](const TSettings &s) { return I(s.PingInterval); }, "100000"},
    {"CheckScriptTrimmed", "CheckScript=http://h/ \r\n", [](const TSettings &s) { return s.CheckScript; },
     "http://h/"},
    {"NeedAuthNoNumberIsOn", "CheckScriptNeedAuth=x\r\n",
     [](const TSettings &s) { return B(s.CheckScriptNeedAuth); }, "on"},
    {"NeedAuthZeroIsOff", "CheckScriptNeedAuth=0\r\n",
     [](const TSettings &s) { return B(s.CheckScriptNeedAuth); }, "off"},
    {"NeedAuthTwoIsOn", "CheckScriptNeedAuth=2\r\n",
     [](const TSettings &s) { return B(s.CheckScriptNeedAuth); }, "on"},
    {"NeedAuthDefault", "", [](const TSettings &s) { return B(s.CheckScriptNeedAuth); }, "off"},
    {"CheckScriptAuth", "CheckScriptAuth=FiY2\r\n", [](const TSettings &s) { return s.CheckScriptAuth; },
     "abc"},
    {"CheckIntervalRaised", "CheckInterval=4\r\n", [](const TSettings &s) { return I(s.CheckInterval); },
     "5"},
    {"CheckIntervalNoNumber", "CheckInterval=x\r\n", [](const TSettings &s) { return I(s.CheckInterval); },
     "10"},
    {"CheckIntervalMissing", "", [](const TSettings &s) { return I(s.CheckInterval); }, "10"},
    {"CheckModeLow4Bits", "CheckMode=18\r\n", [](const TSettings &s) { return I(s.CheckMode); }, "2"},
    {"CheckIPAddress", "CheckIPAddress=192.0.2.1\r\n", [](const TSettings &s) { return s.CheckIPAddress; },
     "192.0.2.1"},
    {"NotPrivateDefault", "", [](const TSettings &s) { return B(s.CheckNotPrivate); }, "on"},
    {"NotPrivateZero", "CheckNotPrivate=0\r\n", [](const TSettings &s) { return B(s.CheckNotPrivate); },
     "off"},
    {"AdapterNameTrimmed", "CheckAdapterName=eth0 \r\n",
     [](const TSettings &s) { return s.CheckAdapterName; }, "eth0"},
    {"EventIntervalBelow", "EventInterval=5\r\n", [](const TSettings &s) { return I(s.EventInterval); },
     "60"},
    {"EventIntervalLowest", "EventInterval=10\r\n", [](const TSettings &s) { return I(s.EventInterval); },
     "10"},
    {"EventIntervalHighest", "EventInterval=1440\r\n", [](const TSettings &s) { return I(s.EventInterval); },
     "1440"},
    {"EventIntervalAbove", "EventInterval=1441\r\n", [](const TSettings &s) { return I(s.EventInterval); },
     "60"},
    {"NetworkTimeoutBelow", "NetworkTimeout=9\r\n", [](const TSettings &s) { return I(s.NetworkTimeout); },
     "120"},
    {"NetworkTimeoutHighest", "NetworkTimeout=300\r\n",
     [](const TSettings &s) { return I(s.NetworkTimeout); }, "300"},
    {"RcvBufferSizeAbove", "RcvBufferSize=2000000\r\n", [](const TSettings &s) { return I(s.RcvBufferSize); },
     "15360"},
    {"RcvBufferSizeLowest", "RcvBufferSize=5120\r\n", [](const TSettings &s) { return I(s.RcvBufferSize); },
     "5120"},
    {"IntegerTooBig", "ProxyPort=99999999999\r\n", [](const TSettings &s) { return I(s.ProxyPort); }, "80"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoadSetting, ::testing::ValuesIn(kSettingCases),
                         [](const auto &p) { return std::string(p.param.name); });

// SaveSettings leaves other sections and existing [Option] lines as they are, and appends its keys
// after them in a fixed order. NetworkTimeout and CheckIPAddress are not among those keys, so the
// file keeps 30 and 192.0.2.7. PingMode 0x21 is written in decimal as 33, and the credential is
// written in its scrambled form.
TEST(Settings, SaveWritesKeysInOrder) {
  TempDir dir;
  std::string path = dir.file("velk.ini");
  WriteTestFile(path, "[Window]\r\nLeft=3\r\n[Option]\r\nCheckIPAddress=192.0.2.7\r\nNetworkTimeout=30\r\n");
  Settings = TSettings{};
  Settings.Log = true;
  Settings.SendTo = "me@example.org";
  Settings.PingMode = 0x21;
  Settings.CheckScriptAuth = "abc";
  Settings.CheckMode = 2;
  Settings.NetworkTimeout = 99;             // never written
  Settings.CheckIPAddress = "203.0.113.9";  // written only by SaveCheckIPAddress
  SaveSettings(path);
  EXPECT_EQ(
      ReadTestFile(path),
      "[Window]\r\nLeft=3\r\n[Option]\r\nCheckIPAddress=192.0.2.7\r\nNetworkTimeout=30\r\n"
      "Log=1\r\nMessage=0\r\nIPChangedMessage=0\r\nSendTo=me@example.org\r\nSMTPServer=\r\nSMTPPort=25\r\n"
      "Proxy=0\r\nProxyServer=\r\nProxyPort=80\r\nBeep=0\r\nPingMode=33\r\nPingHost=\r\nPingInterval=10\r\n"
      "CheckScript=\r\nCheckScriptNeedAuth=0\r\nCheckScriptAuth=FiY2\r\nCheckInterval=10\r\nCheckMode=2\r\n"
      "CheckNotPrivate=1\r\nCheckAdapterName=\r\nEventInterval=60\r\n");
  // Writes only CheckIPAddress, replacing the value already in the section.
  SaveCheckIPAddress(path);
  std::string buf;
  ReadIniString("Option", "CheckIPAddress", "", path, 129, buf);
  EXPECT_EQ(buf, "203.0.113.9");
}

// Sets every flag and field away from its default, including double-byte text and a credential
// that contains a blank, so that a field lost on either side shows up.
TEST(Settings, SaveThenLoadGivesSameValues) {
  TempDir dir;
  std::string path = dir.file("velk.ini");
  TSettings in;
  in.Log = in.Message = in.IPChangedMessage = in.Proxy = in.Beep = in.CheckScriptNeedAuth = true;
  in.CheckNotPrivate = false;
  in.SendTo = "宛先@example.org";
  in.SMTPServer = "smtp.example.org";
  in.SMTPPort = 587;
  in.ProxyServer = "proxy";
  in.ProxyPort = 3128;
  in.PingMode = 0x11;
  in.PingHost = "127.0.0.1";
  in.PingInterval = 7;
  in.CheckScript = "http://127.0.0.1/ip";
  in.CheckScriptAuth = "user:pass word";
  in.CheckInterval = 15;
  in.CheckMode = 1;
  in.CheckAdapterName = "アダプタ";
  in.EventInterval = 120;
  Settings = in;
  SaveSettings(path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The saved file, which holds the scrambled credential, must be readable and writable by its
  // owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Clears the values so that everything compared below has to come from the file.
  Settings = TSettings{};
  LoadSettings(path);
  const TSettings &out = Settings;
  EXPECT_TRUE(out.Log && out.Message && out.IPChangedMessage && out.Proxy && out.Beep &&
              out.CheckScriptNeedAuth);
  EXPECT_FALSE(out.CheckNotPrivate);
  EXPECT_EQ(out.SendTo, in.SendTo);
  EXPECT_EQ(out.SMTPServer, in.SMTPServer);
  EXPECT_EQ(out.SMTPPort, 587);
  EXPECT_EQ(out.ProxyServer, in.ProxyServer);
  EXPECT_EQ(out.ProxyPort, 3128);
  EXPECT_EQ(out.PingMode, 0x11);
  EXPECT_EQ(out.PingHost, in.PingHost);
  EXPECT_EQ(out.PingInterval, 7);
  EXPECT_EQ(out.CheckScript, in.CheckScript);
  EXPECT_EQ(out.CheckScriptAuth, in.CheckScriptAuth);
  EXPECT_EQ(out.CheckInterval, 15);
  EXPECT_EQ(out.CheckMode, 1);
  EXPECT_EQ(out.CheckAdapterName, in.CheckAdapterName);
  EXPECT_EQ(out.EventInterval, 120);
}

TEST(Settings, LongTextIsSavedAsItWillLoad) {
  TempDir dir;
  std::string path = dir.file("velk.ini");
  Settings = TSettings{};
  // Saving cuts text to what loading keeps, 128 bytes. The double-byte character would cross that
  // limit, so it is dropped whole and 127 bytes remain. The credential of 300 bytes comes back as
  // 128.
  Settings.SendTo = std::string(127, 'a') + "あ";  // the double-byte character does not fit
  Settings.CheckScriptAuth = std::string(300, 'z');
  SaveSettings(path);
  LoadSettings(path);
  EXPECT_EQ(Settings.SendTo, std::string(127, 'a'));
  EXPECT_EQ(Settings.CheckScriptAuth, std::string(128, 'z'));
}

TEST(Scramble, KnownForm) {
  // Pins the stored form, so files written earlier keep loading; empty text stays empty in both
  // directions.
  EXPECT_EQ(ScrambleAuth("abc"), "FiY2");
  EXPECT_EQ(UnscrambleAuth("FiY2"), "abc");
  EXPECT_EQ(ScrambleAuth(""), "");
  EXPECT_EQ(UnscrambleAuth(""), "");
}

// Builds n printable ASCII characters, starting at '!' and stepping by 7 modulo 94 so they stay
// within '!'..'~'. For example, i = 0 gives '!' and i = 1 gives '('.
std::string Printable(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('!' + (i * 7) % 94);
  return s;
}

TEST(Scramble, RoundTripEveryLength) {
  // Covers every length from empty up to 128, the most a setting keeps.
  for (size_t n = 0; n <= 128; ++n) {
    std::string s = Printable(n);
    EXPECT_EQ(UnscrambleAuth(ScrambleAuth(s)), s) << n;
  }
  std::string sjis = "ユーザ:パスワード";
  EXPECT_EQ(UnscrambleAuth(ScrambleAuth(sjis)), sjis);
}

TEST(Scramble, StoredFormLoadsBackForEveryLength) {
  TempDir dir;
  std::string path = dir.file("velk.ini");
  for (size_t n = 0; n <= 128; ++n) {
    std::string s = Printable(n);
    // Writes the scrambled text directly with the profile writer, so only LoadSettings'
    // unscrambling is tested. The key is overwritten on each pass.
    WritePrivateProfileString("Option", "CheckScriptAuth", ScrambleAuth(s).c_str(), path);
    LoadSettings(path);
    EXPECT_EQ(Settings.CheckScriptAuth, s) << n;
  }
}

}  // namespace

// Accepts decimal text with an optional sign and surrounding blanks, within the int32 range. It
// rejects overflow, trailing letters, empty or blank text, inner blanks and hexadecimal.
TEST(ParseInt, DecimalWithinInt32Only) {
  struct Case {
    const char *text;
    bool ok;
    int value;
  } cases[] = {{"80", true, 80},
               {" 8080 ", true, 8080},
               {"-5", true, -5},
               {"+7", true, 7},
               {"2147483647", true, INT32_MAX},
               {"-2147483648", true, INT32_MIN},
               {"2147483648", false, 0},
               {"8o", false, 0},
               {"", false, 0},
               {" ", false, 0},
               {"1 2", false, 0},
               {"0x10", false, 0}};
  for (const Case &c : cases) {
    int v = 0;
    EXPECT_EQ(ParseInt(c.text, v), c.ok) << c.text;
    // The value is compared only on success; for failures the test checks the result alone.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}
