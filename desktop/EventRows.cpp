// The event list's rows: row n shows record n of EventList.
#include <QTreeWidget>

#include "desktop/MainWindow.h"
#include "desktop/eventnames.h"
#include "desktop/eventtypes.h"
#include "desktop/rowtext.h"
#include "desktop/sjistext.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"

namespace {

// Column 0 keeps the icon number beside the picture.
constexpr int kIconRole = Qt::UserRole;

// Gives null for any index outside EventList, so each helper below may be handed -1 (what
// SelectedIndex returns when nothing is selected) and simply does nothing.
EVENT_DATA *Record(int index) {
  return index >= 0 && static_cast<size_t>(index) < EventList.size() ? EventList[index] : nullptr;
}

}  // namespace

// Rows and records are paired only by position, so this applies the same bounds check to the tree.
QTreeWidgetItem *TForm1::Row(int index) const {
  return index >= 0 && index < ListView1->topLevelItemCount() ? ListView1->topLevelItem(index) : nullptr;
}

int TForm1::SelectedIndex() const {
  const QList<QTreeWidgetItem *> selected = ListView1->selectedItems();
  return selected.isEmpty() ? -1 : ListView1->indexOfTopLevelItem(selected.first());
}

// The new item is always appended at the end. It lines up with record index only when every
// earlier record already has its row, as the in-order loop over EventList provides.
void TForm1::AddEventRow(int index) {
  const EVENT_DATA *event = Record(index);
  if (!event) return;
  auto *item = new QTreeWidgetItem(ListView1);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setText(4, FromSjis("--"));
  RefreshEventRow(index);
  // A new row gets a never-run picture, chosen by kind: kind 0 gets the DNS one.
  SetRowIcon(index, event->EventType == 0 ? IconDnsNeverRun : IconOtherNeverRun);
}

void TForm1::RefreshEventRow(int index) {
  const EVENT_DATA *event = Record(index);
  QTreeWidgetItem *item = Row(index);
  if (!event || !item) return;
  item->setText(0, FromSjis(FieldText(event->Title)));
  item->setText(1, FromSjis(EventTypeName(event->EventType)));
  item->setText(2, FromSjis(FrequencyName(event->Frequency)));
  item->setText(3, ScheduleText(*event));
  // The checkbox mirrors Enabled. StoreRowChecks and the close path read it back into the record.
  item->setCheckState(0, event->Enabled ? Qt::Checked : Qt::Unchecked);
  RefreshNextRun(index);
}

void TForm1::RefreshNextRun(int index) {
  const EVENT_DATA *event = Record(index);
  QTreeWidgetItem *item = Row(index);
  if (event && item) item->setText(4, NextRunText(event->NextTime));
}

void TForm1::UpdateStatusIcon(int index) {
  const EVENT_DATA *event = Record(index);
  if (!event) return;
  const int result = event->LastResult;
  // LastResult 0 to 9 counts as success and above 9 as failure; a negative value, such as the -1
  // Copy1Click sets, means never run. For example, 10 gives IconFailed.
  if (result >= 0 && result <= 9)
    SetRowIcon(index, IconSucceeded);
  else if (result > 9)
    SetRowIcon(index, IconFailed);
  else
    SetRowIcon(index, event->EventType == 0 ? IconDnsNeverRun : IconOtherNeverRun);
}

bool TForm1::RowChecked(int index) {
  QTreeWidgetItem *item = Row(index);
  return item && item->checkState(0) == Qt::Checked;
}

void TForm1::SetRowIcon(int index, int icon) {
  QTreeWidgetItem *item = Row(index);
  // An icon number outside icons_ leaves both the picture and the stored number unchanged.
  if (!item || icon < 0 || icon >= static_cast<int>(icons_.size())) return;
  item->setIcon(0, icons_[icon]);
  // The number is kept beside the picture because it cannot be recovered from the record; N8Click
  // reads it through RowIcon to swap icons.
  item->setData(0, kIconRole, icon);
}

int TForm1::RowIcon(int index) const {
  QTreeWidgetItem *item = Row(index);
  return item ? item->data(0, kIconRole).toInt() : -1;
}

void TForm1::StoreRowChecks() {
  // Records with RunNowFlag 1 keep their Enabled value; only the others take their row's checkbox
  // state.
  for (size_t i = 0; i < EventList.size(); ++i)
    if (EventList[i]->RunNowFlag != 1) EventList[i]->Enabled = RowChecked(static_cast<int>(i)) ? 1 : 0;
}
