// The options dialog: every setting of section "Option" and the start-minimised flag, with
// tests of IP detection, ping and mail that use the values typed in the dialog. The caller
// fills it with LoadControls, runs exec() and, when that returns 1, calls StoreControls and
// saves the settings; the dialog itself never writes velk.ini.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

class TForm3 : public QDialog {
 public:
  explicit TForm3(QWidget *owner = nullptr);

  void LoadControls();
  // Controls into the settings. OK has checked the numbers already; a proxy port that is no
  // number (only when called without OK) keeps the setting's value. Texts left as loaded go
  // back byte for byte.
  void StoreControls();

  QTabWidget *PageControl1;
  QWidget *TabSheet1, *TabSheet2, *TabSheet3, *TabSheet4, *TabSheet5;
  QCheckBox *CheckBox1, *Cb_Log;
  QLineEdit *Eb_DNSInterval;
  QCheckBox *CheckBox2, *CheckBox5, *CheckBox3;
  QLineEdit *Eb_Email, *Eb_SMTP, *Eb_SMTP_PORT;
  QPushButton *Bt_MailTest;
  QCheckBox *CheckBox4;
  QLineEdit *Eb_Proxy, *Eb_ProxyPort;
  QLineEdit *Eb_Check;
  QRadioButton *Rb_Default, *Rb_Local, *Rb_Remote;
  QComboBox *AdapterList;
  QLabel *Label6;
  QLineEdit *Eb_Script;
  QCheckBox *Cb_NeedAuth;
  QLineEdit *Eb_ScrPass;
  QCheckBox *Cb_Private;
  QPushButton *Button3;
  QRadioButton *RadioButton4, *RadioButton5, *RadioButton6, *RadioButton7;
  QLabel *Label10, *Label9;
  QLineEdit *Eb_PingHost, *Eb_PingTime;
  QPushButton *Button4;
  QPushButton *Button1, *Button2;

  void CheckBox3Click();
  void CheckBox4Click();
  void Rb_RemoteClick();
  void Cb_NeedAuthClick();
  void RadioButton4Click();
  void Eb_CheckExit();
  void Eb_DNSIntervalExit();
  void Eb_PingTimeExit();
  void Button3Click();
  void Button4Click();
  void Bt_MailTestClick();
  // OK: refuses any number field that cannot be read, applies the clamps, closes with 1.
  void Button1Click();

  void reject() override { done(2); }

 protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  std::string AdapterName() const;  // the chosen adapter, "" for the automatic item

  std::vector<std::string> Adapters_;  // names of AdapterList's items after the first
};

// The options command of the main window: the dialog placed beside `owner`; on OK the settings
// stored and saved to velk.ini. Returns true when they were stored. Throws EFileError when
// velk.ini cannot be written.
bool RunOptionsDialog(QWidget *owner);
