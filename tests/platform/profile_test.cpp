/*
 * Tests WritePrivateProfileString, which edits one key of an INI file in place. Parameterized
 * cases give the file before the call, then section, key and value, and the exact bytes after it.
 * Each case fixes which lines are kept byte for byte and where new lines go. The other tests cover
 * the mode of a new or existing file, a delete in a missing file and a missing folder.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file.h"
#include "tests/common/test_util.h"

namespace {

struct WriteCase {
  const char *name;
  std::string before;
  const char *section;
  const char *key;
  const char *value;  // null deletes
  std::string after;
};

// Makes gtest print only the case name of a failing parameter instead of its raw bytes.
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, KeepsOtherLines) {
  const WriteCase &c = GetParam();
  TempDir dir;
  std::string path = dir.file("x.ini");
  WriteTestFile(path, c.before);
  WritePrivateProfileString(c.section, c.key, c.value, path);
  EXPECT_EQ(ReadTestFile(path), c.after);
}

// Sections and keys match case-insensitively and only on their first occurrence, and ';' lines
// never match. A written line becomes "Key=Value" with CRLF, even in an LF file. A new key goes
// after the section's last key, before blank lines, and a new section goes at the file end. The
// value is cut at its first line break.
const WriteCase kWriteCases[] = {
    {"ReplacesValue", "[Option]\r\nLog=0\r\nBeep=1\r\n", "Option", "Log", "1",
     "[Option]\r\nLog=1\r\nBeep=1\r\n"},
    {"SectionAndKeyIgnoreCase", "[option]\r\n  log = 0\r\n", "Option", "Log", "1", "[option]\r\nLog=1\r\n"},
    {"AddsKeyAtSectionEnd", "[Window]\r\nLeft=1\r\n\r\n[Option]\r\nLog=0\r\n", "Window", "Top", "2",
     "[Window]\r\nLeft=1\r\nTop=2\r\n\r\n[Option]\r\nLog=0\r\n"},
    {"AddsSection", "; note\r\n[Window]\r\nLeft=1\r\n", "Option", "Log", "0",
     "; note\r\n[Window]\r\nLeft=1\r\n[Option]\r\nLog=0\r\n"},
    {"LastLineWithoutLineEnd", "[Option]\r\nLog=0", "Option", "Beep", "1", "[Option]\r\nLog=0\r\nBeep=1\r\n"},
    {"ReplacesLastLineWithoutLineEnd", "[Option]\nLog=0", "Option", "Log", "1", "[Option]\nLog=1\r\n"},
    {"KeepsLfLinesAndComments", "[Option]\n;Log=5\nLog=0\nX=1\n", "Option", "Log", "1",
     "[Option]\n;Log=5\nLog=1\nX=1\n"},
    {"FirstSectionOnly", "[Option]\r\nA=1\r\n[Option]\r\nLog=0\r\n", "Option", "Log", "1",
     "[Option]\r\nA=1\r\nLog=1\r\n[Option]\r\nLog=0\r\n"},
    {"FirstKeyOnly", "[Option]\r\nLog=0\r\nLog=2\r\n", "Option", "Log", "1",
     "[Option]\r\nLog=1\r\nLog=2\r\n"},
    {"WholeKeyMatch", "[Option]\r\nLogX=0\r\n", "Option", "Log", "1", "[Option]\r\nLogX=0\r\nLog=1\r\n"},
    {"NullValueDeletesKey", "[Option]\r\nLog=0\r\nBeep=1\r\n", "Option", "Log", nullptr,
     "[Option]\r\nBeep=1\r\n"},
    {"NullValueMissingKey", "[Option]\r\nBeep=1\r\n", "Option", "Log", nullptr, "[Option]\r\nBeep=1\r\n"},
    {"EmptyValue", "[Option]\r\nSendTo=a@b\r\n", "Option", "SendTo", "", "[Option]\r\nSendTo=\r\n"},
    {"ValueCutAtLineBreak", "", "Option", "PingHost", "h\r\n[Evil]\r\nx=1", "[Option]\r\nPingHost=h\r\n"},
};

// Each case name becomes the test suffix, so names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(Profile, CreatesMissingFilePrivately) {
  TempDir dir;
  std::string path = dir.file("velk.ini");
  // The second write finds the section the first one created and appends under it.
  WritePrivateProfileString("Option", "Log", "1", path);
  WritePrivateProfileString("Option", "Beep", "0", path);
  EXPECT_EQ(ReadTestFile(path), "[Option]\r\nLog=1\r\nBeep=0\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Profile, KeepsModeOfExistingFile) {
  TempDir dir;
  std::string path = dir.file("a.ini");
  WriteTestFile(path, "[S]\r\n");
  // chmod is not masked by umask, so the mode is exactly 0640, and the rewrite must keep it.
  chmod(path.c_str(), 0640);
  WritePrivateProfileString("S", "K", "v", path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Profile, DeleteInMissingFileCreatesNothing) {
  TempDir dir;
  std::string path = dir.file("none.ini");
  // Deleting from a missing file must not create an empty one.
  WritePrivateProfileString("Option", "Log", nullptr, path);
  EXPECT_FALSE(FileExists(path));
}

TEST(Profile, MissingFolderThrows) {
  TempDir dir;
  // The folder "no" does not exist, and the failure surfaces as EFileError.
  EXPECT_THROW(WritePrivateProfileString("Option", "Log", "1", dir.file("no/such.ini")), EFileError);
}

}  // namespace
