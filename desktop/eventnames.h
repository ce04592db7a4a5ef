// Display names of the schedule values, shown by the event list and the event editor.
#pragma once

inline constexpr const char *FrequencyNames[7] = {
    "１回", "１日に１回", "１週間に１回", "１ヶ月に１回", "周期的", "IPアドレス変化時", "起動時"};
inline constexpr const char *WeekdayNames[7] = {"日", "月", "火", "水", "木", "金", "土"};
inline constexpr const char *IntervalNames[16] = {
    "３分毎",     "５分毎", "１０分毎", "３０分毎", "１時間毎", "２時間毎", "６時間毎", "１２時間毎",
    "２４時間毎", "７日毎", "１４日毎", "２１日毎", "２８日毎", "３５日毎", "５６日毎", "８４日毎"};
