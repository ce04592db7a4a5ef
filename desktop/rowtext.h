// Texts of the event list's "スケジュール" and "次回予定" columns.
#pragma once

#include <QLocale>
#include <QString>

#include "engine/records.h"

// The locale of every date the window shows, the calendar's included: the program speaks
// Japanese whatever LANG says.
QLocale DateLocale();

// By Frequency: the date (short format of DateLocale), "hh:nn", weekday + "曜日", day + "日",
// the interval, "(" + interval + ")", "--"; "" for values outside the tables.
QString ScheduleText(const EVENT_DATA &event);
// 'm"月"d"日" h:nn', or "--" when there is no next run.
QString NextRunText(double nextTime);
