/*
 * Keeps the program's event records in EventList and moves them to and from the events file, whose
 * records are byte images of EVENT_DATA. LoadEvents reads files of versions 6 and 7 into the list
 * in place, and hands files of versions 2 to 5 to LoadOldEvents, which converts each 2020-byte
 * record with ConvertOldRecord. UpgradeEvents then rewrites the file through SaveEvents.
 * CalcNextTime and AdvanceNextTime call each other, sharing one step count, until NextTime lies in
 * the future or is set to 0, and each future result they reach passes through ApplyProtect.
 */
#include "engine/evdat.h"

#include <bit>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "platform/clock.h"
#include "platform/file.h"

// Records are stored as they lie in memory, little-endian.
static_assert(std::endian::native == std::endian::little);

std::vector<EVENT_DATA *> EventList;

namespace {

constexpr size_t kRecordSize = sizeof(EVENT_DATA);
constexpr int kFileMode = 0600;  // the records hold passwords
// IDs end at 256, so no list the program makes is larger; a bigger file is not ours.
constexpr size_t kMaxFileSize = 256 * kRecordSize;

// The 2020-byte records of versions 2 to 5.
namespace old {
constexpr size_t kSize = 2020;
constexpr size_t kTitle = 1, kCommandLine = 258, kOptions = 520, kService = 777, kUser = 906,
                 kPassword = 1035, kHost = 1164, kDomain = 1293, kFixedIP16 = 1422, kLastIP16 = 1438,
                 kLastResult = 1456, kLastTime = 1460, kNextTime = 1468, kFrequency = 1476, kDate = 1480,
                 kTime = 1488, kWeekday = 1496, kMonthDayIndex = 1497, kReserved = 1498, kEnabled = 1499,
                 kEventType = 1500, kIntervalIndex = 1501, kShutdownMode = 1502, kDialMode = 1503,
                 kFixedIP = 1504, kLastIP = 1585, kID = 1666, kDialUser = 1669, kDialPassword = 1750;
}  // namespace old

// Any schedule needs at most two calls of each function; more means a damaged record.
constexpr int kMaxSteps = 8;

// Fraction of a day of a time, made positive: 45123.75 gives 0.75 (18:00), and -1.25 gives 0.25.
double TimeOfDay(double t) { return std::fabs(t - std::trunc(t)); }

// memcpy reads values at offsets such as old::kLastTime = 1460, which is no multiple of 8, without
// an unaligned access.
template <typename T>
T ReadAt(const char *rec, size_t offset) {
  T v;
  std::memcpy(&v, rec + offset, sizeof v);
  return v;
}

std::unique_ptr<EVENT_DATA> ConvertOldRecord(const char *src, int version, int position) {
  // A local copy, because the IP fields of versions 2 and 3 are rewritten inside it before the
  // fields are read out.
  char rec[old::kSize];
  std::memcpy(rec, src, sizeof rec);
  auto e = std::make_unique<EVENT_DATA>();  // all zero
  uint16_t id = ReadAt<uint16_t>(rec, old::kID);
  // Versions 2 and 3 keep the IP texts in 16-byte fields, and their ID field is not used. The
  // texts are moved into the 81-byte fields read below, and the record's position in the file
  // becomes its ID.
  if (version <= 3) {
    std::string fixed(FieldText(rec + old::kFixedIP16, 16));
    std::string last(FieldText(rec + old::kLastIP16, 16));
    if (!fixed.empty()) SetField(rec + old::kFixedIP, 81, fixed);
    if (!last.empty()) SetField(rec + old::kLastIP, 81, last);
    id = static_cast<uint16_t>(position);
  }
  e->Version = 7;
  e->ShowCmd = 2146;
  e->ID = id;
  e->Enabled = static_cast<uint8_t>(rec[old::kEnabled]);
  SetField(e->Title, FieldText(rec + old::kTitle, 257));
  SetField(e->CommandLine, FieldText(rec + old::kCommandLine, 257));
  SetField(e->Options, FieldText(rec + old::kOptions, 257));
  SetField(e->Service, FieldText(rec + old::kService, 129));
  SetField(e->User, FieldText(rec + old::kUser, 129));
  SetField(e->Password, FieldText(rec + old::kPassword, 129));
  SetField(e->Host, FieldText(rec + old::kHost, 129));
  SetField(e->Domain, FieldText(rec + old::kDomain, 129));
  SetField(e->FixedIP, FieldText(rec + old::kFixedIP, 81));
  SetField(e->LastIP, FieldText(rec + old::kLastIP, 81));
  e->LastResult = ReadAt<int32_t>(rec, old::kLastResult);
  e->LastTime = ReadAt<double>(rec, old::kLastTime);
  e->RunNowFlag = 0;
  e->NextTime = ReadAt<double>(rec, old::kNextTime);
  e->EventType = static_cast<uint8_t>(rec[old::kEventType]);
  e->Frequency = ReadAt<int32_t>(rec, old::kFrequency);
  e->Date = ReadAt<double>(rec, old::kDate);
  e->Time = ReadAt<double>(rec, old::kTime);
  e->Weekday = static_cast<uint8_t>(rec[old::kWeekday]);
  e->MonthDayIndex = static_cast<uint8_t>(rec[old::kMonthDayIndex]);
  e->Reserved1 = static_cast<uint8_t>(rec[old::kReserved]);
  e->IntervalIndex = static_cast<uint8_t>(rec[old::kIntervalIndex]);
  e->ShutdownMode = static_cast<uint8_t>(rec[old::kShutdownMode]);
  e->DialMode = static_cast<uint8_t>(rec[old::kDialMode]);
  // Only version 5 records carry dial-up user and password fields; older ones leave them zero.
  if (version == 5) {
    SetField(e->DialUser, FieldText(rec + old::kDialUser, 81));
    SetField(e->DialPassword, FieldText(rec + old::kDialPassword, 81));
  }
  e->RetryCount = 0;
  return e;
}

void AppendToList(std::unique_ptr<EVENT_DATA> e) {
  // With room reserved first, push_back cannot throw, so the record leaves the unique_ptr only
  // once the list is sure to hold it; a failed reserve frees it.
  EventList.reserve(EventList.size() + 1);
  EventList.push_back(e.release());
}

void CalcNextTimeAt(EVENT_DATA &e, int depth);

// Acts only when NextTime is not in the future, stepping once by Frequency. A step that still lies
// in the past goes back to CalcNextTimeAt. Example: a daily event at 09:00 with NextTime three
// days back and now 10:00. One day on is still past, so Calc gives today 09:00. That is still
// past, so one more day gives tomorrow 09:00.
void AdvanceNextTimeAt(EVENT_DATA &e, int depth) {
  if (Now() < e.NextTime) return;
  // Past kMaxSteps calls, or with a NextTime that is not finite, the event gets no next run.
  if (depth > kMaxSteps || !std::isfinite(e.NextTime)) {
    e.NextTime = 0;
    return;
  }
  switch (e.Frequency) {
    case 1:
      e.NextTime += 1;
      break;
    case 2:
      e.NextTime += 7;
      break;
    case 3: {
      int y, m, d;
      DecodeDate(e.NextTime, y, m, d);
      if (y == 0) {
        e.NextTime = 0;
        return;
      }
      double time = e.NextTime - std::floor(e.NextTime);
      if (++m > 12) {
        m = 1;
        ++y;
      }
      // TryEncodeDate fails for the 31st and 30th of February, and for the 29th outside leap
      // years. So 31 January 10:00 steps to the last day of February at 10:00.
      TDateTime day = 0;
      while (d > 0 && !TryEncodeDate(y, m, d, day)) --d;  // the month may be shorter
      if (d == 0) {
        e.NextTime = 0;
        return;
      }
      e.NextTime = day + time;
      break;
    }
    case 4:
    case 5:
      // IntervalIndex must fall inside the 16-entry table; index 3 adds 30/1440 of a day.
      if (e.IntervalIndex >= std::size(IntervalMinutes)) {
        e.NextTime = 0;
        return;
      }
      e.NextTime += IntervalMinutes[e.IntervalIndex] / 1440.0;
      break;
    default:  // once, at start-up, or no known schedule: no further run
      e.NextTime = 0;
      return;
  }
  if (!std::isfinite(e.NextTime)) {
    e.NextTime = 0;
    return;
  }
  // A time still in the past is recomputed through CalcNextTimeAt; a future one may be held back
  // by ApplyProtect.
  if (Now() > e.NextTime)
    CalcNextTimeAt(e, depth + 1);
  else
    ApplyProtect(e);
}

// Builds a first candidate from the schedule and the record's time of day. A candidate already
// past goes on to AdvanceNextTimeAt.
void CalcNextTimeAt(EVENT_DATA &e, int depth) {
  if (depth > kMaxSteps) {
    e.NextTime = 0;
    return;
  }
  double next;
  switch (e.Frequency) {
    case 0:
      // Frequency 0 runs once, on the day of Date at the time of Time; if that is past,
      // AdvanceNextTimeAt's default clears it.
      next = std::trunc(e.Date) + TimeOfDay(e.Time);
      break;
    case 1:
      next = Date() + TimeOfDay(e.Time);
      break;
    case 2: {
      TDateTime today = Date();
      // The offset may be negative, putting the day earlier in this week; AdvanceNextTimeAt then
      // moves that past time on by 7 days.
      next = today + (e.Weekday + 1 - DayOfWeek(today)) + TimeOfDay(e.Time);
      break;
    }
    case 3: {
      TDateTime day = 0;
      int y, m, d;
      DecodeDate(Date(), y, m, d);
      // MonthDayIndex 2 is the 15th. On the 20th, the 15th of this month is past, and
      // AdvanceNextTimeAt moves it to the 15th of the next month.
      if (e.MonthDayIndex >= std::size(MonthDays) || !TryEncodeDate(y, m, MonthDays[e.MonthDayIndex], day)) {
        e.NextTime = 0;
        return;
      }
      next = day + TimeOfDay(e.Time);
      break;
    }
    case 4:
    case 5:
      if (e.IntervalIndex >= std::size(IntervalMinutes)) {
        e.NextTime = 0;
        return;
      }
      // The interval counts from now, so only ApplyProtect can still move this candidate.
      next = Now() + IntervalMinutes[e.IntervalIndex] / 1440.0;
      break;
    default:  // at start-up, or no known schedule
      e.NextTime = 0;
      return;
  }
  if (!std::isfinite(next)) {
    e.NextTime = 0;
    return;
  }
  e.NextTime = next;
  if (Now() > e.NextTime)
    AdvanceNextTimeAt(e, depth + 1);
  else
    ApplyProtect(e);
}

}  // namespace

