/*
 * Builds and fills the properties dialog, which has an event page of read-only fields with a reply
 * memo above the activity log page. ShowEventProperties creates the dialog on the stack, calls
 * Fill, places it and runs it modally, so each opening starts from fresh widgets. Fill takes the
 * event's fields from its record. For a service event it also reads the service definition and the
 * event's own reply log. The activity log is read from events.log. The tabs left visible depend on
 * what exists: without an event only the log page shows, and with an event whose events.log cannot
 * be read only the event page shows.
 */
#include "desktop/PropDlg.h"

#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "desktop/eventtypes.h"
#include "desktop/formkit.h"
#include "desktop/sjistext.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/records.h"
#include "engine/reply.h"
#include "engine/srvdat.h"
#include "platform/file.h"

namespace {

// A log file's text, or false when it is missing or cannot be read (both leave the memo empty).
bool ReadLog(const std::string &path, QString &text) {
  // ReadWholeFile reports failure either by returning false or by throwing EFileError, and both
  // become false here.
  std::string bytes;
  try {
    if (!ReadWholeFile(path, bytes)) return false;
  } catch (const EFileError &) {
    return false;
  }
  text = FromSjis(bytes);
  // Windows line ends become single line breaks in the memo.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return true;
}

// The constructor creates every widget pointer. The labels are kept so that Fill can hide the rows
// that do not apply to an event kind.
class TPropDlg : public QDialog {
 public:
  explicit TPropDlg(QWidget *owner);
  void Fill(const EVENT_DATA *event);

 private:
  QLineEdit *AddField(QGridLayout *grid, int row, QLabel *&label, const char *name, const char *labelName,
                      const char *caption, bool framed);

  QTabWidget *PageControl1;
  QWidget *TabSheet1, *TabSheet2;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
  QLineEdit *Eb_Title, *Eb_Type, *Eb_Srv, *Eb_Plugin, *Eb_Next, *Eb_Last, *Eb_LastIP, *Eb_Stat, *Eb_ID;
  QPlainTextEdit *Response, *LogViewer;
};

// A sunken horizontal line that the constructor spans over both grid columns to separate groups of
// rows.
QFrame *Bevel(const char *name) {
  auto *line = new QFrame;
  line->setObjectName(QString::fromLatin1(name));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Both memos only display text, and their vertical scroll bar stays visible even when the text
// fits.
QPlainTextEdit *Memo(const char *name) {
  auto *memo = new QPlainTextEdit;
  memo->setObjectName(QString::fromLatin1(name));
  memo->setReadOnly(true);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

// Read-only fields read like labels: the dialog's colour, and no border unless asked (a field
// without a border shows whatever lies behind it, so it blends with the page).
QLineEdit *ReadOnlyField(const char *name, bool framed) {
  auto *field = new QLineEdit;
  field->setObjectName(QString::fromLatin1(name));
  field->setReadOnly(true);
  field->setFrame(framed);
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, framed ? palette.color(QPalette::Window) : QColor(Qt::transparent));
  field->setPalette(palette);
  return field;
}

void SetField(QLineEdit *field, const QString &text) {
  field->setText(text);
  field->setCursorPosition(0);  // long paths show their beginning
}

// On the event page, column 1 stretches so that the fields take the spare width. Rows 2 and 8 hold
// separators, and the reply memo spans both columns in row 10.
TPropDlg::TPropDlg(QWidget *owner) : QDialog(owner) {
  setObjectName(QStringLiteral("PropDlg"));
  setWindowTitle(FromSjis("プロパティ"));

  PageControl1 = new QTabWidget;
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet1, FromSjis("イベント"));
  PageControl1->addTab(TabSheet2, FromSjis("ログ"));

  auto *grid = new QGridLayout(TabSheet1);
  grid->setColumnStretch(1, 1);
  Eb_Title = AddField(grid, 0, Label1, "Eb_Title", "Label1", "イベント名:", true);
  Eb_Type = AddField(grid, 1, Label7, "Eb_Type", "Label7", "イベントタイプ:", false);
  grid->addWidget(Bevel("Bevel1"), 2, 0, 1, 2);
  Eb_Srv = AddField(grid, 3, Label3, "Eb_Srv", "Label3", "サービス:", false);
  Eb_Plugin = AddField(grid, 4, Label2, "Eb_Plugin", "Label2", "プラグイン:", false);
  Eb_Next = AddField(grid, 5, Label5, "Eb_Next", "Label5", "次回予定日時:", false);
  Eb_Last = AddField(grid, 6, Label4, "Eb_Last", "Label4", "最終実行日時:", false);
  Eb_LastIP = AddField(grid, 7, Label6, "Eb_LastIP", "Label6", "最終更新IPアドレス:", false);
  grid->addWidget(Bevel("Bevel2"), 8, 0, 1, 2);
  Eb_Stat = AddField(grid, 9, Label8, "Eb_Stat", "Label8", "状態", true);
  Response = Memo("Response");
  Response->setMinimumSize(380, 110);
  grid->addWidget(Response, 10, 0, 1, 2);

  auto *logPage = new QVBoxLayout(TabSheet2);
  LogViewer = Memo("LogViewer");
  logPage->addWidget(LogViewer);

  // The ID sits unframed at the bottom left, opposite the OK button. It is filled only when an
  // event is given.
  Eb_ID = ReadOnlyField("Eb_ID", false);
  auto *Button1 = new QPushButton(FromSjis("OK"));
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  auto *bottom = new QHBoxLayout;
  bottom->addWidget(Eb_ID);
  bottom->addStretch(1);
  bottom->addWidget(Button1);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1);
  layout->addLayout(bottom);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a dialog border: not resizable
}

