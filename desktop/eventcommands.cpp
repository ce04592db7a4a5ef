#include "desktop/eventcommands.h"

#include <QCheckBox>
#include <QTimer>
#include <memory>

#include "desktop/EditEvent.h"
#include "desktop/Options.h"
#include "desktop/msgbox.h"
#include "engine/evdat.h"
#include "engine/global.h"
#include "engine/log.h"
#include "platform/file.h"

namespace {

// No tick runs while a dialog is open; the timer runs again however the command ends.
class TTimerPause {
 public:
  explicit TTimerPause(QTimer *timer) : timer_(timer) {
    if (timer_) timer_->stop();
  }
  ~TTimerPause() {
    if (timer_) timer_->start();
  }
  TTimerPause(const TTimerPause &) = delete;
  TTimerPause &operator=(const TTimerPause &) = delete;

 private:
  QTimer *timer_;
};

void PlaceBeside(QWidget *dialog, QWidget *owner) {
  if (owner) dialog->move(owner->pos() + QPoint(10, 10));
}

constexpr int kNoFreeID = 256;

}  // namespace

int AddEventCommand(QWidget *owner, QTimer *timer, const std::function<void(int)> &addRow) {
  TTimerPause pause(timer);
  // IDs name the event's files: a 257th event would share them with another.
  if (GetFreeEventID() >= kNoFreeID) {
    WarningBox(owner, "イベントの数が上限に達しているため、これ以上追加できません");
    return -1;
  }
  TForm2 editor(owner);
  PlaceBeside(&editor, owner);
  editor.SetDefaults();
  if (editor.exec() != 1) return -1;

  auto record = std::make_unique<EVENT_DATA>();
  editor.StoreEvent(*record);
  CalcNextTime(*record);
  record->LastTime = 0;
  record->LastResult = -1;
  record->LastIP[0] = '\0';
  record->ID = static_cast<uint16_t>(GetFreeEventID());
  EVENT_DATA *event = record.release();
  EventList.push_back(event);
  int index = static_cast<int>(EventList.size()) - 1;
  if (addRow) addRow(index);
  try {
    SaveEvent(EventsPath, index, *event);
  } catch (const EFileError &e) {
    ErrorBox(owner, e.what());
  }
  // A reply log left by an earlier event with this ID is not this event's.
  DeleteResponseLog(*event);
  return index;
}

bool EditEventCommand(QWidget *owner, QTimer *timer, int index, bool rowChecked,
                      const std::function<void(int)> &refreshRow) {
  if (index < 0 || index >= static_cast<int>(EventList.size())) return false;
  TTimerPause pause(timer);
  EVENT_DATA &event = *EventList[index];
  TForm2 editor(owner);
  PlaceBeside(&editor, owner);
  editor.LoadEvent(event);
  editor.CheckBox1->setChecked(rowChecked);
  if (editor.exec() != 1) return false;
  editor.StoreEvent(event);
  if (refreshRow) refreshRow(index);
  try {
    SaveEvent(EventsPath, index, event);
  } catch (const EFileError &e) {
    ErrorBox(owner, e.what());
  }
  return true;
}

bool OptionsCommand(QWidget *owner, QTimer *timer) {
  TTimerPause pause(timer);
  return RunOptionsDialog(owner);
}