void LoadEvents(const std::string &Path) {
  std::string data;
  // Its program events run as the reader: as root, only a file root alone can change.
  if (!ReadWholeFile(Path, data, kMaxFileSize, true)) return;
  // The file's first byte is taken as its format version; an empty file counts as 0.
  const int version = data.empty() ? 0 : static_cast<uint8_t>(data[0]);
  // An empty file is what saving an empty list leaves: it holds no records.
  if (data.empty() || version == 6 || version == 7) {
    // A trailing piece shorter than one record is ignored.
    const size_t count = data.size() / kRecordSize;
    for (size_t i = 0; i < count; ++i) {
      std::unique_ptr<EVENT_DATA> fresh;
      // Existing records are overwritten so their addresses stay valid; new ones are made only for
      // positions past the list's end.
      EVENT_DATA *dest = i < EventList.size() ? EventList[i] : (fresh = std::make_unique<EVENT_DATA>()).get();
      std::memcpy(static_cast<void *>(dest), data.data() + i * kRecordSize, kRecordSize);
      // A run requested before the load is dropped. A NextTime that is not finite or not in the
      // future is recomputed from the schedule.
      dest->RunNowFlag = 0;
      if (!std::isfinite(dest->NextTime) || !(Now() < dest->NextTime)) CalcNextTime(*dest);
      if (fresh) AppendToList(std::move(fresh));
    }
    // Records beyond the file's count are freed before the list is cut to that count.
    for (size_t i = count; i < EventList.size(); ++i) delete EventList[i];
    if (EventList.size() > count) EventList.resize(count);
  } else if (version >= 2 && version <= 5) {
    LoadOldEvents(Path);
  }
  // Version 6 files, and old files after conversion, are rewritten as version 7 with the interval
  // change of UpgradeEvents.
  if (version >= 2 && version <= 6) UpgradeEvents(Path);
}

