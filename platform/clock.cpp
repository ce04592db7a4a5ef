/*
 * Keeps local wall time as a day count since 1899-12-30, with the time of day as the fraction, and
 * converts it to and from calendar fields through a proleptic Gregorian day count from 0001-01-01.
 * Now reads the source set by SetClockForTesting when there is one, else the system clock, with a
 * mutex guarding that shared source. Date, DayOfWeek and FormatShortStamp are built on Now and the
 * decoders. MonotonicMs reads a separate clock that does not follow wall time.
 */
#include "platform/clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
std::mutex g_clock_mutex;
// When empty, Now falls back to the system clock.
std::function<TDateTime()> g_clock_source;

constexpr double kMsPerDay = 86400000.0;

constexpr bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
constexpr int DaysInMonth(int y, int m) {
  constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : days[m - 1];
}

// Days from 0001-01-01 (day 1) in the proleptic Gregorian calendar.
constexpr long DaysFromCivil(int y, int m, int d) {
  long days = 0;
  long yy = y - 1;
  // Counts the days in all years before y, leap days included by the 4/100/400 rule. For example,
  // y = 2 gives yy = 1 and 365 days.
  days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  return days + d;
}
// Known at compile time, so dates encoded from other files' static initialisers are right.
constexpr long kEpochDays = DaysFromCivil(1899, 12, 30);

TDateTime SystemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  TDateTime d = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Whole milliseconds come from the nanoseconds. The date and time come from the localtime fields
  // of the same instant.
  return d + EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}
}  // namespace

void SetClockForTesting(std::function<TDateTime()> source) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_clock_source = std::move(source);
}

TDateTime Now() {
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    // A source that is set takes the place of the system clock.
    if (g_clock_source) return g_clock_source();
  }
  return SystemNow();
}

// floor drops the time of day toward the earlier day, even before the epoch: -0.25 gives -1, which
// is 1899-12-29.
TDateTime Date() { return std::floor(Now()); }

bool TryEncodeDate(int year, int month, int day, TDateTime &out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  // Shifts the day count so that 1899-12-30 is 0. For example, 1899-12-31 encodes as 1.0.
  out = static_cast<double>(DaysFromCivil(year, month, day) - kEpochDays);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime t = 0;
  return TryEncodeDate(year, month, day, t) ? t : 0;
}

TDateTime EncodeTime(int hour, int minute, int second, int ms) {
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms) / kMsPerDay;
}

void DecodeDate(TDateTime t, int &year, int &month, int &day) {
  year = month = day = 0;
  // A non-finite value, or one beyond 3,000,000 days either way, leaves all three fields at zero.
  if (!std::isfinite(t) || std::fabs(t) > 3.0e6) return;
  long n = static_cast<long>(std::floor(t)) + kEpochDays;  // day number since 0001-01-01 (1-based)
  if (n < 1) return;
  // Guesses the year from the mean Gregorian year of 365.2425 days. The loops then move it until
  // year y starts on or before day n and year y+1 starts after it.
  int y = static_cast<int>((n - 1) / 365.2425) + 1;
  while (DaysFromCivil(y, 1, 1) > n) --y;
  while (DaysFromCivil(y + 1, 1, 1) <= n) ++y;
  int m = 1;
  while (m < 12 && DaysFromCivil(y, m + 1, 1) <= n) ++m;
  year = y;
  month = m;
  day = static_cast<int>(n - DaysFromCivil(y, m, 1) + 1);
}

void DecodeTime(TDateTime t, int &hour, int &minute, int &second, int &ms) {
  hour = minute = second = ms = 0;
  if (!std::isfinite(t)) return;
  // The fraction is taken as an absolute value. So -1.25 gives t - trunc(t) = -0.25, which reads
  // as 06:00.
  double frac = std::fabs(t - std::trunc(t));
  long total = std::lround(frac * kMsPerDay);
  // Rounding a fraction just under 1 can reach a full day. That is clamped to 23:59:59.999 so the
  // hour stays below 24.
  if (total >= 86400000) total = 86399999;
  ms = static_cast<int>(total % 1000);
  total /= 1000;
  second = static_cast<int>(total % 60);
  total /= 60;
  minute = static_cast<int>(total % 60);
  hour = static_cast<int>(total / 60);
}

int DayOfWeek(TDateTime t) {
  // 1899-12-30 was a Saturday (7).
  long d = static_cast<long>(std::floor(t));
  // Keeps the remainder in 0..6 for negative days. For example, d = -1 gives 6 (Friday) and d = 1
  // gives Sunday (1).
  long r = ((d % 7) + 7) % 7;  // 0 = Saturday
  return r == 0 ? 7 : static_cast<int>(r);
}

TDateTime FromUnixTime(int64_t seconds) {
  time_t secs = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&secs, &local);
  // Milliseconds are left at 0, since whole seconds are all it is given.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec);
}

std::string FormatShortStamp(TDateTime t) {
  int y, m, d, h, mi, s, ms;
  DecodeDate(t, y, m, d);
  DecodeTime(t, h, mi, s, ms);
  char buf[32];
  // For example, month 3, day 7 at 9:05 prints "3/7 9:05".
  std::snprintf(buf, sizeof buf, "%d/%d %d:%02d", m, d, h, mi);
  return buf;
}

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds times 1000 plus whole milliseconds from the nanoseconds. The sum is unsigned, since
  // the monotonic clock does not go negative.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
