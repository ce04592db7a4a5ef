/*
 * Shows and runs the options dialog TForm3, which edits the global Settings and StartMinimized on
 * five tabbed pages. RunOptionsDialog places the dialog, has LoadControls copy the settings into
 * the controls, runs it modally, and only when it ends with 1 (OK) has StoreControls copy the
 * controls back before the ini file is written. OK first checks that every numeric edit holds an
 * integer, then clamps the interval edits, which are also clamped whenever focus leaves them. The
 * IP, ping and mail test buttons put the typed values into Settings for the test alone, and
 * TKeptSettings puts the listed fields back when the test ends. Click handlers enable the controls
 * that depend on a check box or radio button, and they run again on each programmatic show.
 */
#include "desktop/Options.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <utility>

#include "desktop/formkit.h"
#include "desktop/msgbox.h"
#include "desktop/sjislimit.h"
#include "desktop/sjistext.h"
#include "engine/global.h"
#include "engine/icmp.h"
#include "engine/iphlp.h"
#include "engine/mail.h"
#include "engine/reply.h"
#include "engine/settings.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace {

QString Decimal(int value) { return QString::number(value); }

// The edit's text as a decimal number.
bool Integer(const QLineEdit *edit, int &value) {
  // False both when the text has a character Shift-JIS cannot hold and when ParseInt rejects it,
  // so callers treat both cases as "not a number".
  std::optional<std::string> text = SjisOf(edit->text());
  return text && ParseInt(*text, value);
}

// The text as a decimal number, `fallback` when it is none.
int Number(const QLineEdit *edit, int fallback) {
  // value is read only after Integer succeeded, so it is never used uninitialised.
  int value;
  return Integer(edit, value) ? value : fallback;
}

void NotAnInteger(QWidget *parent, const QLineEdit *edit) {
  // The text is quoted through SjisShown because it may hold characters that Integer could not
  // convert.
  ErrorBox(parent, "'" + SjisShown(edit->text()) + "' は整数ではありません");
}

// An edit's text for a test of the typed values; a character Shift-JIS cannot hold shows as "?".
std::string TypedText(const QLineEdit *edit) { return SjisTextOf(edit).value_or(SjisShown(edit->text())); }

// An edit's text into a setting; a text Shift-JIS cannot hold leaves the setting as it was.
void StoreText(std::string &setting, const QLineEdit *edit, bool trimmed) {
  // Callers trim the ping host, the check URL and its auth text; the mail, SMTP and proxy texts
  // are stored with their blanks.
  if (std::optional<std::string> text = SjisTextOf(edit)) setting = trimmed ? TrimBlanks(*text) : *text;
}

// Replaces the text by its number within [low, high]; `fallback` when it is none.
void Clamp(QLineEdit *edit, int fallback, int low, int lowResult, int high) {
  // lowResult may differ from low: for the ping time (fallback 5, low 3, lowResult 2, high 300),
  // "1" becomes 2, "abc" becomes 5 and "500" becomes 300.
  int value = Number(edit, fallback);
  if (value < low) value = lowResult;
  if (value > high) value = high;
  edit->setText(Decimal(value));
}

// Puts the named settings back when a test ends, also when it ends with an exception.
class TKeptSettings {
 public:
  // Copies the whole of Settings at construction; each function in the list copies one field back,
  // so fields not listed keep whatever the test wrote into them.
  explicit TKeptSettings(std::initializer_list<void (*)(TSettings &, const TSettings &)> fields)
      : kept_(Settings), fields_(fields) {}
  ~TKeptSettings() {
    // Runs on any exit from the scope, so an early return or an exception still restores the
    // listed fields.
    for (auto restore : fields_) restore(Settings, kept_);
  }
  TKeptSettings(const TKeptSettings &) = delete;
  TKeptSettings &operator=(const TKeptSettings &) = delete;

 private:
  TSettings kept_;
  std::vector<void (*)(TSettings &, const TSettings &)> fields_;
};

