/*
 * Builds the display texts of the event list's schedule and next-run columns. Frequency decides
 * which single field of the event is read, and each table lookup is bounds-checked before use.
 */
#include "desktop/rowtext.h"

#include <QDate>
#include <cmath>
#include <cstdio>
#include <string>

#include "desktop/eventnames.h"
#include "desktop/sjistext.h"
#include "engine/evdat.h"
#include "platform/clock.h"

QLocale DateLocale() { return QLocale(QLocale::Japanese, QLocale::Japan); }

QString ScheduleText(const EVENT_DATA &event) {
  const int frequency = event.Frequency;
  const int interval = event.IntervalIndex;
  switch (frequency) {
    case 0: {
      int y, m, d;
      DecodeDate(event.Date, y, m, d);
      const QDate date(y, m, d);
      // A decoded date that QDate rejects gives an empty cell rather than Qt's text for an invalid
      // date.
      return date.isValid() ? DateLocale().toString(date, QLocale::ShortFormat) : QString();
    }
    case 1: {
      int h, mi, s, ms;
      DecodeTime(event.Time, h, mi, s, ms);
      char text[16];
      // The 16-byte buffer holds "hh:mm" for any two-digit hour and minute.
      std::snprintf(text, sizeof text, "%02d:%02d", h, mi);
      return FromSjis(text);
    }
    case 2:
      return event.Weekday < kWeekdayNameCount ? FromSjis(std::string(WeekdayName(event.Weekday)) + "曜日")
                                               : QString();
    case 3:
      return event.MonthDayIndex < std::size(MonthDays)
                 ? FromSjis(std::to_string(MonthDays[event.MonthDayIndex]) + "日")
                 : QString();
    case 4:
      return FromSjis(IntervalName(interval));
    case 5:
      return interval < kIntervalNameCount ? FromSjis(std::string("(") + IntervalName(interval) + ")")
                                           : QString();
    case 6:
      return FromSjis("--");
    default:
      return QString();
  }
}

QString NextRunText(double nextTime) {
  // A zero time is treated as "no next run"; values that are not finite are caught before they are
  // decoded.
  if (nextTime == 0 || !std::isfinite(nextTime)) return FromSjis("--");
  int y, m, d, h, mi, s, ms;
  DecodeDate(nextTime, y, m, d);
  DecodeTime(nextTime, h, mi, s, ms);
  char time[16];
  std::snprintf(time, sizeof time, "%d:%02d", h, mi);
  // The hour is unpadded and the minute padded: March 7 at 9:05 gives "3月7日 9:05".
  return FromSjis(std::to_string(m) + "月" + std::to_string(d) + "日 " + time);
}
