#include "desktop/eventtypes.h"

#include <iterator>

namespace {

// Kinds 4..9 were reserved and show "*"; the kind is a byte of velk.dat, so any value can come.
constexpr const char *kEventTypeNames[] = {
    "ＤＮＳ更新", "コマンド実行", "シャットダウン", "ダイヤルアップ切断", "*", "*", "*", "*", "*", "*"};

}  // namespace

const char *EventTypeName(int eventType) {
  if (eventType < 0 || eventType >= static_cast<int>(std::size(kEventTypeNames))) return "*";
  return kEventTypeNames[eventType];
}
