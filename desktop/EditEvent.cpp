/*
 * Implements the dialog that edits one scheduled event record. The event is either a DNS update,
 * with service, host, account, plug-in options and dial-up settings, or a command run, shutdown or
 * dial-up hang-up. SetDefaults or LoadEvent fills the controls, and StoreEvent writes them back,
 * ending with the next run time. On showing, FormShow fills the service and phonebook lists.
 * Cmb_ServiceChange then loads the chosen service's definition into ServiceData_ and builds the
 * option rows Rows_ from it; one in-place combo box edits one row's value at a time, tracked by
 * EditedRow_. Saving validates, builds OptionText_ and closes with 1; cancel and failure close
 * with 2. done always commits the open option edit and frees ServiceData_.
 */
#include "desktop/EditEvent.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "desktop/eventnames.h"
#include "desktop/formkit.h"
#include "desktop/msgbox.h"
#include "desktop/rowtext.h"
#include "desktop/sjislimit.h"
#include "desktop/sjistext.h"
#include "engine/dial.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

// Text limits of the controls (bytes), within the record's fields.
constexpr int kTitleMax = 128, kServiceMax = 128, kTextMax = 128, kAddressMax = 80;
constexpr int kDialEntryMax = 100, kDialTextMax = 80, kCommandMax = 256, kOptionValueMax = 80;

// TDateTime day 0.
const QDate kDayZero(1899, 12, 30);
// Event times are fractions of a day, so a time of 0.5 is 43,200,000 ms, that is 12:00:00.
constexpr double kMsPerDay = 86400000.0;

// A list the user can only choose from, with the item texts converted from Shift-JIS.
QComboBox *NewList(std::initializer_list<const char *> items) {
  auto *combo = new QComboBox;
  for (const char *item : items) combo->addItem(FromSjis(item));
  return combo;
}

// A typed text is not added to the list, and LimitSjis caps input at maxBytes.
QComboBox *NewEditableCombo(int maxBytes) {
  auto *combo = new QComboBox;
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  LimitSjis(combo, maxBytes);
  return combo;
}

// A text's bytes into a record's field; a text Shift-JIS cannot hold leaves the field as it was
// (the save refuses such texts before it stores anything).
template <size_t N>
void StoreText(char (&field)[N], const std::optional<std::string> &bytes, bool trimmed) {
  // trimmed runs TrimBlanks on the bytes before storing.
  if (bytes) SetField(field, trimmed ? TrimBlanks(*bytes) : *bytes);
}

// The file dialog's "Date Modified" column in the window's date locale: Qt formats it in
// the locale LANG names.
class TFileDates : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  // Column 3 is the file model's date-modified column. Only its display text is replaced; other
  // roles and columns pass through unchanged.
  QVariant data(const QModelIndex &index, int role) const override {
    auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
    if (files && role == Qt::DisplayRole && index.column() == 3)
      return DateLocale().toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
    return QIdentityProxyModel::data(index, role);
  }
};

// Qt sizes the file dialog's date column for an English date; ours is wider.
void FitDateColumn(QFileDialog &dialog) {
  // "treeView" is the detail view of Qt's widget-based file dialog. If it is not found, the dialog
  // stays as Qt made it.
  auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
  if (!view) return;
  // The sample date has two digits in each of day, month, hour and minute.
  const QString widest =
      DateLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(20, 48)), QLocale::ShortFormat);
  // The cell's text margins on both sides, and a little air.
  const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 8;
  QHeaderView *header = view->header();
  // The column only grows, to the largest of its current width, Qt's hint and the sample's width
  // plus margins. With a focus-frame margin of 2, the margins are 2 × (2 + 1) + 8 = 14 pixels.
  header->resizeSection(3, std::max({header->sectionSize(3), header->sectionSizeHint(3),
                                     view->fontMetrics().horizontalAdvance(widest) + margins}));
}

// Shown for a text Shift-JIS cannot hold.
std::string Unheld(const QString &text) { return "使用できない文字が含まれています\n" + SjisShown(text); }

}  // namespace

