// The commands of the menus over the event list, the logs and the window.
#include <dirent.h>

#include <QDesktopServices>
#include <QFile>
#include <QTreeWidget>
#include <QUrl>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/AboutBox.h"
#include "desktop/MainWindow.h"
#include "desktop/Options.h"
#include "desktop/PropDlg.h"
#include "desktop/eventcommands.h"
#include "desktop/msgbox.h"
#include "engine/evdat.h"
#include "engine/global.h"
#include "engine/log.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

// Deletes every "*.log" file of a folder; failures are skipped.
void DeleteLogFiles(const std::string &folder) {
  // A folder that cannot be opened deletes nothing and reports nothing.
  DIR *dir = ::opendir(folder.c_str());
  if (!dir) return;
  // The names are collected first and deleted only after closedir, so no file is removed while the
  // directory is being read.
  std::vector<std::string> names;
  while (dirent *entry = ::readdir(dir)) {
    const size_t length = std::strlen(entry->d_name);
    // The match is case-sensitive. folder is joined directly to the name, so it must end with a
    // separator, as both callers' paths do.
    if (length >= 4 && std::strcmp(entry->d_name + length - 4, ".log") == 0)
      names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string &name : names) DeleteFile(folder + name);
}

}  // namespace

int TForm1::FreeEventIDOrWarn() {
  const int id = GetFreeEventID();
  // Any id below kNoFreeID is usable; otherwise the user is warned and -1 lets callers test for a
  // negative value.
  if (id < kNoFreeID) return id;
  WarningBox(this, "イベントの数が上限に達しているため、これ以上追加できません");
  return -1;
}

void TForm1::A1Click() {
  if (Busy() > 0 || FreeEventIDOrWarn() < 0) return;
  TTimerPause pause(*this);
  AddEventCommand(this, [this](int index) { AddEventRow(index); });
}

void TForm1::Edit1Click() {
  const int index = SelectedIndex();
  if (Busy() > 0 || index < 0) return;
  TTimerPause pause(*this);
  // The current checkbox state is passed because it may differ from the record's Enabled until
  // StoreRowChecks runs.
  EditEventCommand(this, index, RowChecked(index), [this](int row) { RefreshEventRow(row); });
}

void TForm1::Copy1Click() {
  const int index = SelectedIndex();
  if (Busy() > 0 || index < 0) return;
  const int id = FreeEventIDOrWarn();
  if (id < 0) return;
  auto copy = std::make_unique<EVENT_DATA>(*EventList[index]);
  // The copy keeps the settings but drops the run history: LastResult -1 makes UpdateStatusIcon
  // show it as never run, and it takes the free id.
  copy->LastTime = 0;
  copy->LastResult = -1;
  std::memset(copy->LastIP, 0, sizeof copy->LastIP);
  copy->ID = static_cast<uint16_t>(id);
  AppendEvent(std::move(copy), [this](int added) { AddEventRow(added); });
}

void TForm1::Delete1Click() {
  const int index = SelectedIndex();
  if (Busy() > 0 || index < 0) return;
  const EVENT_DATA *record = EventList[index];
  DesktopBeep();
  {
    // No tick may run the event while the user decides.
    TTimerPause pause(*this);
    if (WarningBox(this, "このイベントを削除してよろしいですか？", TBoxButtons::YesNo) != TBoxAnswer::Yes)
      return;
  }
  // While the box was open a tick may have run or the list changed. The saved pointer must still
  // sit at the same index and no run may be busy, or the delete is dropped.
  if (Busy() > 0 || static_cast<size_t>(index) >= EventList.size() || EventList[index] != record) return;
  // EventList owns the record. The row at the same index goes too, keeping rows and records
  // paired, and the list is saved.
  delete EventList[index];
  EventList.erase(EventList.begin() + index);
  delete ListView1->takeTopLevelItem(index);
  SaveEvents(EventsPath);
}