// A lambda without captures converts to a plain function pointer, which is what the TKeptSettings
// list holds.
#define VELK_KEEP(field) [](TSettings &s, const TSettings &k) { s.field = k.field; }

// Re-enables a button however its test ends.
class TButtonBusy {
 public:
  // The destructor enables the button whatever state it had before, so the button cannot be
  // clicked again while its own test runs.
  explicit TButtonBusy(QPushButton *button) : button_(button) { button_->setEnabled(false); }
  ~TButtonBusy() { button_->setEnabled(true); }
  TButtonBusy(const TButtonBusy &) = delete;
  TButtonBusy &operator=(const TButtonBusy &) = delete;

 private:
  QPushButton *button_;
};

}  // namespace

// Each widget ends up owned by the dialog through its layout; the pages are added in the order
// their tabs appear.
TForm3::TForm3(QWidget *owner) : QDialog(owner) {
  setWindowTitle(FromSjis("オプション"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  PageControl1 = new QTabWidget;
  PageControl1->setUsesScrollButtons(false);  // every page's tab in sight

  // General.
  TabSheet1 = new QWidget;
  CheckBox1 = new QCheckBox(FromSjis("最小化で起動する"));
  Cb_Log = new QCheckBox(FromSjis("ログを作成する"));
  auto *general = new QVBoxLayout(TabSheet1);
  general->addWidget(CheckBox1);
  general->addWidget(Cb_Log);
  general->addStretch(1);
  PageControl1->addTab(TabSheet1, FromSjis("一般"));

  // Events and mail.
  TabSheet2 = new QWidget;
  Eb_DNSInterval = NewEdit(static_cast<int>(SettingTextMax), true);
  CheckBox2 = new QCheckBox(FromSjis("イベント実行時にビープ音を鳴らす"));
  CheckBox5 = new QCheckBox(FromSjis("IPアドレス変化時に下記の宛先にメッセージを送る"));
  CheckBox3 = new QCheckBox(FromSjis("失敗時に下記の宛先にメッセージを送る"));
  auto *GroupBox1 = new QGroupBox(FromSjis("メール設定"));
  Eb_Email = NewEdit(50);
  Eb_SMTP = NewEdit(50);
  Eb_SMTP_PORT = NewEdit(50);
  QPalette face = Eb_SMTP_PORT->palette();
  face.setColor(QPalette::Base, face.color(QPalette::Button));
  Eb_SMTP_PORT->setPalette(face);
  Bt_MailTest = new QPushButton(FromSjis("送信テスト"));
  auto *mail = new QGridLayout(GroupBox1);
  mail->addWidget(NewLabel("E-Mailアドレス:", Eb_Email), 0, 0);
  mail->addWidget(Eb_Email, 0, 1, 1, 3);
  mail->addWidget(NewLabel("SMTPサーバー:", Eb_SMTP), 1, 0);
  mail->addWidget(Eb_SMTP, 1, 1, 1, 3);
  mail->addWidget(NewLabel("ポート:", Eb_SMTP_PORT), 2, 0);
  mail->addWidget(Eb_SMTP_PORT, 2, 1);
  mail->addWidget(Bt_MailTest, 2, 3);
  mail->setColumnStretch(2, 1);
  auto *events = new QGridLayout(TabSheet2);
  events->addWidget(NewLabel("DNS更新保護時間(分):", Eb_DNSInterval), 0, 0);
  events->addWidget(Eb_DNSInterval, 0, 1);
  events->setColumnStretch(2, 1);
  events->addWidget(CheckBox2, 1, 0, 1, 3);
  events->addWidget(CheckBox5, 2, 0, 1, 3);
  events->addWidget(CheckBox3, 3, 0, 1, 3);
  events->addWidget(GroupBox1, 4, 0, 1, 3);
  events->setRowStretch(5, 1);
  Eb_DNSInterval->setFixedWidth(60);
  Eb_SMTP_PORT->setFixedWidth(60);
  PageControl1->addTab(TabSheet2, FromSjis("イベント"));

  // Proxy.
  TabSheet3 = new QWidget;
  CheckBox4 = new QCheckBox(FromSjis("HTTPアクセス時 プロキシ を使う"));
  auto *GroupBox2 = new QGroupBox(FromSjis("HTTP プロキシ設定"));
  Eb_Proxy = NewEdit(30, true);
  Eb_ProxyPort = NewEdit(5, true);
  Eb_ProxyPort->setFixedWidth(60);
  auto *proxyBox = new QGridLayout(GroupBox2);
  proxyBox->addWidget(NewLabel("サーバー:", Eb_Proxy), 0, 0);
  proxyBox->addWidget(Eb_Proxy, 0, 1, 1, 2);
  proxyBox->addWidget(NewLabel("ポート:", Eb_ProxyPort), 1, 0);
  proxyBox->addWidget(Eb_ProxyPort, 1, 1);
  proxyBox->setColumnStretch(2, 1);
  auto *proxy = new QVBoxLayout(TabSheet3);
  proxy->addWidget(CheckBox4);
  proxy->addWidget(GroupBox2);
  proxy->addStretch(1);
  PageControl1->addTab(TabSheet3, FromSjis("プロキシ"));

  // IP address watch.
  TabSheet4 = new QWidget;
  Eb_Check = NewEdit(2, true);
  Eb_Check->setFixedWidth(60);
  auto *GroupBox3 = new QGroupBox(FromSjis("IPアドレス検出方法"));
  Rb_Default = new QRadioButton(FromSjis("自動"));
  Rb_Local = new QRadioButton(FromSjis("ローカルのアダプタ(PPP,LAN)から検出する"));
  Rb_Remote = new QRadioButton(FromSjis("指定したURLの表示内容から抽出する"));
  Rb_Default->setChecked(true);
  // Each page has its own QButtonGroup, so only one radio button of a page can be checked at a
  // time.
  auto *checkGroup = new QButtonGroup(this);
  for (QRadioButton *rb : {Rb_Default, Rb_Local, Rb_Remote}) checkGroup->addButton(rb);
  AdapterList = new QComboBox;
  Eb_Script = NewEdit(static_cast<int>(SettingTextMax));
  Label6 = NewLabel("URL:", Eb_Script);
  Cb_NeedAuth = new QCheckBox(FromSjis("認証が必要 (書式 User:Pass)"));
  // Starts disabled; the first show runs Cb_NeedAuthClick, which sets its real state from the
  // loaded values.
  Eb_ScrPass = NewEdit(static_cast<int>(SettingTextMax), false, true);
  Eb_ScrPass->setEnabled(false);
  Cb_Private = new QCheckBox(FromSjis("プライベートIPアドレスは検出しない"));
  // This default is overwritten by LoadControls.
  Cb_Private->setChecked(true);
  Button3 = new QPushButton(FromSjis("テスト"));
  auto *detect = new QGridLayout(GroupBox3);
  detect->setColumnMinimumWidth(0, 16);
  detect->addWidget(Rb_Default, 0, 0, 1, 3);
  detect->addWidget(Rb_Local, 1, 0, 1, 3);
  detect->addWidget(AdapterList, 2, 1, 1, 2);
  detect->addWidget(Rb_Remote, 3, 0, 1, 3);
  detect->addWidget(Label6, 4, 1);
  detect->addWidget(Eb_Script, 4, 2);
  detect->addWidget(Cb_NeedAuth, 5, 1, 1, 2);
  detect->addWidget(Eb_ScrPass, 6, 2);
  detect->setColumnStretch(2, 1);
  auto *watch = new QGridLayout(TabSheet4);
  watch->addWidget(NewLabel("チェックする間隔(分):", Eb_Check), 0, 0);
  watch->addWidget(Eb_Check, 0, 1);
  watch->setColumnStretch(2, 1);
  watch->addWidget(GroupBox3, 1, 0, 1, 3);
  auto *bottom = new QHBoxLayout;
  bottom->addWidget(Cb_Private);
  bottom->addStretch(1);
  bottom->addWidget(Button3);
  watch->addLayout(bottom, 2, 0, 1, 3);
  watch->setRowStretch(3, 1);
  PageControl1->addTab(TabSheet4, FromSjis("IPアドレス監視"));

  // Ping.
  TabSheet5 = new QWidget;
  RadioButton4 = new QRadioButton(FromSjis("使用しない"));
  RadioButton5 = new QRadioButton(FromSjis("定期的に送信する （回線切断を防止など）"));
  RadioButton6 = new QRadioButton(FromSjis("応答がなければ、登録してあるDNSイベントを実行する"));
  RadioButton7 = new QRadioButton(FromSjis("応答がなければ、全てのイベントを実行する"));
  RadioButton4->setChecked(true);
  auto *pingGroup = new QButtonGroup(this);
  for (QRadioButton *rb : {RadioButton4, RadioButton5, RadioButton6, RadioButton7}) pingGroup->addButton(rb);
  auto *GroupBox4 = new QGroupBox(FromSjis("Ping送信設定"));
  Eb_PingHost = NewEdit(static_cast<int>(SettingTextMax));
  Eb_PingTime = NewEdit(2, true);
  Eb_PingTime->setFixedWidth(60);
  Label10 = NewLabel("送信先ホスト:", Eb_PingHost);
  Label9 = NewLabel("送信間隔(分):", Eb_PingTime);
  Button4 = new QPushButton(FromSjis("テスト"));
  auto *pingBox = new QGridLayout(GroupBox4);
  pingBox->addWidget(Label10, 0, 0);
  pingBox->addWidget(Eb_PingHost, 0, 1, 1, 3);
  pingBox->addWidget(Label9, 1, 0);
  pingBox->addWidget(Eb_PingTime, 1, 1);
  pingBox->addWidget(Button4, 1, 3);
  pingBox->setColumnStretch(2, 1);
  auto *ping = new QVBoxLayout(TabSheet5);
  for (QRadioButton *rb : {RadioButton4, RadioButton5, RadioButton6, RadioButton7}) ping->addWidget(rb);
  ping->addWidget(GroupBox4);
  ping->addStretch(1);
  PageControl1->addTab(TabSheet5, FromSjis("PING機能"));

  Button1 = new QPushButton(FromSjis("&OK"));
  Button2 = new QPushButton(FromSjis("ｷｬﾝｾﾙ"));
  QHBoxLayout *buttons = NewButtonRow(Button1, Button2);
  auto *form = new QVBoxLayout(this);
  form->addWidget(PageControl1, 1);
  form->addLayout(buttons);
  setMinimumSize(345, 344);
  // SetFixedSize makes the layout's size hint the dialog's size, so the user cannot resize it.
  form->setSizeConstraint(QLayout::SetFixedSize);

  // Both message check boxes share one handler, since the mail fields are needed when either of
  // them is on.
  OnSignal(CheckBox3, &QCheckBox::clicked, this, [this] { CheckBox3Click(); });
  OnSignal(CheckBox5, &QCheckBox::clicked, this, [this] { CheckBox3Click(); });
  OnSignal(CheckBox4, &QCheckBox::clicked, this, [this] { CheckBox4Click(); });
  // All three detection choices share Rb_RemoteClick, which sets the URL controls and the adapter
  // list together.
  for (QRadioButton *rb : {Rb_Default, Rb_Local, Rb_Remote})
    OnSignal(rb, &QRadioButton::clicked, this, [this] { Rb_RemoteClick(); });
  OnSignal(Cb_NeedAuth, &QCheckBox::clicked, this, [this] { Cb_NeedAuthClick(); });
  for (QRadioButton *rb : {RadioButton4, RadioButton5, RadioButton6, RadioButton7})
    OnSignal(rb, &QRadioButton::clicked, this, [this] { RadioButton4Click(); });
  OnSignal(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  OnSignal(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  OnSignal(Bt_MailTest, &QPushButton::clicked, this, [this] { Bt_MailTestClick(); });
  OnSignal(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  // RunOptionsDialog stores nothing unless the result is 1, so Cancel (2) and closing the window
  // both leave Settings untouched.
  OnSignal(Button2, &QPushButton::clicked, this, [this] { done(2); });
  // eventFilter clamps these interval edits when focus leaves them.
  for (QLineEdit *e : {Eb_Check, Eb_DNSInterval, Eb_PingTime}) e->installEventFilter(this);
}

void TForm3::LoadControls() {
  const TSettings &s = Settings;
  // StartMinimized is a separate global, not part of Settings.
  CheckBox1->setChecked(StartMinimized);
  CheckBox2->setChecked(s.Beep);
  Cb_Log->setChecked(s.Log);
  CheckBox4->setChecked(s.Proxy);
  SetSjisText(Eb_Proxy, s.ProxyServer);
  Eb_ProxyPort->setText(Decimal(s.ProxyPort));

  // The low nibble switches ping on, the high nibble picks the mode: 0x11 checks RadioButton6 and
  // 0x21 checks RadioButton7; an unknown high nibble leaves whichever button was already checked.
  if ((s.PingMode & 0x0F) == 0)
    RadioButton4->setChecked(true);
  else if ((s.PingMode & 0xF0) == 0x00)
    RadioButton5->setChecked(true);
  else if ((s.PingMode & 0xF0) == 0x10)
    RadioButton6->setChecked(true);
  else if ((s.PingMode & 0xF0) == 0x20)
    RadioButton7->setChecked(true);
  SetSjisText(Eb_PingHost, s.PingHost);
  Eb_PingTime->setText(Decimal(s.PingInterval));

  // Adapters_ runs parallel to the combo, shifted by one: item 0 is the automatic choice, item i +
  // 1 is Adapters_[i].
  AdapterList->clear();
  Adapters_.clear();
  AdapterList->addItem(FromSjis("アダプタを自動で検出する"));
  AdapterList->setCurrentIndex(0);
  std::vector<std::string> adapters;
  // Names are listed even when GetAdapterList fails, but the saved name is matched only when it
  // returns 0.
  bool listed = GetAdapterList(adapters) == 0;
  for (const std::string &name : adapters) {
    Adapters_.push_back(name);
    AdapterList->addItem(FromSjis(name));
  }
  // If a name occurs twice, the last match is selected.
  if (listed)
    for (size_t i = 0; i < Adapters_.size(); ++i)
      if (Adapters_[i] == s.CheckAdapterName) AdapterList->setCurrentIndex(static_cast<int>(i) + 1);
  // An adapter that is gone is forgotten at once, whatever the dialog ends with.
  if (AdapterList->currentIndex() == 0) Settings.CheckAdapterName.clear();

  CheckBox5->setChecked(s.IPChangedMessage);
  CheckBox3->setChecked(s.Message);
  SetSjisText(Eb_Email, s.SendTo);
  SetSjisText(Eb_SMTP, s.SMTPServer);
  Eb_SMTP_PORT->setText(Decimal(s.SMTPPort));
  Eb_DNSInterval->setText(Decimal(s.EventInterval));

  SetSjisText(Eb_Script, s.CheckScript);
  SetSjisText(Eb_ScrPass, s.CheckScriptAuth);
  Cb_NeedAuth->setChecked(s.CheckScriptNeedAuth);
  Eb_Check->setText(Decimal(s.CheckInterval));

  (s.CheckMode == 1 ? Rb_Local : s.CheckMode == 2 ? Rb_Remote : Rb_Default)->setChecked(true);
  Cb_Private->setChecked(s.CheckNotPrivate);
}

// An index of 0 (automatic) or -1 (empty combo) gives an empty name; index 2 gives Adapters_[1].
std::string TForm3::AdapterName() const {
  int i = AdapterList->currentIndex();
  return i > 0 && i <= static_cast<int>(Adapters_.size()) ? Adapters_[i - 1] : std::string();
}

void TForm3::StoreControls() {
  TSettings &s = Settings;
  StartMinimized = CheckBox1->isChecked();
  s.Beep = CheckBox2->isChecked();
  // The inverse of LoadControls' decoding: RadioButton5 gives 0x01, RadioButton6 gives 0x11,
  // RadioButton7 gives 0x21, "not used" gives 0.
  s.PingMode = RadioButton4->isChecked() ? 0
                                         : static_cast<uint8_t>(0x01 | (RadioButton6->isChecked()   ? 0x10
                                                                        : RadioButton7->isChecked() ? 0x20
                                                                                                    : 0x00));
  StoreText(s.PingHost, Eb_PingHost, true);
  // The fallback of 10 applies only to text Integer rejects, which Button1Click has already
  // refused on the OK path.
  s.PingInterval = Number(Eb_PingTime, 10);
  // The ping countdown restarts from the new interval times 60, for example 5 minutes gives 300.
  if (s.PingMode & 0x0F) Scheduler.PingCountdown = s.PingInterval * 60;
  // Taken from the combo whatever detection mode is chosen.
  s.CheckAdapterName = AdapterName();
  s.IPChangedMessage = CheckBox5->isChecked();
  s.Message = CheckBox3->isChecked();
  StoreText(s.SendTo, Eb_Email, false);
  StoreText(s.SMTPServer, Eb_SMTP, false);
  // An unreadable port keeps the stored value rather than a fixed fallback.
  s.SMTPPort = Number(Eb_SMTP_PORT, s.SMTPPort);
  s.EventInterval = Number(Eb_DNSInterval, 60);
  s.Log = Cb_Log->isChecked();
  s.Proxy = CheckBox4->isChecked();
  StoreText(s.ProxyServer, Eb_Proxy, false);
  s.ProxyPort = Number(Eb_ProxyPort, s.ProxyPort);
  // Zeroed on every store, whatever was changed.
  Scheduler.IPCheckCountdown = 0;
  s.CheckMode = Rb_Local->isChecked() ? 1 : Rb_Remote->isChecked() ? 2 : 0;
  s.CheckNotPrivate = Cb_Private->isChecked();
  StoreText(s.CheckScript, Eb_Script, true);
  s.CheckInterval = Number(Eb_Check, 10);
  // The auth text and flag are kept only for URL detection; any other mode clears them, so the
  // typed auth is lost.
  if (Rb_Remote->isChecked()) {
    StoreText(s.CheckScriptAuth, Eb_ScrPass, true);
    s.CheckScriptNeedAuth = Cb_NeedAuth->isChecked();
  } else {
    s.CheckScriptAuth.clear();
    s.CheckScriptNeedAuth = false;
  }
}

// Edits are checked in table order, and the first one that fails decides which page is shown and
// which edit gets focus.
void TForm3::Button1Click() {
  // Nothing is stored unless every number can be read; the page of the one that cannot is shown.
  const std::pair<QWidget *, QLineEdit *> numbers[] = {{TabSheet5, Eb_PingTime},
                                                       {TabSheet2, Eb_SMTP_PORT},
                                                       {TabSheet2, Eb_DNSInterval},
                                                       {TabSheet3, Eb_ProxyPort},
                                                       {TabSheet4, Eb_Check}};
  for (const auto &[page, edit] : numbers) {
    int value;
    if (Integer(edit, value)) continue;
    PageControl1->setCurrentWidget(page);
    edit->setFocus(Qt::OtherFocusReason);
    NotAnInteger(this, edit);
    return;
  }
  // Clamping happens only after every edit has parsed, so Clamp's fallbacks are not reached from
  // here; "1" in the ping time is stored as 2.
  Eb_CheckExit();
  Eb_DNSIntervalExit();
  Eb_PingTimeExit();
  done(1);
}

// setChecked in LoadControls does not emit clicked, so the dependent controls are set here
// instead; spontaneous shows, such as a restore by the window system, skip it.
void TForm3::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  Caught(this, [this] {
    CheckBox3Click();
    CheckBox4Click();
    Rb_RemoteClick();
    RadioButton4Click();
  });
}

void TForm3::CheckBox4Click() {
  Eb_Proxy->setEnabled(CheckBox4->isChecked());
  Eb_ProxyPort->setEnabled(CheckBox4->isChecked());
}

// The mail address, server, port and test button stay enabled while either message option is on.
void TForm3::CheckBox3Click() {
  bool on = CheckBox3->isChecked() || CheckBox5->isChecked();
  for (QWidget *w : {static_cast<QWidget *>(Eb_Email), static_cast<QWidget *>(Eb_SMTP),
                     static_cast<QWidget *>(Eb_SMTP_PORT), static_cast<QWidget *>(Bt_MailTest)})
    w->setEnabled(on);
}

// Ends with Cb_NeedAuthClick because the password edit depends on the URL choice as well as on its
// own check box.
void TForm3::Rb_RemoteClick() {
  bool remote = Rb_Remote->isChecked();
  Label6->setEnabled(remote);
  Eb_Script->setEnabled(remote);
  Cb_NeedAuth->setEnabled(remote);
  AdapterList->setEnabled(Rb_Local->isChecked());
  Cb_NeedAuthClick();
}

void TForm3::Cb_NeedAuthClick() {
  // Both conditions are needed: the check box keeps its state while the URL choice is off.
  Eb_ScrPass->setEnabled(Cb_NeedAuth->isChecked() && Rb_Remote->isChecked());
}

// Every ping mode except "not used" needs the host, the interval and the test.
void TForm3::RadioButton4Click() {
  bool on = !RadioButton4->isChecked();
  for (QWidget *w :
       {static_cast<QWidget *>(Label10), static_cast<QWidget *>(Eb_PingHost), static_cast<QWidget *>(Label9),
        static_cast<QWidget *>(Eb_PingTime), static_cast<QWidget *>(Button4)})
    w->setEnabled(on);
}

// Check interval: 5 to 300, 10 when unreadable.
void TForm3::Eb_CheckExit() { Clamp(Eb_Check, 10, 5, 5, 300); }
// Protection interval: 15 to 1440, 60 when unreadable.
void TForm3::Eb_DNSIntervalExit() { Clamp(Eb_DNSInterval, 60, 15, 15, 1440); }
// Ping interval: anything below 3 becomes 2 and anything above 300 becomes 300, so 2 is the
// smallest value kept; 5 when unreadable.
void TForm3::Eb_PingTimeExit() { Clamp(Eb_PingTime, 5, 3, 2, 300); }

bool TForm3::eventFilter(QObject *watched, QEvent *event) {
  // The event is passed on to the base filter in any case, so clamping never swallows it.
  if (LeftByUser(event)) {
    Caught(this, [this, watched] {
      if (watched == Eb_Check) Eb_CheckExit();
      if (watched == Eb_DNSInterval) Eb_DNSIntervalExit();
      if (watched == Eb_PingTime) Eb_PingTimeExit();
    });
  }
  return QDialog::eventFilter(watched, event);
}

void TForm3::Button3Click() {
  // The inner scope ends before the beep and boxes, so the real settings are back before any
  // message is shown.
  TButtonBusy busy(Button3);
  std::string ip;
  int32_t status = 0;
  {
    TKeptSettings kept({VELK_KEEP(Proxy), VELK_KEEP(ProxyServer), VELK_KEEP(ProxyPort),
                        VELK_KEEP(CheckScriptAuth), VELK_KEEP(CheckScriptNeedAuth),
                        VELK_KEEP(CheckAdapterName), VELK_KEEP(CheckScript)});
    TSettings &s = Settings;
    s.Proxy = CheckBox4->isChecked();
    s.ProxyServer = TypedText(Eb_Proxy);
    int port;
    // Returning here still restores the kept fields and re-enables the button.
    if (!Integer(Eb_ProxyPort, port)) {
      NotAnInteger(this, Eb_ProxyPort);
      return;
    }
    s.ProxyPort = port;
    s.CheckScriptAuth = TrimBlanks(TypedText(Eb_ScrPass));
    s.CheckScriptNeedAuth = Cb_NeedAuth->isChecked();
    s.CheckAdapterName = AdapterName();
    if (Rb_Default->isChecked()) {
      // The automatic mode first excludes private addresses when asked; if that finds nothing it
      // tries again allowing them, and a private result then gets the warning below.
      ip = GetGlobalIPAddress(0, Cb_Private->isChecked(), &status);
      if (ip.empty()) ip = GetGlobalIPAddress(0, false, &status);
    } else if (Rb_Local->isChecked()) {
      ip = GetGlobalIPAddress(1, false, &status);
    } else {
      // The URL is put into Settings only for URL detection; the other modes use the one already
      // stored.
      s.CheckScript = TypedText(Eb_Script);
      ip = GetGlobalIPAddress(2, false, &status);
    }
  }
  DesktopBeep();
  if (ip.empty()) {
    // 250 gets the frame message; other statuses above 2 get the text from GetResultMessage, and
    // the rest the generic failure text.
    if (status == 250) {
      ErrorBox(
          this,
          "フレームを検出しました。\nフレームで切られている場合はフレーム参照先のURLを指定してください。");
    } else if (status > 2) {
      std::string text;
      GetResultMessage(status, "", text);
      ErrorBox(this, text);
    } else {
      ErrorBox(this, "有効なIPアドレスを検出できませんでした。");
    }
  } else if (Cb_Private->isChecked() && !IsGlobalIPAddress(ip)) {
    WarningBox(this, "IP Address : " + ip + "\n\n※検出しましたがグローバルIPアドレスではありません。");
  } else {
    InformationBox(this, "IP Address : " + ip);
  }
}

void TForm3::Button4Click() {
  // A host with characters Shift-JIS cannot hold is pinged with "?" in their place, as TypedText
  // gives it.
  std::string host = TypedText(Eb_PingHost), text;
  int32_t result = Ping(host, text);
  DesktopBeep();
  std::string message = "Ping > " + host + "\n\n" + text;
  // A result of 0 gives an information box, any other result a warning.
  if (result == 0)
    InformationBox(this, message);
  else
    WarningBox(this, message);
}

void TForm3::Bt_MailTestClick() {
  TButtonBusy busy(Bt_MailTest);
  // Unlike the IP test, the settings are still the typed ones while the result box is open and are
  // restored only when the function returns.
  TKeptSettings kept({VELK_KEEP(SendTo), VELK_KEEP(SMTPServer), VELK_KEEP(SMTPPort)});
  Settings.SendTo = TypedText(Eb_Email);
  Settings.SMTPServer = TypedText(Eb_SMTP);
  // An unreadable port falls back to the port already stored.
  Settings.SMTPPort = Number(Eb_SMTP_PORT, Settings.SMTPPort);
  int sent = SendMail("+++ Velk TestMail +++", "送信テスト：" + FormatShortStamp(Now()));
  // Only a positive result from SendMail counts as sent.
  if (sent > 0)
    InformationBox(this, "テストメールを送信しました\nうまく送信できない場合は設定を見直してください");
  else
    ErrorBox(this, "エラーが発生しました");
}

bool RunOptionsDialog(QWidget *owner) {
  TForm3 dialog(owner);
  PlaceBeside(&dialog, owner);
  dialog.LoadControls();
  // Anything but 1 returns false before StoreControls, but LoadControls may already have cleared
  // an adapter name that is no longer listed.
  if (RunDialog(dialog) != 1) return false;
  dialog.StoreControls();
  // The minutes become a fraction of a day: 60 gives 60 / 1440 ≈ 0.0417.
  ProtectInterval = Settings.EventInterval / 1440.0;
  // Minimize is written on its own because StartMinimized is not part of Settings.
  WritePrivateProfileString("Option", "Minimize", StartMinimized ? "1" : "0", IniPath);
  SaveSettings(IniPath);
  SaveCheckIPAddress(IniPath);
  return true;
}
