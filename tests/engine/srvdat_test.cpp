/*
 * Tests LoadServiceData, which reads a plug-in service definition into a PLAGIN_DATA record, along
 * with ServiceDataPath and ListServiceNames. The fixture pairs InitServiceData in SetUp with
 * FreeServiceData in TearDown and writes each definition into a temporary folder. kDefinition is
 * stored either as Shift_JIS with CR LF or as EUC-JP with LF, and the tests expect the same UTF-8
 * fields back from both. Other cases fix the limits and rules: 1024-byte lines, at most 200
 * options, only the first copy of a section counts, a bad version still loads, a missing file
 * keeps the record and an unreadable one clears it.
 */
#include "engine/srvdat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "engine/global.h"
#include "tests/common/test_util.h"

namespace {

// Views the char8_t literal as plain bytes, so it can go to ToSjis and ToEuc as a std::string.
std::string U8(const char8_t *s) { return reinterpret_cast<const char *>(s); }

// A definition in UTF-8 with LF line ends, stored with CR LF.
std::string Crlf(const std::string &text) {
  // For example, "a\nb" becomes "a\r\nb"; a '\r' that is already present is not checked for.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The blank lines and the ";" line inside [Response] must not become entries. O2 gives only a
// caption, so its b and c parts come back empty.
const char8_t *kDefinition =
    u8R"([Velk]
Version=3.0.2

[ServiceInfo]
Name=動的ＤＮＳ サービス
URL=http://127.0.0.1/dyn/

[Updater]
Script=http://127.0.0.1/update?host=%HOST%&ip=%IP%
Method=GET
IPCheck=
Encode=EUC
IPAddress=&ip=%IP%
AutoIPAddress=&auto=1

[Domains]
example.jp
example.net

[Response]
0=更新しました。
; a comment between the entries

20=パスワードが違います

[Command]
*=USER %USER%
1,2=QUIT

[Options]
O1a=ワイルドカード,無効|有効
O1b=&wildcard=
O1c=0|1
O2a=MX

[Help]
一行目
説明文です。
)";

class ServiceData : public ::testing::Test {
 protected:
  void SetUp() override { InitServiceData(def_); }
  void TearDown() override { FreeServiceData(def_); }
  // Each call with the same name overwrites the earlier file and returns its path.
  std::string Write(const std::string &bytes, const std::string &name = "dyn.plg") {
    WriteTestFile(dir_.file(name), bytes);
    return dir_.file(name);
  }
  TempDir dir_;
  PLAGIN_DATA def_;
};

}  // namespace

TEST_F(ServiceData, ShiftJisDefinition) {
  ASSERT_TRUE(LoadServiceData(Write(Crlf(ToSjis(U8(kDefinition)))), def_));
  EXPECT_EQ(def_.Version, "3.0.2");
  EXPECT_EQ(def_.Name, "動的ＤＮＳ サービス");
  EXPECT_EQ(def_.URL, "http://127.0.0.1/dyn/");
  EXPECT_EQ(def_.Script, "http://127.0.0.1/update?host=%HOST%&ip=%IP%");
  EXPECT_EQ(def_.Method, "GET");
  EXPECT_EQ(def_.IPCheck, "");
  EXPECT_EQ(def_.Encode, "EUC");
  EXPECT_EQ(def_.IPAddress, "&ip=%IP%");
  EXPECT_EQ(def_.AutoIPAddress, "&auto=1");
  EXPECT_EQ(def_.Domains, (std::vector<std::string>{"example.jp", "example.net"}));
  EXPECT_EQ(def_.Response, (std::vector<std::string>{"0=更新しました。", "20=パスワードが違います"}));
  EXPECT_EQ(def_.Command, (std::vector<std::string>{"*=USER %USER%", "1,2=QUIT"}));
  // Each option joins its a, b and c values with "\n". O2 has only "MX", so it becomes "MX\n\n".
  EXPECT_EQ(def_.Options, (std::vector<std::string>{"ワイルドカード,無効|有効\n&wildcard=\n0|1", "MX\n\n"}));
  EXPECT_EQ(def_.Help, "一行目\n説明文です。");
}

