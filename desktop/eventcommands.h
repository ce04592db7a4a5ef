// The Add and Edit commands of the main window: the event editor placed beside the window,
// with the scheduler's timer stopped while it is open, and the record stored, listed and
// saved when it is confirmed. The window's own guards (a run in progress, no selection) come
// first, in its slots.
#pragma once

#include <functional>

class QTimer;
class QWidget;

// A new event from the editor: appended to EventList, its row added by `addRow(index)`, saved
// to velk.dat. Returns the new index, or -1 (cancelled, or no free ID is left).
int AddEventCommand(QWidget *owner, QTimer *timer, const std::function<void(int)> &addRow);

// The event at `index` in the editor, its enabled box taken from its row; when confirmed the
// record is stored, its row refreshed by `refreshRow(index)` and saved. True when confirmed.
bool EditEventCommand(QWidget *owner, QTimer *timer, int index, bool rowChecked,
                      const std::function<void(int)> &refreshRow);

// The options dialog with the timer stopped while it is open; true when the settings were stored.
bool OptionsCommand(QWidget *owner, QTimer *timer);
