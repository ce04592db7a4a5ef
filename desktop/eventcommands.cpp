/*
 * Runs the event editor for Add and Edit commands. A confirmed result is stored into the record,
 * listed through the caller's row callback and saved to velk.dat. Adding hands the new record to
 * AppendEvent, which gives EventList ownership of it.
 */
#include "desktop/eventcommands.h"

#include <QCheckBox>
#include <memory>
#include <utility>

#include "desktop/EditEvent.h"
#include "desktop/formkit.h"
#include "engine/evdat.h"
#include "engine/global.h"
#include "engine/log.h"

int AddEventCommand(QWidget *owner, const std::function<void(int)> &addRow) {
  // Checking for a free ID before the editor opens spares the user from filling a form that could
  // not be saved.
  if (GetFreeEventID() >= kNoFreeID) return -1;
  TForm2 editor(owner);
  PlaceBeside(&editor, owner);
  editor.SetDefaults();
  if (RunDialog(editor) != 1) return -1;

  // A new record starts as never run, with result -1 and no IP. Its ID is taken only after the
  // editor closes.
  auto record = std::make_unique<EVENT_DATA>();
  editor.StoreEvent(*record);
  record->LastTime = 0;
  record->LastResult = -1;
  record->LastIP[0] = '\0';
  record->ID = static_cast<uint16_t>(GetFreeEventID());
  return AppendEvent(std::move(record), addRow);
}

int AppendEvent(std::unique_ptr<EVENT_DATA> record, const std::function<void(int)> &addRow) {
  // The pointer is pushed before `release()`. If push_back throws, the unique_ptr still owns the
  // record and frees it. After the release, EventList owns it.
  EventList.push_back(record.get());
  EVENT_DATA &event = *record.release();
  const int index = static_cast<int>(EventList.size()) - 1;
  if (addRow) addRow(index);
  SaveEvent(EventsPath, index, event);
  // A reply log left by an earlier event with this ID is not this event's.
  DeleteResponseLog(event);
  return index;
}

bool EditEventCommand(QWidget *owner, int index, bool rowChecked,
                      const std::function<void(int)> &refreshRow) {
  if (index < 0 || index >= static_cast<int>(EventList.size())) return false;
  EVENT_DATA &event = *EventList[index];
  TForm2 editor(owner);
  PlaceBeside(&editor, owner);
  editor.LoadEvent(event);
  // The row's check state overrides the enabled box loaded from the record.
  editor.CheckBox1->setChecked(rowChecked);
  if (RunDialog(editor) != 1) return false;
  editor.StoreEvent(event);
  // The row is refreshed before saving, so when SaveEvent throws, the record and the row already
  // hold the edit.
  if (refreshRow) refreshRow(index);
  SaveEvent(EventsPath, index, event);
  return true;
}