void LoadOldEvents(const std::string &Path) {
  std::string data;
  if (!ReadWholeFile(Path, data, kMaxFileSize, true) || data.empty()) return;
  const int version = static_cast<uint8_t>(data[0]);
  if (version < 2 || version > 5) return;
  // Record i of a version 2 or 3 file takes i as its ID.
  const size_t count = data.size() / old::kSize;
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<EVENT_DATA> e =
        ConvertOldRecord(data.data() + i * old::kSize, version, static_cast<int>(i));
    CalcNextTime(*e);
    AppendToList(std::move(e));
  }
  // The converted list is written out at once as version 7.
  SaveEvents(Path);
}

void UpgradeEvents(const std::string &Path) {
  for (EVENT_DATA *e : EventList)
    if (e->Version < 7 && e->Frequency == 5) e->IntervalIndex = 12;
  SaveEvents(Path);
}

void SaveEvents(const std::string &Path) {
  std::string data;
  data.reserve(EventList.size() * kRecordSize);
  for (EVENT_DATA *e : EventList) {
    // The version is stamped on the records in memory as well as in the file.
    e->Version = 7;
    data.append(reinterpret_cast<const char *>(e), kRecordSize);
  }
  WriteFileAtomic(Path, data, kFileMode);
}

void SaveEvent(const std::string &Path, int Index, EVENT_DATA &Event) {
  // A negative index is refused before the file is touched.
  if (Index < 0) throw EFileError(Path, EINVAL, "cannot write record");
  // The file is rewritten whole, so a failed write leaves the old one intact.
  std::string data;
  ReadWholeFile(Path, data, kMaxFileSize);
  const size_t offset = static_cast<size_t>(Index) * kRecordSize;
  // Writing Index 3 into a file of one record grows it to four records, with records 1 and 2 all
  // zero.
  if (data.size() < offset + kRecordSize) data.resize(offset + kRecordSize, '\0');
  Event.Version = 7;
  std::memcpy(data.data() + offset, &Event, kRecordSize);
  WriteFileAtomic(Path, data, kFileMode);
}

