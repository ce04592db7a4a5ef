// The Add and Edit commands of the main window: the event editor placed beside the window, and
// the record stored, listed and saved when it is confirmed. The window's slots keep the guards
// (a run in progress, no selection, no free ID) and stop the scheduler's timer around them. An
// exception inside the open editor is shown in the error box; one that ends it counts as cancel.
#pragma once

#include <functional>
#include <memory>

class QWidget;
struct EVENT_DATA;

// IDs name an event's files: a 257th event would share them with another.
inline constexpr int kNoFreeID = 256;

// Appends `record` to EventList, adds its row by `addRow(index)`, saves it to velk.dat and
// deletes a reply log left by an earlier event with its ID. Returns its index. Throws
// EFileError when velk.dat cannot be written.
int AppendEvent(std::unique_ptr<EVENT_DATA> record, const std::function<void(int)> &addRow);

// A new event from the editor: appended to EventList, its row added by `addRow(index)`, saved
// to velk.dat. Returns the new index, or -1 (cancelled, or no free ID is left). Throws
// EFileError when velk.dat cannot be written.
int AddEventCommand(QWidget *owner, const std::function<void(int)> &addRow);

// The event at `index` in the editor, its enabled box taken from its row; when confirmed the
// record is stored, its row refreshed by `refreshRow(index)` and saved. True when confirmed.
// Throws EFileError when velk.dat cannot be written.
bool EditEventCommand(QWidget *owner, int index, bool rowChecked, const std::function<void(int)> &refreshRow);
