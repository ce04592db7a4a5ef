/*
 * Maps schedule codes to Shift-JIS names through fixed tables. Lookup deduces each table's size
 * from its array, so the bounds check always matches the table. For example, IntervalName(15)
 * gives the last interval name and IntervalName(16) gives "".
 */
#include "desktop/eventnames.h"

namespace {

constexpr const char *kFrequencyNames[kFrequencyNameCount] = {
    "１回", "１日に１回", "１週間に１回", "１ヶ月に１回", "周期的", "IPアドレス変化時", "起動時"};
constexpr const char *kWeekdayNames[kWeekdayNameCount] = {"日", "月", "火", "水", "木", "金", "土"};
constexpr const char *kIntervalNames[kIntervalNameCount] = {
    "３分毎",     "５分毎", "１０分毎", "３０分毎", "１時間毎", "２時間毎", "６時間毎", "１２時間毎",
    "２４時間毎", "７日毎", "１４日毎", "２１日毎", "２８日毎", "３５日毎", "５６日毎", "８４日毎"};

template <int N>
const char *Lookup(const char *const (&table)[N], int index, const char *outside) {
  return index >= 0 && index < N ? table[index] : outside;
}

}  // namespace

const char *FrequencyName(int frequency) { return Lookup(kFrequencyNames, frequency, ""); }
const char *WeekdayName(int weekday) { return Lookup(kWeekdayNames, weekday, ""); }
const char *IntervalName(int intervalIndex) { return Lookup(kIntervalNames, intervalIndex, ""); }