int GetFreeEventID() {
  std::bitset<256> used;
  for (const EVENT_DATA *e : EventList)
    if (e->ID < used.size()) used.set(e->ID);
  for (int id = 0; id < 256; ++id)
    if (!used.test(static_cast<size_t>(id))) return id;
  return 256;
}

void FreeEvents() {
  for (EVENT_DATA *e : EventList) delete e;
  EventList.clear();
  // shrink_to_fit also gives back the pointer array's memory.
  EventList.shrink_to_fit();
}

void SaveAndFreeEvents() {
  // The list is freed whether the save succeeds or throws; the error is passed on after freeing.
  try {
    if (!EventList.empty()) SaveEvents(EventsPath);
  } catch (...) {
    FreeEvents();
    throw;
  }
  FreeEvents();
}

void CalcNextTime(EVENT_DATA &Event) { CalcNextTimeAt(Event, 0); }

void AdvanceNextTime(EVENT_DATA &Event) { AdvanceNextTimeAt(Event, 0); }

bool ApplyProtect(EVENT_DATA &Event) {
  // Only DNS updates (EventType 0) without a pending retry are held back, so a retry booked by
  // ApplyRetryRule keeps its earlier time.
  if (Event.RetryCount != 0 || Event.EventType != 0) return false;
  const double p = Event.LastTime + ProtectInterval;
  if (!std::isfinite(p)) return false;  // a damaged LastTime protects nothing
  // Example: with ProtectInterval one hour, LastTime 10:00 and NextTime 10:30, NextTime becomes
  // 11:00.
  if (p > Event.NextTime) {
    Event.NextTime = p;
    return true;
  }
  return false;
}
