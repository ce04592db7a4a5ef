#include "engine/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/misc.h"
#include "engine/wincmd.h"
#include "platform/file.h"
#include "tests/common/test_util.h"

namespace {

std::string U8(const char8_t *s) { return reinterpret_cast<const char *>(s); }

class Logs : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppDir(dir_.path());
    Settings.Log = true;
    FreeSharedBuffers();
  }
  void TearDown() override {
    FreeSharedBuffers();
    Settings = TSettings{};
  }
  std::string LogFile(const std::string &name) { return dir_.file("log/" + name); }
  static EVENT_DATA Event(uint16_t id) {
    EVENT_DATA e{};
    e.ID = id;
    return e;
  }
  TempDir dir_;
};

}  // namespace

TEST_F(Logs, NothingIsWrittenWhileLogIsOff) {
  Settings.Log = false;
  WriteEventsLog("line");
  WriteResponseLog(Event(3), "reply");
  EXPECT_FALSE(FileExists(LogFile("events.log")));
  EXPECT_FALSE(FileExists(LogFile("id000003.log")));

  Settings.Log = true;
  WriteResponseLog(Event(3), "old reply");
  Settings.Log = false;
  WriteResponseLog(Event(3), "new reply");
  EXPECT_EQ(ReadTestFile(LogFile("id000003.log")), "old reply");
}

TEST_F(Logs, LinesAreAppendedByteForByteWithCrLf) {
  // The first line creates the folder and the file.
  WriteEventsLog("★ 1/2 3:04 example");
  WriteEventsLog("　 更新しました");
  WriteEventsLog("");
  std::string expected = ToSjis(U8(u8"★ 1/2 3:04 example\r\n　 更新しました\r\n\r\n"));
  EXPECT_EQ(expected.substr(0, 3), "\x81\x9a ");
  EXPECT_EQ(ReadTestFile(LogFile("events.log")), expected);
}

TEST_F(Logs, TwoProcessesLoseNoLine) {
  constexpr int kLines = 300;
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      for (int i = 0; i < kLines; ++i)
        WriteEventsLog("writer " + std::to_string(p) + " line " + std::to_string(i));
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::istringstream in(ReadTestFile(LogFile("events.log")));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    seen.insert(line);
    ++count;
  }
  EXPECT_EQ(count, 2 * kLines);
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kLines));
}

TEST_F(Logs, ReplyLogIsReplacedWithThePlainText) {
  WriteResponseLog(Event(42),
                   "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                   "<html><body>Hello<br>World</body></html>");
  EXPECT_EQ(ReadTestFile(LogFile("id000042.log")), "Hello\r\nWorld");
  WriteResponseLog(Event(42), "short");
  EXPECT_EQ(ReadTestFile(LogFile("id000042.log")), "short");
  WriteResponseLog(Event(7), nullptr);
  EXPECT_EQ(ReadTestFile(LogFile("id000007.log")), "");
  EXPECT_TRUE(FileExists(LogFile("id000007.log")));
}

TEST_F(Logs, ReplyLogHidesTheEventsPasswordAndIsPrivate) {
  EVENT_DATA e = Event(12);
  SetField(e.User, "alice");
  SetField(e.Password, "s3cret&pw");
  // An error page that quotes the request: the password as typed, URL-encoded, and the Basic
  // credential made from it.
  const std::string basic = Base64Encode("alice:s3cret&pw");
  const std::string reply =
      "HTTP/1.0 400 Bad\r\n\r\nGET /u?user=alice&pass=s3cret%26pw\r\nAuthorization: Basic " + basic +
      "\r\npassword s3cret&pw rejected";
  WriteResponseLog(e, reply.c_str());
  const std::string logged = ReadTestFile(LogFile("id000012.log"));
  EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(basic), std::string::npos) << logged;
  EXPECT_NE(logged.find("user=alice&pass=********"), std::string::npos) << logged;
  struct stat st {};
  ASSERT_EQ(stat(LogFile("id000012.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A reply log left readable by an older version is closed too.
  chmod(LogFile("id000012.log").c_str(), 0644);
  WriteResponseLog(e, "ok");
  ASSERT_EQ(stat(LogFile("id000012.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The work buffer keeps nothing of the reply.
  char *work = LockWorkBuffer();
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(std::string(work, kWorkBufferSize).find_first_not_of('\0'), std::string::npos);
  UnlockWorkBuffer();
}

TEST_F(Logs, LongReplyIsCutTo5129Characters) {
  std::string reply(8000, 'x');
  WriteResponseLog(Event(1), reply.c_str());
  EXPECT_EQ(ReadTestFile(LogFile("id000001.log")), std::string(5129, 'x'));
}

TEST_F(Logs, BusyWorkBufferWritesNothing) {
  char *held = LockWorkBuffer();
  ASSERT_NE(held, nullptr);
  WriteResponseLog(Event(5), "reply");
  EXPECT_FALSE(FileExists(LogFile("id000005.log")));
  UnlockWorkBuffer();
}

TEST_F(Logs, FileErrorsReachTheCallerAndTheBufferIsGivenBack) {
  WriteTestFile(dir_.file("log"), "a file where the folder should be");
  EXPECT_THROW(WriteEventsLog("line"), EFileError);
  EXPECT_THROW(WriteResponseLog(Event(5), "reply"), EFileError);
  char *b = LockWorkBuffer();
  EXPECT_NE(b, nullptr);
  UnlockWorkBuffer();
}

TEST_F(Logs, DeleteResponseLog) {
  WriteResponseLog(Event(9), "reply");
  ASSERT_TRUE(FileExists(LogFile("id000009.log")));
  Settings.Log = false;  // deleting does not depend on the setting
  DeleteResponseLog(Event(9));
  EXPECT_FALSE(FileExists(LogFile("id000009.log")));
  DeleteResponseLog(Event(9));  // nothing there: nothing happens
  DeleteResponseLog(Event(65535));
}

TEST_F(Logs, LongPathsAreNotCut) {
  std::string deep = dir_.path();
  while (deep.size() < 200) {
    deep += "/a-rather-long-folder-name";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  SetAppDir(deep);
  WriteEventsLog("deep");
  WriteLogFile("id000001.log", "text");
  EXPECT_EQ(ReadTestFile(deep + "/log/events.log"), "deep\r\n");
  EXPECT_EQ(ReadTestFile(deep + "/log/id000001.log"), "text");
}

TEST_F(Logs, WriteLogFileTakesPlainNamesOnly) {
  WriteLogFile("note.log", "abc\0never written");
  EXPECT_EQ(ReadTestFile(LogFile("note.log")), "abc");
  EXPECT_THROW(WriteLogFile("../escape.log", "x"), EFileError);
  EXPECT_FALSE(FileExists(dir_.file("escape.log")));
}
