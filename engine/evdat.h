// The event list, the events file velk.dat and the schedule arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/records.h"

// Every event of the running program, in file and display order. The list owns its
// records (allocated with new, zero-filled); everyone else works on them in place.
extern std::vector<EVENT_DATA *> EventList;

// Minutes of Frequency 4 and 5 by IntervalIndex.
inline constexpr int32_t IntervalMinutes[16] = {3,    5,     10,    30,    60,    120,   360,   720,
                                                1440, 10080, 20160, 30240, 40320, 50400, 80640, 120960};
// Day of the month of Frequency 3 by MonthDayIndex.
inline constexpr uint16_t MonthDays[4] = {1, 5, 15, 25};

// Loads velk.dat into EventList. Records already in the list are overwritten in place (their
// addresses stay valid); the list then matches the file. Older formats are converted and the
// file rewritten. A missing file or an unknown format changes nothing; an empty file holds no
// records. Throws EFileError when the file cannot be read, before anything has changed, and as
// root when anybody but root can change it.
void LoadEvents(const std::string &Path);
// Replaces the file with every record of EventList (each gets Version 7). The old file stays
// whole when the write fails. Throws EFileError.
void SaveEvents(const std::string &Path);
// Writes one record at position Index of the file (created when missing). Throws EFileError.
void SaveEvent(const std::string &Path, int Index, EVENT_DATA &Event);
// The smallest ID 0..255 no record carries; 256 when all are taken.
int GetFreeEventID();
// Frees every record and empties the list.
void FreeEvents();
// Program end: saves the list to EventsPath when it is not empty, then frees it.
void SaveAndFreeEvents();

// Conversions of older files, used by LoadEvents.
void LoadOldEvents(const std::string &Path);
void UpgradeEvents(const std::string &Path);

// Sets NextTime from the schedule: the first occurrence not before now, 0 for none.
// Damaged schedules (unknown Frequency, index outside its table, a time that is no finite
// number) give 0.
void CalcNextTime(EVENT_DATA &Event);
// Moves a NextTime that is not in the future to the following occurrence.
void AdvanceNextTime(EVENT_DATA &Event);
// DNS updates without a pending retry run at least ProtectInterval after their last run;
// true when NextTime was moved.
bool ApplyProtect(EVENT_DATA &Event);
