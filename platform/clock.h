// Local wall-clock time as TDateTime (days since 1899-12-30, fraction = time of day),
// with a replaceable source for tests, plus a monotonic clock for waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using TDateTime = double;

TDateTime Now();
TDateTime Date();  // today, time 0

// Replaces the clock that Now() and Date() read; an empty function restores the system clock.
void SetClockForTesting(std::function<TDateTime()> source);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime t);
bool TryEncodeDate(int year, int month, int day, TDateTime &out);
TDateTime EncodeDate(int year, int month, int day);  // 0 when the date is not valid
TDateTime EncodeTime(int hour, int minute, int second, int ms = 0);
void DecodeDate(TDateTime t, int &year, int &month, int &day);
void DecodeTime(TDateTime t, int &hour, int &minute, int &second, int &ms);
TDateTime FromUnixTime(int64_t seconds);  // in local time

// "m/d h:nn": month and day without leading zeros, minutes with two digits.
std::string FormatShortStamp(TDateTime t);

// Milliseconds of a clock that never jumps.
uint64_t MonotonicMs();
