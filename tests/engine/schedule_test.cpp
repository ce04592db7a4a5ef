/*
 * Checks the next-run arithmetic of events: CalcNextTime for each frequency the cases use (once,
 * daily, weekly, monthly, periodic, on address change, at start-up), ApplyProtect, AdvanceNextTime
 * and the two lookup tables. TDateTime counts days, with the time of day as the fraction, so one
 * minute is 1/1440. The clock is replaced through SetClockForTesting and ProtectInterval is a
 * process global, so each test sets what it needs and puts the real clock back before it ends. The
 * damaged-record cases expect a bounded result, mostly 0 for no next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/evdat.h"
#include "engine/global.h"
#include "platform/clock.h"

namespace {

// Packed fields are copied before gtest binds references to them.
template <typename T>
T Val(T v) {
  return v;
}

// NaN and infinity build the damaged-record cases; no date and time of day can produce them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// One minute in TDateTime units, 1/1440 of a day.
constexpr double kMinute = 1.0 / 1440;
// Close enough for values built from a date and a time of day in different ways.
constexpr double kTolerance = 1e-8;

// Adds the day number and the day fraction: At(2026, 3, 11, 10) is EncodeDate(2026, 3, 11) plus
// 10/24.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

// The defaults describe a daily event of type 1, which protection does not move; cases that set
// eventType 0 also get the protection applied.
struct Schedule {
  int frequency = 1;
  TDateTime date = 0;
  TDateTime time = 0;
  int weekday = 0;
  int monthDayIndex = 0;
  int intervalIndex = 0;
  int eventType = 1;
  TDateTime lastTime = 0;
  int retryCount = 0;
  TDateTime nextTime = 0;
};

// The narrow fields are cast to uint8_t, so a case value must stay in 0..255 or it wraps; Version
// 7 matches the records of the other tests.
EVENT_DATA Make(const Schedule &s) {
  EVENT_DATA e{};
  e.Version = 7;
  e.Frequency = s.frequency;
  e.Date = s.date;
  e.Time = s.time;
  e.Weekday = static_cast<uint8_t>(s.weekday);
  e.MonthDayIndex = static_cast<uint8_t>(s.monthDayIndex);
  e.IntervalIndex = static_cast<uint8_t>(s.intervalIndex);
  e.EventType = static_cast<uint8_t>(s.eventType);
  e.LastTime = s.lastTime;
  e.RetryCount = static_cast<uint8_t>(s.retryCount);
  e.NextTime = s.nextTime;
  return e;
}

struct NextRunCase {
  const char *name;
  Schedule schedule;
  TDateTime now;
  TDateTime expected;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const NextRunCase &c, std::ostream *os) { *os << c.name; }

class NextRun : public ::testing::TestWithParam<NextRunCase> {
 protected:
  // Runs even after a failed expectation, so a fixed clock or a changed ProtectInterval does not
  // reach the next test.
  void TearDown() override {
    SetClockForTesting(nullptr);
    ProtectInterval = 1.0 / 24;
  }
};

TEST_P(NextRun, FromSchedule) {
  const NextRunCase &c = GetParam();
  TDateTime now = c.now;
  // The clock returns the case's moment on every reading.
  SetClockForTesting([now] { return now; });
  ProtectInterval = 1.0 / 24;
  EVENT_DATA e = Make(c.schedule);
  // CalcNextTime writes its result into e.NextTime.
  CalcNextTime(e);
  EXPECT_NEAR(e.NextTime, c.expected, kTolerance);
}

// Built in main(): the clock's date arithmetic is not ready during static initialisation.
std::vector<NextRunCase> NextRunCases() {
  // Traced cases: the weekday counts from 0 for Sunday (Wednesday 2026-12-30 gives Sunday
  // 2027-01-03). MonthDayIndex picks from MonthDays, so index 2 gives the 15th and index 1 the
  // 5th. IntervalIndex 0 adds 3 minutes, 15 adds 84 days and 12 adds 28 days. DailyProtected: a
  // last run at 9:30 with a one-hour ProtectInterval pushes 10:00 to 10:30, unless a retry is
  // pending. A Time with a date part or a negative Time counts only its time of day: -0.25 gives
  // 6:00.
  const TDateTime k10 = EncodeTime(10, 0, 0);
  // 2026-03-11 is a Wednesday.
  return {
      {"DailyBeforeTime", {.frequency = 1, .time = k10}, At(2026, 3, 11, 9, 59), At(2026, 3, 11, 10)},
      {"DailyAfterTime", {.frequency = 1, .time = k10}, At(2026, 3, 11, 10, 1), At(2026, 3, 12, 10)},
      {"DailyExactlyAtTime", {.frequency = 1, .time = k10}, At(2026, 3, 11, 10), At(2026, 3, 11, 10)},
      {"DailyTimeWithDatePart",
       {.frequency = 1, .time = 40000 + k10},
       At(2026, 3, 11, 9),
       At(2026, 3, 11, 10)},
      {"DailyLeapDay", {.frequency = 1, .time = k10}, At(2024, 2, 28, 11), At(2024, 2, 29, 10)},
      {"DailyNoLeapDay", {.frequency = 1, .time = k10}, At(2023, 2, 28, 11), At(2023, 3, 1, 10)},
      {"DailyYearEnd", {.frequency = 1, .time = k10}, At(2026, 12, 31, 23, 59), At(2027, 1, 1, 10)},
      {"WeeklyMondayFromWednesday",
       {.frequency = 2, .time = k10, .weekday = 1},
       At(2026, 3, 11, 8),
       At(2026, 3, 16, 10)},
      {"WeeklySameDayBeforeTime",
       {.frequency = 2, .time = k10, .weekday = 3},
       At(2026, 3, 11, 9),
       At(2026, 3, 11, 10)},
      {"WeeklySameDayAfterTime",
       {.frequency = 2, .time = k10, .weekday = 3},
       At(2026, 3, 11, 11),
       At(2026, 3, 18, 10)},
      {"WeeklySaturdayFromSunday",
       {.frequency = 2, .time = k10, .weekday = 6},
       At(2026, 3, 8, 11),
       At(2026, 3, 14, 10)},
      {"WeeklyOverYearEnd",
       {.frequency = 2, .time = k10, .weekday = 0},
       At(2026, 12, 30, 12),
       At(2027, 1, 3, 10)},
      {"MonthlyLaterThisMonth",
       {.frequency = 3, .time = k10, .monthDayIndex = 2},
       At(2026, 3, 10, 12),
       At(2026, 3, 15, 10)},
      {"MonthlyDay25AfterYearEnd",
       {.frequency = 3, .time = k10, .monthDayIndex = 3},
       At(2026, 12, 26, 12),
       At(2027, 1, 25, 10)},
      {"MonthlyFirstAfterTime",
       {.frequency = 3, .time = k10, .monthDayIndex = 0},
       At(2026, 4, 1, 10, 0, 1),
       At(2026, 5, 1, 10)},
      {"MonthlyFromMonthEnd",
       {.frequency = 3, .time = k10, .monthDayIndex = 1},
       At(2026, 1, 31, 12),
       At(2026, 2, 5, 10)},
      {"MonthlyIntoLeapFebruary",
       {.frequency = 3, .time = k10, .monthDayIndex = 3},
       At(2024, 1, 29, 12),
       At(2024, 2, 25, 10)},
      {"OncePast", {.frequency = 0, .date = EncodeDate(2026, 3, 1), .time = k10}, At(2026, 3, 11, 12), 0},
      {"OnceFuture",
       {.frequency = 0, .date = EncodeDate(2026, 4, 1), .time = k10},
       At(2026, 3, 11, 12),
       At(2026, 4, 1, 10)},
      {"OnceExactlyNow",
       {.frequency = 0, .date = EncodeDate(2026, 3, 11), .time = k10},
       At(2026, 3, 11, 10),
       At(2026, 3, 11, 10)},
      {"OnceFutureProtected",
       {.frequency = 0,
        .date = EncodeDate(2026, 3, 11),
        .time = k10,
        .eventType = 0,
        .lastTime = At(2026, 3, 11, 9, 30)},
       At(2026, 3, 11, 9, 45),
       At(2026, 3, 11, 10, 30)},
      {"PeriodicShortest", {.frequency = 4, .intervalIndex = 0}, At(2026, 3, 11, 12), At(2026, 3, 11, 12, 3)},
      {"PeriodicLongest",
       {.frequency = 4, .intervalIndex = 15},
       At(2026, 3, 11, 12),
       At(2026, 3, 11, 12) + 84},
      {"IPChangeInterval",
       {.frequency = 5, .intervalIndex = 12},
       At(2026, 3, 11, 12),
       At(2026, 3, 11, 12) + 28},
      {"AtStartUp", {.frequency = 6, .date = 50000, .time = k10, .nextTime = 50000}, At(2026, 3, 11, 12), 0},
      {"DailyProtected",
       {.frequency = 1, .time = k10, .eventType = 0, .lastTime = At(2026, 3, 11, 9, 30)},
       At(2026, 3, 11, 9, 59),
       At(2026, 3, 11, 10, 30)},
      {"DailyRetryNotProtected",
       {.frequency = 1, .time = k10, .eventType = 0, .lastTime = At(2026, 3, 11, 9, 30), .retryCount = 1},
       At(2026, 3, 11, 9, 59),
       At(2026, 3, 11, 10)},
      // Damaged records: bounded, no next run.
      {"UnknownFrequency", {.frequency = 7, .nextTime = 1}, At(2026, 3, 11, 12), 0},
      {"NegativeFrequency", {.frequency = -1, .nextTime = 1}, At(2026, 3, 11, 12), 0},
      {"IntervalOutsideTable", {.frequency = 4, .intervalIndex = 16}, At(2026, 3, 11, 12), 0},
      {"MonthDayOutsideTable", {.frequency = 3, .time = k10, .monthDayIndex = 4}, At(2026, 3, 11, 12), 0},
      {"DateNotANumber", {.frequency = 0, .date = kNaN, .time = k10}, At(2026, 3, 11, 12), 0},
      {"TimeInfinite", {.frequency = 1, .time = kInf}, At(2026, 3, 11, 12), 0},
      {"DateHuge", {.frequency = 0, .date = 1e300, .time = k10}, At(2026, 3, 11, 12), 1e300},
      {"NegativeTimeIsTimeOfDay", {.frequency = 1, .time = -0.25}, At(2026, 3, 11, 12), At(2026, 3, 12, 6)},
      {"LastTimeNotANumber",
       {.frequency = 1, .time = k10, .eventType = 0, .lastTime = kNaN},
       At(2026, 3, 11, 9),
       At(2026, 3, 11, 10)},
      {"LastTimeInfinite",
       {.frequency = 1, .time = k10, .eventType = 0, .lastTime = kInf},
       At(2026, 3, 11, 9),
       At(2026, 3, 11, 10)},
  };
}

// gtest evaluates the generator while it registers parameterised tests in InitGoogleTest, after
// static initialisation, which is what NextRunCases needs.
INSTANTIATE_TEST_SUITE_P(Cases, NextRun, ::testing::ValuesIn(NextRunCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// All times are minutes relative to one fixed now.
struct ProtectCase {
  const char *name;
  int eventType;
  int retryCount;
  double lastMinutesAgo;  // < 0: never ran
  double nextInMinutes;
  bool moved;
  double expectedInMinutes;
};

void PrintTo(const ProtectCase &c, std::ostream *os) { *os << c.name; }

class Protect : public ::testing::TestWithParam<ProtectCase> {};

TEST_P(Protect, KeepsDnsUpdatesApart) {
  const ProtectCase &c = GetParam();
  const TDateTime now = At(2026, 3, 11, 12);
  ProtectInterval = 1.0 / 24;
  EVENT_DATA e{};
  e.EventType = static_cast<uint8_t>(c.eventType);
  e.RetryCount = static_cast<uint8_t>(c.retryCount);
  // LastTime 0 stands for a record that never ran, as a negative lastMinutesAgo asks.
  e.LastTime = c.lastMinutesAgo < 0 ? 0 : now - c.lastMinutesAgo * kMinute;
  e.NextTime = now + c.nextInMinutes * kMinute;
  // ApplyProtect reports whether it moved NextTime; the time is checked in both cases.
  EXPECT_EQ(ApplyProtect(e), c.moved);
  EXPECT_NEAR(e.NextTime, now + c.expectedInMinutes * kMinute, kTolerance);
}

// Traced with the one-hour interval: a run 20 minutes ago moves a run due in 5 minutes to 40
// minutes from now, and a run 10 minutes ago moves a run due now to 50. A run 120 minutes ago is
// already past the hour. Event types 1 and 2, a pending retry and a record that never ran keep
// their time.
const ProtectCase kProtectCases[] = {
    {"RecentRunMovesNext", 0, 0, 20, 5, true, 40},   {"RetryPendingKeepsNext", 0, 2, 20, 5, false, 5},
    {"RunProgramNeverMoved", 1, 0, 20, 5, false, 5}, {"ShutdownNeverMoved", 2, 0, 20, 5, false, 5},
    {"NeverRanNotMoved", 0, 0, -1, 5, false, 5},     {"LongAgoNotMoved", 0, 0, 120, 5, false, 5},
    {"DueNowMoved", 0, 0, 10, 0, true, 50},
};

INSTANTIATE_TEST_SUITE_P(Cases, Protect, ::testing::ValuesIn(kProtectCases),
                         [](const auto &p) { return std::string(p.param.name); });

// AdvanceNextTime moves a due time forward from itself: Time and MonthDayIndex are zero here, yet
// 25 December 10:00 becomes 25 January 10:00 and a weekly 24 December becomes 31 December, keeping
// the time of day.
TEST(Schedule, AdvanceMovesOnlyWhatIsDue) {
  TDateTime now = At(2026, 12, 26, 12);
  SetClockForTesting([now] { return now; });
  EVENT_DATA e{};
  e.EventType = 1;
  e.Frequency = 3;
  e.NextTime = At(2026, 12, 27, 10);
  AdvanceNextTime(e);
  EXPECT_EQ(Val(e.NextTime), At(2026, 12, 27, 10));  // in the future: unchanged
  e.NextTime = At(2026, 12, 25, 10);
  AdvanceNextTime(e);
  EXPECT_NEAR(e.NextTime, At(2027, 1, 25, 10), kTolerance);
  e.Frequency = 0;
  e.NextTime = now;  // not in the future
  AdvanceNextTime(e);
  // A once event whose time is not in the future ends with no next run, 0.
  EXPECT_EQ(Val(e.NextTime), 0);
  e.Frequency = 2;
  e.NextTime = At(2026, 12, 24, 10);
  AdvanceNextTime(e);
  EXPECT_NEAR(e.NextTime, At(2026, 12, 31, 10), kTolerance);
  e.Frequency = 99;
  e.NextTime = 1;
  AdvanceNextTime(e);
  // An unknown frequency also clears the next run.
  EXPECT_EQ(Val(e.NextTime), 0);
  SetClockForTesting(nullptr);
}

// A clock that runs ahead by days on every reading would make the two functions chase it;
// the computation still ends.
TEST(Schedule, RunawayClockEnds) {
  // Every reading of the clock adds two days to t, so a loop that waits for a time after now would
  // never catch up; the test asks only for a finite result.
  double t = At(2026, 3, 11, 12);
  SetClockForTesting([&t] { return t += 2; });
  EVENT_DATA e{};
  e.EventType = 1;
  e.Frequency = 1;
  e.Time = EncodeTime(10, 0, 0);
  CalcNextTime(e);
  EXPECT_TRUE(std::isfinite(e.NextTime));
  SetClockForTesting(nullptr);
}

// IntervalMinutes entries are minutes: 1440 is a day, 40320 is 28 days and 120960 is 84 days.
// MonthDays holds days of the month, 1 first and 25 at index 3.
TEST(Schedule, Tables) {
  EXPECT_EQ(IntervalMinutes[0], 3);
  EXPECT_EQ(IntervalMinutes[8], 1440);
  EXPECT_EQ(IntervalMinutes[12], 40320);
  EXPECT_EQ(IntervalMinutes[15], 120960);
  EXPECT_EQ(MonthDays[0], 1);
  EXPECT_EQ(MonthDays[3], 25);
}

}  // namespace