// Only builds and wires the controls. The lists that depend on installed files are filled in
// FormShow.
TForm2::TForm2(QWidget *owner) : QDialog(owner) {
  setWindowTitle(FromSjis("イベントの編集"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Initialised here so that the destructor's FreeServiceData has a prepared record even if no
  // service was ever loaded.
  InitServiceData(ServiceData_);

  // Description, kind, enabled.
  Edit1 = NewEdit(kTitleMax);
  DNSMode = new QRadioButton(FromSjis("DNS更新"));
  APLMode = new QRadioButton(FromSjis("コマンド実行"));
  DNSMode->setChecked(true);
  auto *kindGroup = new QButtonGroup(this);
  kindGroup->addButton(DNSMode);
  kindGroup->addButton(APLMode);
  CheckBox1 = new QCheckBox(FromSjis("イベント有効(&E)"));
  CheckBox1->setChecked(true);

  auto *top = new QGridLayout;
  top->addWidget(NewLabel("説明(&C):", Edit1), 0, 0);
  top->addWidget(Edit1, 0, 1, 1, 4);
  top->addWidget(NewLabel("イベントタイプ:"), 1, 0);
  top->addWidget(DNSMode, 1, 1);
  top->addWidget(APLMode, 1, 2);
  top->setColumnStretch(3, 1);
  top->addWidget(CheckBox1, 1, 4);

  // Schedule: frequency, then the upper and the lower control the frequency chooses.
  auto *schedule = new QGroupBox(FromSjis("スケジュール"));
  ComboBox1 = new QComboBox;
  // ComboBox1Change and Button1Click read this list by index, from 0 to 6.
  for (int i = 0; i < kFrequencyNameCount; ++i) ComboBox1->addItem(FromSjis(FrequencyName(i)));
  Label6 = new QLabel;
  Label7 = new QLabel;
  DatePicker = new QDateEdit;
  DatePicker->setLocale(DateLocale());
  DatePicker->setCalendarPopup(true);
  // The calendar is a window of its own and takes no locale from the date field; its first
  // weekday it takes from the application's locale when it is made.
  DatePicker->calendarWidget()->setLocale(DateLocale());
  DatePicker->calendarWidget()->setFirstDayOfWeek(DateLocale().firstDayOfWeek());
  // The date field uses the short date format of the same locale as its calendar.
  DatePicker->setDisplayFormat(DateLocale().dateFormat(QLocale::ShortFormat));
  // Dates before day 0 cannot be picked, so the day count stored by StoreEvent is never negative.
  DatePicker->setMinimumDate(kDayZero);
  ComboBox3 = new QComboBox;
  for (int i = 0; i < kWeekdayNameCount; ++i) ComboBox3->addItem(FromSjis(WeekdayName(i)));
  ComboBox4 = new QComboBox;
  // The list shows the numbers, but StoreEvent stores the chosen index.
  for (uint16_t day : MonthDays) ComboBox4->addItem(QString::number(day));
  TimePicker = new QTimeEdit;
  TimePicker->setLocale(DateLocale());
  TimePicker->setDisplayFormat(QStringLiteral("H:mm:ss"));
  ComboBox5 = new QComboBox;
  // Painting is held off while the list is filled.
  ComboBox5->setUpdatesEnabled(false);
  for (int i = 0; i < kIntervalNameCount; ++i) ComboBox5->addItem(FromSjis(IntervalName(i)));
  ComboBox5->setUpdatesEnabled(true);
  auto *sched = new QGridLayout(schedule);
  sched->addWidget(NewLabel("頻度(&F)", ComboBox1), 0, 0);
  sched->addWidget(ComboBox1, 1, 0);
  sched->addWidget(Label6, 0, 1);
  // The three upper controls share one cell; ComboBox1Change shows at most one of them, as it does
  // with the two lower ones.
  for (QWidget *w : {static_cast<QWidget *>(DatePicker), static_cast<QWidget *>(ComboBox3),
                     static_cast<QWidget *>(ComboBox4)})
    sched->addWidget(w, 1, 1);
  sched->addWidget(Label7, 0, 2);
  sched->addWidget(TimePicker, 1, 2);
  sched->addWidget(ComboBox5, 1, 2);
  for (int c = 0; c < 3; ++c) sched->setColumnMinimumWidth(c, 130);
  sched->setColumnStretch(3, 1);
  // Keeps row 0 at a label's height even when Label6 is hidden, so the controls do not move as the
  // frequency changes.
  sched->setRowMinimumHeight(0, Label6->sizeHint().height());

  // DNS pages.
  PageControl1 = new QTabWidget;
  TabSheet1 = new QWidget;
  Cmb_Service = NewEditableCombo(kServiceMax);
  Bt_Help = new QPushButton(FromSjis("Info"));
  // Shown only once a loaded service has help text.
  Bt_Help->setVisible(false);
  Lb_ServiceName = new QLabel(FromSjis("(サービス名)"));
  Lb_ServiceName->setTextFormat(Qt::PlainText);
  QFont bold = Lb_ServiceName->font();
  bold.setBold(true);
  Lb_ServiceName->setFont(bold);
  Lb_ServiceURL = new QLabel(FromSjis("(URL)"));
  Lb_ServiceURL->setTextFormat(Qt::PlainText);
  QFont underlined = Lb_ServiceURL->font();
  underlined.setUnderline(true);
  Lb_ServiceURL->setFont(underlined);
  // Styled as a link. A double click on it reaches Lb_ServiceURLDblClick through the event filter.
  Lb_ServiceURL->setStyleSheet(QStringLiteral("color: #0000c0"));
  Lb_ServiceURL->setCursor(Qt::PointingHandCursor);
  Eb_Host = NewEdit(kTextMax, true);
  Cmb_Server = NewEditableCombo(kTextMax);
  Eb_User = NewEdit(kTextMax, true);
  Eb_Pass = NewEdit(kTextMax, true, true);
  Eb_IP = NewEdit(kAddressMax, true);
  auto *general = new QGridLayout(TabSheet1);
  general->addWidget(NewLabel("サービス(&V):", Cmb_Service), 0, 0);
  general->addWidget(Cmb_Service, 0, 1);
  general->addWidget(Bt_Help, 0, 2);
  auto *about = new QVBoxLayout;
  about->setSpacing(2);
  about->addWidget(Lb_ServiceName);
  about->addWidget(Lb_ServiceURL);
  general->addLayout(about, 1, 1, 1, 2);
  general->addWidget(NewLabel("ホスト名(&H):", Eb_Host), 2, 0);
  general->addWidget(Eb_Host, 2, 1, 1, 2);
  general->addWidget(NewLabel("ドメイン名(&S):", Cmb_Server), 3, 0);
  general->addWidget(Cmb_Server, 3, 1, 1, 2);
  general->addWidget(NewLabel("ユーザー名(&U):", Eb_User), 4, 0);
  general->addWidget(Eb_User, 4, 1, 1, 2);
  general->addWidget(NewLabel("パスワード(&P):", Eb_Pass), 5, 0);
  general->addWidget(Eb_Pass, 5, 1, 1, 2);
  general->addWidget(NewLabel("IPアドレス(&I): (空白は自動)", Eb_IP), 6, 0);
  general->addWidget(Eb_IP, 6, 1, 1, 2);
  general->setColumnStretch(1, 1);
  general->setRowStretch(7, 1);
  PageControl1->addTab(TabSheet1, FromSjis("一般"));

  TabSheet2 = new QWidget;
  OptionList = new QTreeWidget;
  OptionList->setColumnCount(2);
  OptionList->setHeaderLabels({FromSjis("オプション"), FromSjis("値")});
  OptionList->setRootIsDecorated(false);
  OptionList->setSelectionMode(QAbstractItemView::SingleSelection);
  OptionList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Values are never edited in the tree itself, only through Cb_Option.
  OptionList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  OptionList->header()->setSectionsClickable(false);
  OptionList->header()->setSectionsMovable(false);
  OptionList->setColumnWidth(0, 170);
  // A child of the viewport, so the geometry set in OptionListDblClick is in viewport coordinates.
  // It stays hidden until a row is double-clicked.
  Cb_Option = new QComboBox(OptionList->viewport());
  Cb_Option->setEditable(true);
  Cb_Option->setInsertPolicy(QComboBox::NoInsert);
  LimitSjis(Cb_Option, kOptionValueMax);
  Cb_Option->hide();
  auto *details = new QVBoxLayout(TabSheet2);
  details->addWidget(OptionList);
  PageControl1->addTab(TabSheet2, FromSjis("詳細"));

  TabSheet4 = new QWidget;
  Rb_Dialup0 = new QRadioButton(FromSjis("設定なし(&N)"));
  Rb_Dialup1 = new QRadioButton(FromSjis("指定の接続時のみ有効(&O)"));
  Rb_Dialup2 = new QRadioButton(FromSjis("未接続の場合、ダイヤルアップする(&U)"));
  Rb_Dialup0->setChecked(true);
  auto *dialGroup = new QButtonGroup(this);
  for (QRadioButton *rb : {Rb_Dialup0, Rb_Dialup1, Rb_Dialup2}) dialGroup->addButton(rb);
  DialupList = NewEditableCombo(kDialEntryMax);
  Eb_DialUser = NewEdit(kDialTextMax);
  Eb_DialPass = NewEdit(kDialTextMax, false, true);
  Label2 = NewLabel("ダイヤルアップ先(&E):", DialupList);
  Label11 = NewLabel("ユーザー名(&A):", Eb_DialUser);
  Label14 = NewLabel("パスワード(&P):", Eb_DialPass);
  auto *dial = new QGridLayout(TabSheet4);
  dial->addWidget(Rb_Dialup0, 0, 0, 1, 2);
  dial->addWidget(Rb_Dialup1, 1, 0, 1, 2);
  dial->addWidget(Rb_Dialup2, 2, 0, 1, 2);
  dial->addWidget(Label2, 3, 0);
  dial->addWidget(DialupList, 3, 1);
  dial->addWidget(Label11, 4, 0);
  dial->addWidget(Eb_DialUser, 4, 1);
  dial->addWidget(Label14, 5, 0);
  dial->addWidget(Eb_DialPass, 5, 1);
  dial->setColumnStretch(1, 1);
  dial->setRowStretch(6, 1);
  PageControl1->addTab(TabSheet4, FromSjis("ダイヤルアップ"));

  // The program page.
  PageControl2 = new QTabWidget;
  auto *TabSheet3 = new QWidget;
  Rb_Command = new QRadioButton(FromSjis("コマンドライン実行(&O):"));
  Rb_Shutdown = new QRadioButton(FromSjis("シャットダウン(&S):"));
  Rb_Hungup = new QRadioButton(FromSjis("ダイヤルアップ切断(&H):"));
  Rb_Command->setChecked(true);
  auto *programGroup = new QButtonGroup(this);
  for (QRadioButton *rb : {Rb_Command, Rb_Shutdown, Rb_Hungup}) programGroup->addButton(rb);
  Edit2 = NewEdit(kCommandMax);
  Button3 = new QPushButton(FromSjis("参照"));
  ComboBox2 = NewList({"標準", "最小化", "最大化"});
  ShutdownMode = NewList({"強制終了", "電源オフ", "ログオフ", "再起動"});
  auto *program = new QGridLayout(TabSheet3);
  program->addWidget(Rb_Command, 0, 0, 1, 3);
  program->addWidget(Edit2, 1, 0, 1, 2);
  program->addWidget(Button3, 1, 2);
  auto *mode = new QHBoxLayout;
  mode->addWidget(NewLabel("モード:", ComboBox2));
  mode->addWidget(ComboBox2);
  mode->addStretch(1);
  program->addLayout(mode, 2, 0, 1, 3);
  program->addWidget(Rb_Shutdown, 3, 0);
  program->addWidget(ShutdownMode, 3, 1);
  program->addWidget(Rb_Hungup, 4, 0, 1, 3);
  program->setColumnStretch(1, 1);
  program->setRowStretch(5, 1);
  program->setRowMinimumHeight(3, 34);
  PageControl2->addTab(TabSheet3, FromSjis("一般"));

  // Page 0 holds the DNS pages and page 1 the program page; DNSModeClick switches between them.
  KindPages = new QStackedWidget;
  KindPages->addWidget(PageControl1);
  KindPages->addWidget(PageControl2);

  Button1 = new QPushButton(FromSjis("保存(&S)"));
  Button2 = new QPushButton(FromSjis("キャンセル"));
  QHBoxLayout *buttons = NewButtonRow(Button1, Button2);

  auto *form = new QVBoxLayout(this);
  form->addLayout(top);
  form->addWidget(schedule);
  form->addWidget(KindPages, 1);
  form->addLayout(buttons);
  setMinimumWidth(470);
  // The dialog takes its layout's size and cannot be resized; its width is at least 470.
  form->setSizeConstraint(QLayout::SetFixedSize);
  KindPages->setMinimumHeight(250);

  // What the user's actions start.
  OnSignal(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
  OnSignal(DNSMode, &QRadioButton::clicked, this, [this] { DNSModeClick(); });
  OnSignal(APLMode, &QRadioButton::clicked, this, [this] { DNSModeClick(); });
  for (QRadioButton *rb : {Rb_Dialup0, Rb_Dialup1, Rb_Dialup2})
    OnSignal(rb, &QRadioButton::clicked, this, [this] { Rb_Dialup0Click(); });
  // Choosing from the list and typing both reload the service, typing at every keystroke.
  OnSignal(Cmb_Service, &QComboBox::textActivated, this, [this] { Cmb_ServiceChange(); });
  OnSignal(Cmb_Service->lineEdit(), &QLineEdit::textEdited, this, [this] { Cmb_ServiceChange(); });
  OnSignal(Bt_Help, &QPushButton::clicked, this, [this] { Bt_HelpClick(); });
  OnSignal(OptionList, &QTreeWidget::itemDoubleClicked, this, [this] { OptionListDblClick(); });
  OnSignal(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
  OnSignal(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  OnSignal(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  // Cancel closes through the overridden done with result 2.
  OnSignal(Button2, &QPushButton::clicked, this, [this] { done(2); });
  // The filters watch the two combo boxes and their edits for focus leaving them, and the URL
  // label for double clicks.
  for (QObject *o : {static_cast<QObject *>(Cmb_Service), static_cast<QObject *>(Cmb_Service->lineEdit()),
                     static_cast<QObject *>(Cb_Option), static_cast<QObject *>(Cb_Option->lineEdit()),
                     static_cast<QObject *>(Lb_ServiceURL)})
    o->installEventFilter(this);
}

TForm2::~TForm2() { FreeServiceData(ServiceData_); }

// Now's whole part counts days from kDayZero and its fraction is the time of day. For example,
// 45000.75 gives the date 45000 days on and 18:00:00.
void TForm2::SetDefaults() {
  for (QLineEdit *e : {Edit1, Eb_Host, Eb_User, Eb_IP, Eb_Pass, Edit2}) SetSjisText(e, "");
  SetSjisEditText(Cmb_Service, "");
  SetSjisEditText(Cmb_Server, "");
  OptionText_.clear();
  DNSMode->setChecked(true);
  Rb_Dialup0->setChecked(true);
  ComboBox2->setCurrentIndex(0);
  TDateTime now = Now();
  DatePicker->setDate(kDayZero.addDays(static_cast<qint64>(std::floor(now))));
  // The modulo turns a fraction that rounds to a whole day, 86,400,000 ms, into 0:00:00 rather
  // than a time QTime rejects.
  TimePicker->setTime(QTime::fromMSecsSinceStartOfDay(
      static_cast<int>(std::llround((now - std::floor(now)) * kMsPerDay) % 86400000)));
  // Marks the time as not loaded, so StoreEvent takes the picker's time.
  LoadedTime_ = -1;
  ComboBox1->setCurrentIndex(0);
  ComboBox3->setCurrentIndex(0);
  ComboBox4->setCurrentIndex(0);
  ComboBox5->setCurrentIndex(12);
  CheckBox1->setChecked(true);
  // No shutdown choice, which StoreEvent stores as 255.
  ShutdownMode->setCurrentIndex(-1);
}

void TForm2::LoadEvent(const EVENT_DATA &Event) {
  SetSjisText(Edit1, FieldText(Event.Title));
  // A program event puts CommandLine in Edit2, and a DNS event puts it in the dial-up list along
  // with the dial-up account. Only one of the two receives it.
  if (Event.EventType > 0) {
    SetSjisText(Edit2, FieldText(Event.CommandLine));
  } else {
    SetSjisEditText(DialupList, FieldText(Event.CommandLine));
    SetSjisText(Eb_DialUser, FieldText(Event.DialUser));
    SetSjisText(Eb_DialPass, FieldText(Event.DialPassword));
  }
  // ShowCmd 2 maps to item 1, 3 to item 2, and anything else to 0. StoreEvent maps back 1→2, 2→3
  // and 0→5, so any other stored value comes back as 5.
  ComboBox2->setCurrentIndex(Event.ShowCmd == 2 ? 1 : Event.ShowCmd == 3 ? 2 : 0);
  // An out-of-range mode, such as 255, leaves no choice.
  ShutdownMode->setCurrentIndex(Event.ShutdownMode < ShutdownMode->count() ? Event.ShutdownMode : -1);
  SetSjisEditText(Cmb_Service, FieldText(Event.Service));
  SetSjisEditText(Cmb_Server, FieldText(Event.Domain));
  SetSjisText(Eb_User, FieldText(Event.User));
  SetSjisText(Eb_Pass, FieldText(Event.Password));
  SetSjisText(Eb_Host, FieldText(Event.Host));
  SetSjisText(Eb_IP, FieldText(Event.FixedIP));
  // Held until Cmb_ServiceChange builds the option rows from it, which happens when FormShow runs.
  OptionText_ = FieldText(Event.Options);

  // An index outside the list leaves no choice (-1). StoreEvent sees this and keeps the record's
  // value.
  auto item = [](QComboBox *list, int64_t index) {
    list->setCurrentIndex(index >= 0 && index < list->count() ? static_cast<int>(index) : -1);
  };
  item(ComboBox1, Event.Frequency);
  // A non-finite date, or one of 3e6 days or more either way, leaves the picker's date as it was.
  // Otherwise the day count is cut toward zero.
  if (std::isfinite(Event.Date) && std::fabs(Event.Date) < 3e6)
    DatePicker->setDate(kDayZero.addDays(static_cast<qint64>(std::trunc(Event.Date))));
  // Only the fraction is shown; for example, 1.25 shows 6:00:00, and a non-finite time shows
  // midnight.
  double day = std::isfinite(Event.Time) ? Event.Time - std::floor(Event.Time) : 0;
  // The exact value is kept so that StoreEvent can store it unchanged if the user leaves the time
  // alone.
  LoadedTime_ = Event.Time;
  TimePicker->setTime(
      QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::llround(day * kMsPerDay) % 86400000)));
  item(ComboBox3, Event.Weekday);
  item(ComboBox4, Event.MonthDayIndex);
  item(ComboBox5, Event.IntervalIndex);
  CheckBox1->setChecked(Event.Enabled != 0);
  if (Event.EventType > 0) {
    APLMode->setChecked(true);
    (Event.EventType == 2 ? Rb_Shutdown : Event.EventType == 3 ? Rb_Hungup : Rb_Command)->setChecked(true);
  } else {
    DNSMode->setChecked(true);
    (Event.DialMode == 1 ? Rb_Dialup1 : Event.DialMode == 2 ? Rb_Dialup2 : Rb_Dialup0)->setChecked(true);
  }
}

// The dial-up account and DialMode are written only for a DNS event; a program event keeps the
// record's values. CommandLine comes from the dial-up list or from Edit2, depending on the kind.
void TForm2::StoreEvent(EVENT_DATA &Event) {
  const bool dns = DNSMode->isChecked();
  StoreText(Event.Title, SjisTextOf(Edit1), false);
  if (dns)
    StoreText(Event.CommandLine, SjisTextOf(DialupList), false);
  else
    StoreText(Event.CommandLine, SjisTextOf(Edit2), false);
  if (dns) {
    StoreText(Event.DialUser, SjisTextOf(Eb_DialUser), false);
    StoreText(Event.DialPassword, SjisTextOf(Eb_DialPass), false);
  }
  Event.ShowCmd = ComboBox2->currentIndex() == 1 ? 2 : ComboBox2->currentIndex() == 2 ? 3 : 5;
  // 255 stands for "no choice", which LoadEvent shows again as none because it is out of range.
  Event.ShutdownMode =
      ShutdownMode->currentIndex() < 0 ? 255 : static_cast<uint8_t>(ShutdownMode->currentIndex());
  // Whole days from kDayZero.
  Event.Date = static_cast<double>(kDayZero.daysTo(DatePicker->date()));
  // The time of day as loaded unless the user changed it (the picker shows whole milliseconds).
  int ms = TimePicker->time().msecsSinceStartOfDay();
  // The loaded time is kept only if it lies in [0, 1) and, rounded to milliseconds, equals the
  // picker. For example, 0.5000000001 rounds to 43,200,000 ms, which is 12:00:00, so that exact
  // value is stored again.
  bool keepTime =
      LoadedTime_ >= 0 && LoadedTime_ < 1 && std::llround(LoadedTime_ * kMsPerDay) % 86400000 == ms;
  Event.Time = keepTime ? LoadedTime_ : ms / kMsPerDay;
  StoreText(Event.Service, SjisTextOf(Cmb_Service), true);
  StoreText(Event.Domain, SjisTextOf(Cmb_Server), true);
  StoreText(Event.User, SjisTextOf(Eb_User), true);
  StoreText(Event.Password, SjisTextOf(Eb_Pass), false);
  StoreText(Event.Host, SjisTextOf(Eb_Host), true);
  StoreText(Event.FixedIP, SjisTextOf(Eb_IP), true);
  // OptionText_ here is the text Button1Click built before closing.
  SetField(Event.Options, OptionText_);
  // A list left without a choice (a damaged record) keeps the record's value.
  if (ComboBox1->currentIndex() >= 0) Event.Frequency = ComboBox1->currentIndex();
  if (ComboBox3->currentIndex() >= 0) Event.Weekday = static_cast<uint8_t>(ComboBox3->currentIndex());
  if (ComboBox4->currentIndex() >= 0) Event.MonthDayIndex = static_cast<uint8_t>(ComboBox4->currentIndex());
  if (ComboBox5->currentIndex() >= 0) Event.IntervalIndex = static_cast<uint8_t>(ComboBox5->currentIndex());
  Event.Reserved1 = 0;
  Event.Enabled = CheckBox1->isChecked() ? 1 : 0;
  if (dns)
    Event.EventType = 0;
  else
    Event.EventType = Rb_Shutdown->isChecked() ? 2 : Rb_Hungup->isChecked() ? 3 : 1;
  if (dns) Event.DialMode = Rb_Dialup1->isChecked() ? 1 : Rb_Dialup2->isChecked() ? 2 : 0;
  // Called last, once every schedule field holds its new value.
  CalcNextTime(Event);
}

void TForm2::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // A spontaneous show comes from the window system, such as restoring a minimised window, and
  // does not reload the lists.
  if (!event->spontaneous()) Caught(this, [this] { FormShow(); });
}

// The service list is refilled before ComboBox1Change and Cmb_ServiceChange run, so the loaded or
// first service is in place when its definition loads.
void TForm2::FormShow() {
  InitServiceData(ServiceData_);
  PageControl1->setCurrentWidget(TabSheet1);
  // Read before the refill. An empty text, as after SetDefaults, picks the first service when
  // there is any.
  QString service = Cmb_Service->currentText();
  SetSjisItems(Cmb_Service, ListServiceNames(), kServiceMax);
  if (Cmb_Service->count() > 0 && service.isEmpty()) Cmb_Service->setCurrentIndex(0);
  ComboBox1Change();
  Cmb_ServiceChange();
  DNSModeClick();
  std::vector<std::string> entries;
  GetPhonebookEntries(entries);
  SetSjisItems(DialupList, entries, kDialEntryMax);
  if (DialupList->currentText().isEmpty() && DialupList->count() > 0) DialupList->setCurrentIndex(0);
  // Sets the dial-up controls' enabled state to match the radio button chosen by LoadEvent or
  // SetDefaults.
  Rb_Dialup0Click();
}

// The frequency index picks the controls. 0 shows date and time, 1 time only, 2 weekday and time,
// 3 day of month and time, 4 and 5 the interval list only, and 6 none. An index outside 0–6 leaves
// the controls as they are.
void TForm2::ComboBox1Change() {
  int f = ComboBox1->currentIndex();
  if (f < 0 || f > 6) return;
  QWidget *upper = f == 0   ? static_cast<QWidget *>(DatePicker)
                   : f == 2 ? ComboBox3
                   : f == 3 ? ComboBox4
                            : nullptr;
  QWidget *lower = f <= 3 ? static_cast<QWidget *>(TimePicker) : f <= 5 ? ComboBox5 : nullptr;
  for (QWidget *w : {static_cast<QWidget *>(DatePicker), static_cast<QWidget *>(ComboBox3),
                     static_cast<QWidget *>(ComboBox4)})
    w->setVisible(w == upper);
  for (QWidget *w : {static_cast<QWidget *>(TimePicker), static_cast<QWidget *>(ComboBox5)})
    w->setVisible(w == lower);
  Label6->setVisible(upper != nullptr);
  Label6->setText(FromSjis(f == 2 ? "曜日(&D)" : "日付(&D)"));
  // A null buddy, for a hidden label, leaves its mnemonic without a target.
  Label6->setBuddy(upper);
  Label7->setVisible(lower != nullptr);
  Label7->setText(FromSjis(f <= 3 ? "時刻(&T)" : f == 4 ? "実行間隔(&T)" : "変化が無い時(&T)"));
  Label7->setBuddy(lower);
}

void TForm2::DNSModeClick() {
  KindPages->setCurrentWidget(DNSMode->isChecked() ? PageControl1 : PageControl2);
}

// The dial-up entry is enabled for choices 1 and 2, and the account only for choice 2.
void TForm2::Rb_Dialup0Click() {
  bool entry = Rb_Dialup1->isChecked() || Rb_Dialup2->isChecked();
  bool login = Rb_Dialup2->isChecked();
  DialupList->setEnabled(entry);
  Label2->setEnabled(entry);
  for (QWidget *w : {static_cast<QWidget *>(Eb_DialUser), static_cast<QWidget *>(Eb_DialPass),
                     static_cast<QWidget *>(Label11), static_cast<QWidget *>(Label14)})
    w->setEnabled(login);
}

// Clears everything that came from the previous service, then loads the definition file named by
// the service text. A text Shift-JIS cannot hold, or a load that fails, clears OptionText_, warns
// and leaves no rows. On success, the domains, the option rows and the labels are filled.
void TForm2::Cmb_ServiceChange() {
  SetSjisItems(Cmb_Server, {}, kTextMax);
  Cb_Option->hide();
  // Reset before the rows go, so a later Cb_OptionExit does not write into a row that no longer
  // exists.
  EditedRow_ = -1;
  Cb_Option->clearEditText();
  Rows_.clear();
  OptionList->clear();
  std::optional<std::string> service = SjisTextOf(Cmb_Service);
  if (!service || !LoadServiceData(ServiceDataPath(*service), ServiceData_)) {
    OptionText_.clear();
    WarningBox(this,
               "プラグインファイルが不正です\n" + service.value_or(SjisShown(Cmb_Service->currentText())));
    return;
  }
  Cmb_Service->setToolTip(FromSjis(ServiceData_.Name));
  SetSjisItems(Cmb_Server, ServiceData_.Domains, kTextMax);
  // On the first call after LoadEvent, OptionText_ still holds the record's options, so the rows
  // take its values.
  Rows_ = BuildOptionRows(ServiceData_.Options, OptionText_);
  ShowOptionRows();
  // The help button appears only for help text longer than 2 bytes.
  Bt_Help->setVisible(ServiceData_.Help.size() > 2);
  Lb_ServiceName->setText(FromSjis(ServiceData_.Name));
  Lb_ServiceName->setToolTip(FromSjis(ServiceData_.Name));
  Lb_ServiceURL->setText(FromSjis(ServiceData_.URL));
  // Cleared so that later service changes build their rows without the record's values.
  OptionText_.clear();
}

void TForm2::ShowOptionRows() {
  OptionList->clear();
  // Rows as tall as the value editor, so that it covers exactly the value it edits.
  const QSize rowSize(0, Cb_Option->sizeHint().height());
  for (const TOptionRow &row : Rows_) {
    auto *item = new QTreeWidgetItem(OptionList, {FromSjis(row.Caption), FromSjis(row.Value)});
    item->setSizeHint(0, rowSize);
  }
}

// Runs when focus leaves the service box. The description is filled only if it is empty, with the
// service name plus " の更新", cut by CutSjis to kTitleMax bytes.
void TForm2::Cmb_ServiceExit() {
  if (!Edit1->text().isEmpty()) return;
  if (std::optional<std::string> service = SjisTextOf(Cmb_Service))
    SetSjisText(Edit1, CutSjis(*service + " の更新", kTitleMax));
}

void TForm2::Bt_HelpClick() { InformationBox(this, ServiceData_.Help); }

void TForm2::Lb_ServiceURLDblClick() {
  // A definition file must not be able to start a local program or open a local document.
  QUrl url(FromSjis(ServiceData_.URL), QUrl::StrictMode);
  // Lowered, so "HTTP" passes as well as "http".
  QString scheme = url.scheme().toLower();
  if (url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")))
    QDesktopServices::openUrl(url);
}

// Opens the editor over the value cell of the selected row, at least as tall as the combo box's
// hint. The definition's offered values are listed only if the row's Definition index is in range.
void TForm2::OptionListDblClick() {
  QTreeWidgetItem *item = OptionList->currentItem();
  if (!item || !item->isSelected()) return;
  int row = OptionList->indexOfTopLevelItem(item);
  if (row < 0 || row >= static_cast<int>(Rows_.size())) return;
  Cb_Option->clear();
  Cb_Option->clearEditText();
  const TOptionRow &r = Rows_[row];
  if (r.Definition < ServiceData_.Options.size())
    SetSjisItems(Cb_Option, TOptionDef(ServiceData_.Options[r.Definition]).OfferedValues(), INT_MAX);
  QRect cell = OptionList->visualItemRect(item);
  int height = std::max(cell.height(), Cb_Option->sizeHint().height());
  Cb_Option->setGeometry(OptionList->columnViewportPosition(1), cell.top(), OptionList->columnWidth(1),
                         height);
  SetSjisEditText(Cb_Option, r.Value);
  EditedRow_ = row;
  Cb_Option->show();
  Cb_Option->setFocus(Qt::OtherFocusReason);
}

// Writes the editor's text, through TypedOptionValue, into the current row, but only while an edit
// is open and that row exists. A text Shift-JIS cannot hold is dropped. The editor is hidden on
// every path.
void TForm2::Cb_OptionExit() {
  if (EditedRow_ < 0) return;
  QTreeWidgetItem *item = OptionList->currentItem();
  int row = item ? OptionList->indexOfTopLevelItem(item) : -1;
  if (row >= 0 && row < static_cast<int>(Rows_.size())) {
    if (std::optional<std::string> value = SjisTextOf(Cb_Option)) {
      Rows_[row].Value = TypedOptionValue(*value);
      item->setText(1, FromSjis(Rows_[row].Value));
    }
  }
  EditedRow_ = -1;
  Cb_Option->hide();
}

// Leaving the details page commits the open option edit.
void TForm2::PageControl1Change() {
  if (EditedRow_ >= 0 && PageControl1->currentWidget() != TabSheet2) Cb_OptionExit();
}

void TForm2::Button3Click() {
  QFileDialog dialog(this, FromSjis("参照"));
  // Qt's widget-based dialog is needed for the proxy model and for FitDateColumn's lookup of its
  // tree view.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(FromSjis("全てのﾌｧｲﾙ (*)"));
  dialog.setProxyModel(new TFileDates(&dialog));
  FitDateColumn(dialog);
  if (RunDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  QString path = QDir::toNativeSeparators(dialog.selectedFiles().first());
  // A path with blanks would otherwise run its first word as the program.
  if (path.contains(QLatin1Char(' '))) path = QLatin1Char('"') + path + QLatin1Char('"');
  // The command line is Shift-JIS: a path it cannot hold would be stored as something else,
  // and one longer than the field would be stored cut, without the program's name.
  const std::optional<std::string> bytes = SjisOf(path);
  if (!bytes) {
    WarningBox(this, Unheld(path));
  } else if (bytes->size() > static_cast<size_t>(kCommandMax)) {
    PathWarningBox(this, "パスが長すぎるため使用できません", *bytes);
  } else {
    Edit2->setText(path);
  }
}

// Returns nothing, so the checks can end with return Refuse(...).
void TForm2::Refuse(std::string_view text) {
  DesktopBeep();
  WarningBox(this, text);
}

void TForm2::Button1Click() {
  // Commits an open option edit first, so its value is in Rows_ when OptionText_ is built.
  Cb_OptionExit();
  // Trimmed as bytes, so that what stays is still the text as loaded.
  for (QLineEdit *edit : {Edit1, Edit2})
    if (std::optional<std::string> bytes = SjisTextOf(edit)) SetSjisText(edit, TrimBlanks(*bytes));

  const bool dns = DNSMode->isChecked();
  const int frequency = ComboBox1->currentIndex(), interval = ComboBox5->currentIndex();
  // The checks run in order, and the first failure refuses and leaves the dialog open.
  if (Edit1->text().isEmpty()) return Refuse("説明を入力してください");
  if (dns) {
    std::optional<std::string> service = SjisTextOf(Cmb_Service);
    std::string path = service ? ServiceDataPath(*service) : std::string();
    if (path.empty() || !FileExists(path))
      return Refuse("そのサービスはサポートしていません\nまたは、そのプラグインが存在しません");
    if (TrimBlanks(Cmb_Server->currentText()).isEmpty()) return Refuse("ドメイン名を指定してください");
    if (TrimBlanks(Eb_User->text()).isEmpty() && TrimBlanks(Eb_Host->text()).isEmpty())
      return Refuse("ユーザー名又はホスト名を指定してください");
    if ((Rb_Dialup1->isChecked() || Rb_Dialup2->isChecked()) && DialupList->currentText().isEmpty())
      return Refuse("ダイヤルアップ先を入力してください");
    // Frequency 4 refuses interval indexes 0–3, and frequency 5 refuses 0–8.
    if (frequency == 4 && interval >= 0 && interval <= 3)
      return Refuse("DNSの更新は１時間以上に設定してください");
    if (frequency == 5 && interval >= 0 && interval <= 8) return Refuse("\"７日毎\"以上に設定してください");
  } else if (Rb_Command->isChecked() && Edit2->text().isEmpty()) {
    return Refuse("実行コマンドが入力されていません");
  }
  // Every text control is checked, including those of the kind not chosen.
  for (QLineEdit *edit : {Edit1, Edit2, Eb_Host, Eb_User, Eb_Pass, Eb_IP, Eb_DialUser, Eb_DialPass})
    if (!SjisTextOf(edit)) return Refuse(Unheld(edit->text()));
  for (QComboBox *combo : {Cmb_Service, Cmb_Server, DialupList})
    if (!SjisTextOf(combo)) return Refuse(Unheld(combo->currentText()));

  OptionText_ =
      BuildOptionsText(Rows_, ServiceData_.Options, ServiceData_.IPAddress, ServiceData_.AutoIPAddress);
  // The list shows Rows_ again as they stand after BuildOptionsText.
  for (size_t r = 0; r < Rows_.size(); ++r)
    if (QTreeWidgetItem *item = OptionList->topLevelItem(static_cast<int>(r)))
      item->setText(1, FromSjis(Rows_[r].Value));
  if (OptionText_.size() > OptionsTextMax) {
    DesktopBeep();
    Cmb_ServiceChange();  // the rows again, with the values of the text refused
    WarningBox(this, "データが大きすぎるため保存できませんでした");
    // A text too large closes the dialog with the cancel result, 2.
    done(2);
    return;
  }
  done(1);
}

// Every close passes here, including QDialog's reject, which calls done. The open option edit is
// committed, and the service data is freed before the base class closes.
void TForm2::done(int result) {
  Caught(this, [this] { Cb_OptionExit(); });
  Cb_Option->hide();
  FreeServiceData(ServiceData_);
  QDialog::done(result);
}

// A double click on the URL label is handled and consumed. Focus leaving the service box runs
// Cmb_ServiceExit, and focus leaving the option editor runs Cb_OptionExit. Every other event goes
// on to QDialog.
bool TForm2::eventFilter(QObject *watched, QEvent *event) {
  if (watched == Lb_ServiceURL && event->type() == QEvent::MouseButtonDblClick) {
    Caught(this, [this] { Lb_ServiceURLDblClick(); });
    return true;
  }
  if (LeftByUser(event)) {
    if (watched == Cmb_Service || watched == Cmb_Service->lineEdit()) {
      Caught(this, [this] { Cmb_ServiceExit(); });
    } else if (watched == Cb_Option || watched == Cb_Option->lineEdit()) {
      // Focus moving between the combo box and its own edit is no leaving.
      QWidget *next = QApplication::focusWidget();
      if (next != Cb_Option && next != Cb_Option->lineEdit()) Caught(this, [this] { Cb_OptionExit(); });
    }
  }
  return QDialog::eventFilter(watched, event);
}
