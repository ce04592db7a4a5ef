// Texts of the event list's "スケジュール" and "次回予定" columns.
#pragma once

#include <QString>

#include "engine/records.h"

// By Frequency: the date (short format of the locale), "hh:nn", weekday + "曜日", day + "日",
// the interval, "(" + interval + ")", "--"; "" for values outside the tables.
QString ScheduleText(const EVENT_DATA &event);
// 'm"月"d"日" h:nn', or "--" when there is no next run.
QString NextRunText(double nextTime);
