// Display names of an event's schedule, shared by the event list and the dialogs (the kinds'
// names are in eventtypes.h). Every lookup is bounds-checked: a damaged velk.dat may hold any
// byte in these fields.
#pragma once

// Shift-JIS names; an index outside the table gives "".
const char *FrequencyName(int frequency);
const char *WeekdayName(int weekday);
const char *IntervalName(int intervalIndex);

// Sizes of the tables, for the dialogs' lists.
constexpr int kFrequencyNameCount = 7;
constexpr int kWeekdayNameCount = 7;
constexpr int kIntervalNameCount = 16;
