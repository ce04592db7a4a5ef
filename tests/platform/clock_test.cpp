/*
 * Checks the serial-date clock: days count from 1899-12-30 as 0 and decode back to the same date.
 * Impossible leap days are refused, and Sunday is weekday 1. A test hook fixes Now() until nullptr
 * restores the real clock.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, EncodeDecodeRoundTrip) {
  struct Case {
    int y, m, d;
    double serial;
  } cases[] = {
      {1899, 12, 30, 0}, {1900, 1, 1, 2}, {2000, 2, 29, 36585}, {2026, 12, 17, 46373}, {2024, 12, 31, 45657}};
  for (const auto &c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
  TDateTime t;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, t));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, t));
}

TEST(Clock, DayOfWeekIsOneForSunday) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1);  // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 17)), 5);  // Thursday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
}

TEST(Clock, ReplaceableSource) {
  TDateTime fixed = EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5);
  // The replacement clock stays in force for the whole process, so it is reset before the test
  // ends.
  SetClockForTesting([fixed] { return fixed; });
  EXPECT_EQ(Now(), fixed);
  EXPECT_EQ(Date(), EncodeDate(2026, 1, 2));
  EXPECT_EQ(FormatShortStamp(Now()), "1/2 3:04");
  SetClockForTesting(nullptr);
  // After the reset, Now() reads the real clock again.
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}