// Puts the caption in column 0 and the field in column 1 of `row`, and hands the new label back
// through `label` so the caller keeps a pointer to it.
QLineEdit *TPropDlg::AddField(QGridLayout *grid, int row, QLabel *&label, const char *name,
                              const char *labelName, const char *caption, bool framed) {
  label = new QLabel(FromSjis(caption));
  label->setObjectName(QString::fromLatin1(labelName));
  QLineEdit *field = ReadOnlyField(name, framed);
  grid->addWidget(label, row, 0);
  grid->addWidget(field, row, 1);
  return field;
}

void TPropDlg::Fill(const EVENT_DATA *event) {
  // Both memos are cleared before anything is read, so an unreadable log leaves its memo empty.
  Response->clear();
  LogViewer->clear();
  if (!event) {
    PageControl1->setCurrentWidget(TabSheet2);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet1), false);
    Eb_ID->hide();
  } else {
    PageControl1->setCurrentWidget(TabSheet1);
    SetField(Eb_Title, FromSjis(FieldText(event->Title)));
    SetField(Eb_Type, FromSjis(EventTypeName(event->EventType)));
    SetField(Eb_Next,
             FromSjis(event->NextTime == 0 ? std::string("なし") : FormatPropertyTime(event->NextTime)));
    SetField(Eb_Last,
             FromSjis(event->LastTime == 0 ? std::string("なし") : FormatPropertyTime(event->LastTime)));
    // "%.6d" pads to at least six digits, so ID 42 gives "- ID000042 -".
    char id[32];
    std::snprintf(id, sizeof id, "- ID%.6d -", event->ID);
    SetField(Eb_ID, FromSjis(id));

    std::string status;
    // A non-zero event type has no service, so its status comes without a definition path, and the
    // service, plug-in and last-IP labels are hidden.
    if (event->EventType != 0) {
      GetResultMessage(event->LastResult, "", status);
      Label3->hide();
      Label2->hide();
      Label6->hide();
    } else {
      std::string service(FieldText(event->Service));
      SetField(Eb_Srv, FromSjis(service));
      SetField(Eb_LastIP,
               event->LastIP[0] ? FromSjis(FieldText(event->LastIP)) : FromSjis("? ( 認識出来ません )"));
      // Only a plain name can name a definition: anything else would read files outside plug-in/.
      std::string path = ServiceDataPath(service);
      // The program's folder is a file-system name; the service's part is Shift-JIS from the record.
      if (!path.empty())
        SetField(Eb_Plugin, QFile::decodeName(QByteArray::fromStdString(AppDir + "plug-in/")) +
                                FromSjis(service + ".plg"));
      // The definition is initialised and freed whether or not it loads. If it fails to load, the
      // service field keeps the record's raw name and the status stays empty.
      PLAGIN_DATA def;
      InitServiceData(def);
      if (LoadServiceData(path, def)) {
        SetField(Eb_Srv, FromSjis(def.Name));
        GetResultMessage(event->LastResult, path, status);
      }
      FreeServiceData(def);

      char name[32];
      // For example, ID 7 reads "id000007.log".
      std::snprintf(name, sizeof name, "id%.6d.log", event->ID);
      QString reply;
      // The reply memo is filled only while logging is on and that file can be read.
      if (Settings.Log && ReadLog(AppDir + "log/" + name, reply)) Response->setPlainText(reply);
    }
    SetField(Eb_Stat, FromSjis(status));
  }

  QString log;
  // With an event, a readable log leaves the event page current. Without one, the log page is
  // selected again.
  if (ReadLog(AppDir + "log/events.log", log)) {
    LogViewer->setPlainText(log);
    if (!event) PageControl1->setCurrentWidget(TabSheet2);
  } else if (event) {
    PageControl1->setCurrentWidget(TabSheet1);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), false);
  }
}

}  // namespace

// The hour is not padded, while minutes and seconds take two digits, so 14 h 3 min 0 s shows as
// "14:03:00".
std::string FormatPropertyTime(TDateTime t) {
  int year, month, day, hour, minute, second, ms;
  DecodeDate(t, year, month, day);
  DecodeTime(t, hour, minute, second, ms);
  char text[64];
  std::snprintf(text, sizeof text, "%d年%d月%d日、%d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

void ShowEventProperties(QWidget *mainWindow, const EVENT_DATA *event) {
  TPropDlg dialog(mainWindow);
  dialog.Fill(event);
  PlaceBeside(&dialog, mainWindow);
  // The dialog's result is not used, because the dialog only reads.
  RunDialog(dialog);
}
