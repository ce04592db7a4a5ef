/*
 * Checks where ReportEventEntry and WriteServiceNote send text. It goes to a file named by
 * VELK_EVENTLOG_FILE, or to a syslog socket named by VELK_SYSLOG_SOCKET (datagram or stream). When
 * neither takes it, it goes to stderr, and a terminal on stderr gets every entry as well. Each
 * fixture sets its variables in SetUp and clears them in TearDown, and stderr is captured by
 * pointing descriptor 2 at a file.
 */
#include "platform/eventlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "tests/common/test_util.h"

namespace {

// Narrow literals are Shift-JIS here; u8 literals stay UTF-8.
std::string U8(const char8_t *s) { return reinterpret_cast<const char *>(s); }

class EventLogSink : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VELK_EVENTLOG_FILE", file.c_str(), 1); }
  void TearDown() override { unsetenv("VELK_EVENTLOG_FILE"); }
  TempDir dir;
  std::string file = dir.file("events");
};

TEST_F(EventLogSink, EntryIsOneUtf8Line) {
  ASSERT_TRUE(ReportEventEntry("Velk", EVENTLOG_ERROR_TYPE, 0xC0000103,
                               "5/1 9:05 に更新の実行に失敗しました\r\nﾀｲﾑｱｳﾄ\t\\\r\n"));
  ASSERT_TRUE(ReportEventEntry("Velk", EVENTLOG_INFORMATION_TYPE, 0x40000101, "started"));
  // Each entry becomes source, type number, eight-digit hex ID and text, tab-separated, in UTF-8.
  // CR, LF, tab and backslash in the text are escaped; the error type shows as 1 and information
  // as 4.
  EXPECT_EQ(ReadTestFile(file),
            U8(u8"Velk\t1\tC0000103\t5/1 9:05 に更新の実行に失敗しました\\r\\nﾀｲﾑｱｳﾄ\\t\\\\\\r\\n\n"
               u8"Velk\t4\t40000101\tstarted\n"));
}

TEST_F(EventLogSink, UnwritableSinkDropsTheEntry) {
  setenv("VELK_EVENTLOG_FILE", dir.file("missing/events").c_str(), 1);
  // A sink in a missing folder cannot be written, so the entry is dropped and false is returned.
  EXPECT_FALSE(ReportEventEntry("Velk", EVENTLOG_WARNING_TYPE, 0x80000102, "x"));
}

// What the calls in `f` write to stderr, which is a file meanwhile.
std::string Stderr(const std::function<void()> &f) {
  TempDir d;
  // The old stderr is kept on another descriptor so it can be restored after f has written to the
  // file.
  const int saved = dup(2);
  const int fd = open(d.file("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  dup2(fd, 2);
  close(fd);
  f();
  dup2(saved, 2);
  close(saved);
  return ReadTestFile(d.file("stderr"));
}

class SystemLog : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELK_EVENTLOG_FILE");
    setenv("VELK_SYSLOG_SOCKET", socket.c_str(), 1);
  }
  void TearDown() override { unsetenv("VELK_SYSLOG_SOCKET"); }
  TempDir dir;
  std::string socket = dir.file("log");
};

TEST_F(SystemLog, TakesEntriesAsSyslogSendsThemAndNothingGoesToStderr) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "datagram");
    // The previous round's socket file is removed before a new LogSocket takes the path.
    unlink(socket.c_str());
    LogSocket log(socket, stream);
    const std::string err = Stderr([] {
      EXPECT_TRUE(ReportEventEntry("velk-test", EVENTLOG_INFORMATION_TYPE, 0x40000101, "テスト\r\n"));
      EXPECT_TRUE(ReportEventEntry("velk-test", EVENTLOG_ERROR_TYPE, 0xC0000103, "失敗\r\nError: 理由\r\n"));
      EXPECT_TRUE(
          ReportEventEntry("velk-test", EVENTLOG_ERROR_TYPE, 0xC0000103, std::string("cut\0<0>forged", 13)));
    });
    EXPECT_EQ(err, "");
    ASSERT_TRUE(WaitUntil([&] { return log.Messages().size() == 3; })) << log.Messages().size();
    const std::string tag = " velk-test[" + std::to_string(getpid()) + "]: ";
    // "<facility daemon + priority>Mmm dd hh:mm:ss tag[pid]: text", lines joined by LF.
    const std::regex form("<(30|27)>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]" +
                          std::regex_replace(tag, std::regex(R"([\[\]])"), R"(\$&)") + "([\\s\\S]*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log.Messages()[0], m, form)) << log.Messages()[0];
    EXPECT_EQ(m[1], "30");
    EXPECT_EQ(m[2], U8(u8"テスト"));
    ASSERT_TRUE(std::regex_match(log.Messages()[1], m, form)) << log.Messages()[1];
    EXPECT_EQ(m[1], "27");
    // CR LF pairs become LF, and the trailing line end is dropped.
    EXPECT_EQ(m[2], U8(u8"失敗\nError: 理由"));
    ASSERT_TRUE(std::regex_match(log.Messages()[2], m, form)) << log.Messages()[2];
    EXPECT_EQ(m[2], "cut");
  }
}