// The EUC-JP text is written with LF line ends, so this also covers input without CR.
TEST_F(ServiceData, EucJpTextsReadAsShiftJis) {
  ASSERT_TRUE(LoadServiceData(Write(ToEuc(U8(kDefinition))), def_));
  EXPECT_EQ(def_.Name, "動的ＤＮＳ サービス");
  EXPECT_EQ(def_.Response, (std::vector<std::string>{"0=更新しました。", "20=パスワードが違います"}));
  EXPECT_EQ(def_.Options[0], "ワイルドカード,無効|有効\n&wildcard=\n0|1");
  EXPECT_EQ(def_.Help, "一行目\n説明文です。");
}

// "[velk]" and "version" must match too. 3.0.2, 3.0 and 3.0b are accepted; 3.1, 2.0, "3.", an
// empty value and a missing section are rejected. In every case Name and Domains are still filled
// in.
TEST_F(ServiceData, VersionDecidesTheResultButEverythingLoads) {
  struct Case {
    const char *head;
    bool valid;
  } cases[] = {
      {"[Velk]\nVersion=3.0.2\n", true}, {"[Velk]\nVersion=3.0\n", true},
      {"[velk]\nversion=3.0b\n", true},  {"[Velk]\nVersion=3.1\n", false},
      {"[Velk]\nVersion=2.0\n", false},  {"[Velk]\nVersion=3.\n", false},
      {"[Velk]\nVersion=\n", false},     {"", false},
  };
  for (const auto &c : cases) {
    PLAGIN_DATA def;
    InitServiceData(def);
    std::string path = Write(std::string(c.head) + "[ServiceInfo]\nName=Dyn\n[Domains]\na.example\n");
    EXPECT_EQ(LoadServiceData(path, def), c.valid) << c.head;
    EXPECT_EQ(def.Name, "Dyn") << c.head;
    EXPECT_EQ(def.Domains, std::vector<std::string>{"a.example"}) << c.head;
    FreeServiceData(def);
  }
}

// No O3 exists, so O4 is ignored even though all three of its parts are present.
TEST_F(ServiceData, OptionsEndAtTheFirstMissingCaption) {
  std::string path = Write(
      "[Velk]\nVersion=3.0\n[Options]\nO1a=One\nO1b=&one=\nO1c=a|b\nO2a=Two\nO4a=Four\nO4b=&four=\nO4c=x\n");
  EXPECT_TRUE(LoadServiceData(path, def_));
  EXPECT_EQ(def_.Options, (std::vector<std::string>{"One\n&one=\na|b", "Two\n\n"}));
}

TEST_F(ServiceData, OptionItemsStayWithin1024Characters) {
  // A line keeps 1024 bytes, so "O1a=" leaves 1020 characters of caption.
  std::string path =
      Write("[Options]\nO1a=" + std::string(1100, 'a') + "\nO1b=bbbbb\nO1c=y\nO2a=" + std::string(1000, 'a') +
            "\nO2b=" + std::string(1100, 'b') + "\nO2c=zz\n");
  // The overlong lines make the load report failure, yet both options are kept.
  EXPECT_FALSE(LoadServiceData(path, def_));
  ASSERT_EQ(def_.Options.size(), 2u);
  EXPECT_EQ(def_.Options[0], std::string(1020, 'a') + "\nbb\n");
  EXPECT_EQ(def_.Options[1], std::string(1000, 'a') + "\n" + std::string(22, 'b') + "\n");
}

// With 205 options, only the first 200 are kept; the last one has an empty b and c, giving
// "c200\n\n".
TEST_F(ServiceData, AtMost200Options) {
  std::string text = "[Options]\n";
  for (int i = 1; i <= 205; ++i) text += "O" + std::to_string(i) + "a=c" + std::to_string(i) + "\n";
  LoadServiceData(Write(text), def_);
  ASSERT_EQ(def_.Options.size(), 200u);
  EXPECT_EQ(def_.Options.back(), "c200\n\n");
}