void TForm1::N8Click() {
  const int a = SelectedIndex();
  // A value of 0 or less means the top row or no selection; neither can move up.
  if (Busy() > 0 || a <= 0) return;
  // A box the user has just cleared must not be ticked again by the rewrite.
  StoreRowChecks();
  // Only the records swap places. Both rows then re-read their text, and the icons, which live
  // only in the rows, are exchanged by hand. For a=2, record 2 moves to 1 and row 1 takes row 2's
  // icon.
  std::swap(EventList[a], EventList[a - 1]);
  RefreshEventRow(a);
  RefreshEventRow(a - 1);
  const int icon = RowIcon(a);
  SetRowIcon(a, RowIcon(a - 1));
  SetRowIcon(a - 1, icon);
  // The selection follows the moved record to its new row.
  QTreeWidgetItem *moved = Row(a - 1);
  ListView1->setCurrentItem(moved);
  moved->setSelected(true);
  ListView1->scrollToItem(moved);
  SaveEvents(EventsPath);
}

void TForm1::Execute1Click() {
  const int index = SelectedIndex();
  if (Busy() > 0 || index < 0) return;
  EVENT_DATA *event = EventList[index];
  const double lastTime = event->LastTime;
  // Only kind 0 is guarded. ProtectInterval is in days (the minutes setting divided by 1440).
  if (event->EventType == 0 && lastTime + ProtectInterval > Now()) {
    // The day fraction is rounded to seconds and then divided down to whole minutes: 0.0025 days
    // is 216 s, which gives 3.
    const long long minutes = std::llround((Now() - lastTime) * 86400.0) / 60;
    DesktopBeep();
    {
      // A tick inside the box could run the event, and "Yes" would then run it a second time.
      TTimerPause pause(*this);
      const std::string question =
          "このイベントは " + std::to_string(minutes) +
          " 分前に実行されています\n短時間に何度も実行するとDNSサイトに警告を受けることがあります"
          "\n\n実行してもよろしいですか？";
      if (WarningBox(this, question, TBoxButtons::YesNo) != TBoxAnswer::Yes) return;
    }
    // This is the same recheck as in Delete1Click, because the list may have changed while the box
    // was open.
    if (Busy() > 0 || static_cast<size_t>(index) >= EventList.size() || EventList[index] != event) return;
    // Setting LastTime exactly one interval back makes the guard's condition false from now on.
    event->LastTime = Now() - ProtectInterval;
  }
  // The record is marked due now and its box is ticked. RunNowFlag 1 also stops StoreRowChecks
  // from overwriting its Enabled value.
  event->NextTime = Now();
  SetRowIcon(index, IconDue);
  RefreshNextRun(index);
  event->RunNowFlag = 1;
  Row(index)->setCheckState(0, Qt::Checked);
  Scheduler.IPCheckCountdown = 0;
}

void TForm1::Refresh1Click() {
  // Box edits are stored first, because RefreshEventRow resets every box from Enabled.
  StoreRowChecks();
  // Repainting is held off during the loop, giving one repaint at the end.
  ListView1->setUpdatesEnabled(false);
  for (int i = 0; i < static_cast<int>(EventList.size()); ++i) {
    RefreshEventRow(i);
    UpdateStatusIcon(i);
  }
  ListView1->setUpdatesEnabled(true);
}

void TForm1::Exit1Click() {
  if (Busy() > 0) return;
  // ExitRequested makes FormCloseQuery close instead of minimising.
  ExitRequested = true;
  close();
}

void TForm1::C1Click() {
  DeleteLogFiles(AppDir + "log/");
  DeleteLogFiles(AppDir);
  DesktopBeep();
}

void TForm1::Help2Click() {
  const std::string path = AppDir + "help/manual.htm";
  // The byte path is turned into a file name with Qt's local file-name encoding.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray(path.data(), path.size()))));
}

void TForm1::S1Click() {
  TTimerPause pause(*this);
  RunOptionsDialog(this);
}

void TForm1::Property1Click() {
  if (Busy() > 0) return;
  const int index = SelectedIndex();
  if (index < 0) {
    DesktopBeep();
    return;
  }
  TTimerPause pause(*this);
  ShowEventProperties(this, EventList[index]);
}

void TForm1::V1Click() {
  TTimerPause pause(*this);
  ShowEventProperties(this, nullptr);
}

// The timer keeps running while the about box is open.
void TForm1::About1Click() { ShowAboutBox(this); }