TEST_F(SystemLog, WithoutALogTheEntryGoesToStderrLineByLine) {
  const std::string err = Stderr([] {
    // With no socket and no file, false is returned and each line goes to stderr prefixed "velk:
    // ".
    EXPECT_FALSE(ReportEventEntry("velk-test", EVENTLOG_ERROR_TYPE, 0xC0000103, "失敗\r\nError: 理由\r\n"));
    // What a terminal would obey is not passed on.
    EXPECT_FALSE(ReportEventEntry("velk-test", EVENTLOG_ERROR_TYPE, 0xC0000103,
                                  std::string("\x1b]0;x\x07\tend\x7f\rX", 13)));
    // A caller that has written it there already.
    EXPECT_FALSE(ReportEventEntry("velk-test", EVENTLOG_ERROR_TYPE, 0xC0000103, "once", false));
    WriteServiceNote("終わり");
  });
  // ESC, BEL, DEL and CR each become '?' while tab stays. The entry passed with false never
  // appears.
  EXPECT_EQ(err, U8(u8"velk: 失敗\nvelk: Error: 理由\nvelk: ?]0;x?\tend??X\nvelk: 終わり\n"));
}

TEST_F(SystemLog, ANoteGoesToStderrOnlyWhenEntriesWould) {
  LogSocket log(socket);
  // While the socket takes entries, a note goes neither to stderr nor to the log.
  EXPECT_EQ(Stderr([] { WriteServiceNote("end"); }), "");
  EXPECT_TRUE(log.Messages().empty());
  // A file sink counts as a log that takes entries.
  setenv("VELK_EVENTLOG_FILE", dir.file("events").c_str(), 1);
  unlink(socket.c_str());
  EXPECT_EQ(Stderr([] { WriteServiceNote("end"); }), "");
  unsetenv("VELK_EVENTLOG_FILE");
  EXPECT_EQ(Stderr([] { WriteServiceNote("end"); }), "velk: end\n");
}

TEST_F(SystemLog, ATerminalGetsEveryEntryAsWell) {
  LogSocket log(socket);
  Terminal terminal;
  const int saved = dup(2);
  const int fd = open(terminal.Name().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  dup2(fd, 2);
  close(fd);
  EXPECT_TRUE(ReportEventEntry("velk-test", EVENTLOG_WARNING_TYPE, 0x80000102, "警告"));
  WriteServiceNote("end");
  dup2(saved, 2);
  close(saved);
  // The terminal shows CR LF line ends. The log gets the entry but not the note.
  EXPECT_TRUE(WaitUntil([&] { return terminal.Shown() == U8(u8"velk: 警告\r\nvelk: end\r\n"); }))
      << terminal.Shown();
  EXPECT_EQ(log.Messages().size(), 1u);
}

TEST(EventLog, ConversionMarksBytesThatDoNotConvert) {
  EXPECT_EQ(SjisToSystemText("表示"), U8(u8"表示"));
  // A byte that does not convert becomes '?' and the space after it survives; a byte cut off at
  // the end also becomes '?'.
  EXPECT_EQ(SjisToSystemText(std::string("a\x82\x20") + "b"), "a? b");
  EXPECT_EQ(SjisToSystemText(std::string("ok\x81")), "ok?");
  EXPECT_EQ(SjisToSystemText(""), "");
}

}  // namespace