// The 100 [Response] lines come to more than 1024 bytes. The expected result is the first 1024
// characters of them joined by "\n". The second [Domains] section is ignored.
TEST_F(ServiceData, FirstSectionOnlyAndLongSectionsCut) {
  std::string text = "[Domains]\nfirst.example\n[Response]\n";
  std::string all;
  for (int i = 0; i < 100; ++i) {
    std::string line = "1=line number " + std::to_string(i);
    text += line + "\n";
    all += (all.empty() ? "" : "\n") + line;
  }
  text += "[Domains]\nsecond.example\n";
  LoadServiceData(Write(text), def_);
  EXPECT_EQ(def_.Domains, std::vector<std::string>{"first.example"});
  std::string joined;
  for (const auto &r : def_.Response) joined += (joined.empty() ? "" : "\n") + r;
  std::string expected = all.substr(0, 1024);
  // If the cut falls just after a line end, that trailing "\n" is not part of any entry.
  if (expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(joined, expected);  // the line cut in the middle keeps its first part
}

// Both the missing file and the empty path must return false without touching the record loaded
// before.
TEST_F(ServiceData, MissingFileLeavesTheRecordAsItWas) {
  ASSERT_TRUE(LoadServiceData(Write(Crlf(ToSjis(U8(kDefinition)))), def_));
  PLAGIN_DATA before = def_;
  EXPECT_FALSE(LoadServiceData(dir_.file("missing.plg"), def_));
  EXPECT_FALSE(LoadServiceData("", def_));
  EXPECT_EQ(def_.Name, before.Name);
  EXPECT_EQ(def_.Domains, before.Domains);
  EXPECT_EQ(def_.Options, before.Options);
}

TEST_F(ServiceData, UnreadableFileIsAFailedLoad) {
  ASSERT_TRUE(LoadServiceData(Write(Crlf(ToSjis(U8(kDefinition)))), def_));
  // Reading /proc/self/mem at offset 0 fails with EIO: an existing file that cannot be read.
  std::string path = dir_.file("eio.plg");
  ASSERT_EQ(::symlink("/proc/self/mem", path.c_str()), 0);
  EXPECT_FALSE(LoadServiceData(path, def_));
  // Unlike a missing file, a failed read leaves the record cleared.
  EXPECT_EQ(def_.Name, "");
  EXPECT_TRUE(def_.Domains.empty() && def_.Response.empty() && def_.Options.empty());
}

TEST_F(ServiceData, FreeEmptiesTheLists) {
  ASSERT_TRUE(LoadServiceData(Write(Crlf(ToSjis(U8(kDefinition)))), def_));
  FreeServiceData(def_);
  EXPECT_TRUE(def_.Domains.empty() && def_.Response.empty() && def_.Command.empty() && def_.Options.empty());
}

// An empty name, any "..", or any "/" maps to "". Loading from that empty path fails and keeps
// def.Name.
TEST(ServiceDataPath, PlainNamesOnly) {
  SetAppDir("/opt/velk");
  EXPECT_EQ(ServiceDataPath("dyn"), "/opt/velk/plug-in/dyn.plg");
  for (const char *bad : {"", "..", "../velk", "a/b", "/etc/passwd", "x..y"})
    EXPECT_EQ(ServiceDataPath(bad), "") << bad;
  PLAGIN_DATA def;
  InitServiceData(def);
  def.Name = "kept";
  EXPECT_FALSE(LoadServiceData(ServiceDataPath("../velk"), def));
  EXPECT_EQ(def.Name, "kept");
}

// Only regular files whose names end in lowercase ".plg", with a plain non-empty stem, are listed,
// sorted. ".plg", "x..y.plg", "UP.PLG", "beta.plg.bak" and the folder.plg directory are left out.
TEST(ListServiceNames, PlainDefinitionFilesSorted) {
  TempDir dir;
  SetAppDir(dir.path());
  EXPECT_TRUE(ListServiceNames().empty());  // no plug-in folder
  ASSERT_EQ(mkdir(dir.file("plug-in").c_str(), 0755), 0);
  for (const char *name :
       {"zeta.plg", "alpha.plg", ".plg", "readme.txt", "beta.plg.bak", "x..y.plg", "UP.PLG"})
    WriteTestFile(dir.file("plug-in/") + name, "");
  ASSERT_EQ(mkdir(dir.file("plug-in/folder.plg").c_str(), 0755), 0);
  EXPECT_EQ(ListServiceNames(), (std::vector<std::string>{"alpha", "zeta"}));
}
