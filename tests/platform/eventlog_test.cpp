#include "platform/eventlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
  EXPECT_EQ(ReadTestFile(file),
            U8(u8"Velk\t1\tC0000103\t5/1 9:05 に更新の実行に失敗しました\\r\\nﾀｲﾑｱｳﾄ\\t\\\\\\r\\n\n"
               u8"Velk\t4\t40000101\tstarted\n"));
}

TEST_F(EventLogSink, UnwritableSinkDropsTheEntry) {
  setenv("VELK_EVENTLOG_FILE", dir.file("missing/events").c_str(), 1);
  EXPECT_FALSE(ReportEventEntry("Velk", EVENTLOG_WARNING_TYPE, 0x80000102, "x"));
}

TEST(EventLog, SyslogTakesAnEntry) {
  unsetenv("VELK_EVENTLOG_FILE");
  EXPECT_TRUE(ReportEventEntry("velk-test", EVENTLOG_INFORMATION_TYPE, 0x40000101, "テスト\r\n"));
}

TEST(EventLog, ConversionMarksBytesThatDoNotConvert) {
  EXPECT_EQ(SjisToSystemText("表示"), U8(u8"表示"));
  EXPECT_EQ(SjisToSystemText(std::string("a\x82\x20") + "b"), "a? b");
  EXPECT_EQ(SjisToSystemText(std::string("ok\x81")), "ok?");
  EXPECT_EQ(SjisToSystemText(""), "");
}

}  // namespace
