// The properties dialog "プロパティ": one event's state with its last server reply, and the
// activity log. Opened without an event it is the log viewer. It only reads: no record,
// setting or file is changed.
#pragma once

#include <string>

#include "platform/clock.h"

class QWidget;
struct EVENT_DATA;

// Shows the dialog modally for `event` (nullptr: the activity log alone) and returns when it
// is closed. With a main window the dialog sits 10 pixels right of and below its corner.
void ShowEventProperties(QWidget *mainWindow, const EVENT_DATA *event);

// The dialog's date display, e.g. "2002年5月3日、9:05:07" (Shift-JIS).
std::string FormatPropertyTime(TDateTime t);
