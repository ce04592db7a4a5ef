// Names of the event kinds, as the event list and the dialogs show them.
#pragma once

// "ＤＮＳ更新", "コマンド実行", "シャットダウン", "ダイヤルアップ切断" for kinds 0..3, "*" for any
// other byte a record may carry.
const char *EventTypeName(int eventType);
